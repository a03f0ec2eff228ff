// Tuning numbers of the RTSP control plane.
#pragma once

#include <cstddef>
#include <cstdint>

// Pending connections the kernel queues while the loop is busy. A burst of
// connections (a flood of idle ones, or many viewers starting at once) must
// not fill it: a real client whose connect overflows the queue waits a
// whole second for its retry.
constexpr int kListenBacklog = 128;
// One dispatch pass waits at most this long, so stop() is seen within a second.
constexpr uint32_t kRunOnceLimitUs = 1000000;
// Pace of run() while no socket is registered (nothing for select to wait on).
constexpr unsigned kIdlePollUs = 100000;
// A peer that leaves data unacknowledged this long has its connection failed.
constexpr int kTcpUserTimeoutMs = 20000;

// What a connection sent and is not taken yet (requests, "$" frames); each
// read takes at most what is free of it. A longer request is a "Buffer overflow".
constexpr size_t kReceiveBufferSize = 1500;
// A request, header block and body, waits whole in the receive buffer until
// it is answered: one that announces or shows more is a "Buffer overflow".
constexpr size_t kMaxRequestLength = kReceiveBufferSize;
// Requests (answered or skipped) taken per read of a connection; the rest of
// what it pipelined is answered in the next passes of the loop, without
// waiting for more bytes. Clients pipeline a few at most (SETUP of both
// tracks and PLAY, a keep-alive behind their RTCP), and each request may
// check credentials, bind sockets or start a transport while the pumps wait
// for the loop's lock: one connection's flood of short requests (the buffer
// holds some 80) must not hold the other connections and the media for a
// whole pass.
constexpr uint32_t kRequestsPerRead = 4;
// Unsent tail of one message kept for retry: any answer or interleaved frame
// fits whole, so a partial write never leaves a broken frame on the stream.
constexpr size_t kPendingCapacity = 2048;
// Status line and headers of an answer. DESCRIBE's are the longest: 487
// bytes with a host of kMaxUrlHostLength characters (status line 17, CSeq of
// ten digits 18, Content-type 31, Content-Base 297, Content-length 22, the
// challenge 100, the empty line 2).
constexpr size_t kMaxResponseHead = 512;
// Bodies (the SDP of DESCRIBE) are never cut, and never longer than this: the
// rest of the retry store, so that every answer fits it whole.
constexpr size_t kMaxResponseBody = kPendingCapacity - kMaxResponseHead;
// What an RTSPS connection's keys add to its SDP: per media section an
// a=crypto line (84 bytes) and an a=key-mgmt line (179, a MIKEY message of
// 118 bytes with one crypto session), and the "S" of RTP/SAVP.
constexpr size_t kSdpSectionKeysLength = 84 + 179 + 1;
constexpr size_t kSdpKeysLength = 2 * kSdpSectionKeysLength;
// Longest description, so that it stays a body with the keys too. Some 400
// bytes of it are the fixed lines; the rest is for the parameter sets.
constexpr size_t kMaxSdpLength = kMaxResponseBody - kSdpKeysLength;
// The SPS and PPS (NAL header on) are announced in the description while
// together at most this long: in Base64 (at most 536 characters for the two)
// they fit kMaxSdpLength beside the fixed lines at their longest (449).
// Longer ones are left out (as before the first key frame, the attribute
// reads sprop-parameter-sets=,): clients take them from the stream, which
// carries them before every key frame. A High-profile PPS with explicit
// quantisation matrices takes some 300 bytes.
constexpr size_t kMaxSdpParameterSetsSize = 400;
// Answers queued behind a pending tail until the connection takes it: the
// keep-alive answers (OPTIONS, GET_PARAMETER, about 150 bytes) fit several
// times; a longer answer that finds no room is dropped whole, never cut.
constexpr size_t kQueuedAnswerCapacity = 512;
// Longest host accepted in a request URL: a DNS name is at most 253
// characters, and every URL composed from it stays well inside 1024 bytes.
constexpr size_t kMaxUrlHostLength = 255;
// Each url=...;seq=...;rtptime=... entry of Rtp-Info, and its URL, is cut here.
constexpr size_t kRtpInfoEntryCut = 64;
// The tags an Unsupported header of an answer names, at most: a request holds
// little more than a kilobyte of them, and the answer's head must stay within
// kMaxResponseHead.
constexpr size_t kMaxUnsupportedLength = 256;
// Nonce: 16 random bytes as lower-case hexadecimal.
constexpr size_t kNonceBytes = 16;

// Connection limits. Every remote peer gets bounded resources; the numbers
// keep 300 simultaneous viewers (the goal for one device) reachable.
//
// All RTSP connections at once: the 300 viewers, plus room for NVR probes,
// clients between DESCRIBE and PLAY, and connections still authenticating.
// A UDP viewer holds its connection and up to four (briefly eight, across a
// repeated SETUP) UDP sockets, so the service raises its descriptor limit.
constexpr size_t kMaxRtspConnections = 400;
// Connections from one address that have not authenticated yet. A client
// opens one or two per channel it plays, an NVR a few per channel at once;
// more from one address are a flood and are refused. Authenticated ones (an
// NVR or a load test on one host) count against the total only.
constexpr size_t kMaxUnauthenticatedPerAddress = 8;
// A connection must authenticate within this long after connecting, whatever
// it sends meanwhile.
constexpr uint32_t kUnauthenticatedTimeoutMs = 10000;
// An authenticated connection whose media does not go over it (UDP, or not
// playing) ends after this long without a request or an RTCP report from the
// client (the RTSP default session time-out; clients send keep-alives well
// within it). Interleaved streaming is watched by TCP itself (kTcpUserTimeoutMs).
constexpr uint32_t kSessionTimeoutMs = 60000;
// How often the connections are checked against the two time-outs above.
constexpr uint64_t kSweepIntervalUs = 1000000;
// Connections taken per readiness of the listening socket.
constexpr int kAcceptBatch = 16;
// Out of descriptors, the listener is watched again after this long at the
// latest (at once when a connection closes).
constexpr uint64_t kAcceptResumeUs = 1000000;
// "[I] [+] connected with" lines per second; more connections than that in a
// second are summed up in the next line.
constexpr unsigned kConnectLinesPerSecond = 4;

// A request with credentials that arrives while no users list is held waits
// this long for one (its connection reads nothing more meanwhile), then is
// refused. After a wait in vain, such requests are refused at once for the
// second time below, as the account service is then not answering.
constexpr uint32_t kUsersListParkMs = 500;
constexpr uint32_t kUsersListRetryMs = 5000;
// Requests a connection may send before it authenticates; the next closes it.
constexpr uint32_t kMaxUnauthenticatedRequests = 20;
