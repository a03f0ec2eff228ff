// Tuning numbers of the RTSP control plane.
#pragma once

#include <cstddef>
#include <cstdint>

// Pending connections the kernel queues while the loop is busy.
constexpr int kListenBacklog = 15;
// One dispatch pass waits at most this long, so stop() is seen within a second.
constexpr uint32_t kRunOnceLimitUs = 1000000;
// Pace of run() while no socket is registered (nothing for select to wait on).
constexpr unsigned kIdlePollUs = 100000;
// A peer that leaves data unacknowledged this long has its connection failed.
constexpr int kTcpUserTimeoutMs = 20000;

// Request text kept between reads; a longer request is a "Buffer overflow".
constexpr size_t kReceiveBufferSize = 1500;
// One recv takes at most this much.
constexpr size_t kReadChunk = 2000;
// Composed answers are cut here (the composer's 2048-byte area with its NUL);
// the retry store below is sized to hold any of them whole.
constexpr size_t kMaxResponseText = 2047;
// Bodies (the SDP) are cut here; Content-length still states the full length.
constexpr size_t kMaxResponseBody = 512;
// Unsent tail of one message kept for retry: any answer or interleaved frame
// fits whole, so a partial write never leaves a broken frame on the stream.
constexpr size_t kPendingCapacity = 2048;
// Delay between retries of a pending tail.
constexpr uint64_t kRetryDelayUs = 100000;
// Longest host accepted in a request URL: a DNS name is at most 253
// characters, and every URL composed from it stays well inside 1024 bytes.
constexpr size_t kMaxUrlHostLength = 255;
// Each url=...;seq=...;rtptime=... entry of Rtp-Info, and its URL, is cut here.
constexpr size_t kRtpInfoEntryCut = 64;
// Nonce: 16 random bytes as lower-case hexadecimal.
constexpr size_t kNonceBytes = 16;
