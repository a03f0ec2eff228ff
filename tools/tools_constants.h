// Tuning numbers of the tools.
#pragma once

#include <cstddef>
#include <cstdint>

#include "device/device_constants.h"
#include "platform/media_broker.h"

// Camera feed.
// Access-unit caps: what one broker batch holds (units, and bytes with 4-byte
// start codes); the broker's slot sizes decide them.
constexpr size_t kMaxAccessUnitNals = kVideoSlotUnits;
constexpr size_t kMaxAccessUnitBytes = kVideoSlotBytes;
// Largest NAL unit accepted from the input: no larger than a whole access unit.
constexpr size_t kMaxNalBytes = kMaxAccessUnitBytes;
// Input is read in chunks of this size (a few frames of a modest stream).
constexpr size_t kReadChunkBytes = 64 * 1024;
// Frame rates the feed paces at.
constexpr int kMinFps = 1;
constexpr int kMaxFps = 120;
// A feed this far behind its schedule (a stalled live source) restarts the schedule
// instead of bursting the backlog out.
constexpr uint64_t kMaxLagUs = 500000;
// How often blocked reads look at the stop flag.
constexpr int kStopPollMs = 100;
// Audio frame duration in microseconds (640 bytes of 16 kHz s16le mono).
constexpr uint64_t kAudioFrameUs = 20000;

// Speaker.
// The WAV header counts bytes in 32 bits (its RIFF size is 36 more than the
// data): whole 20 ms frames up to that, some 37 hours of talk-back.
constexpr uint32_t kMaxWavDataBytes = (UINT32_MAX - 36) / kAudioOutFrameBytes * kAudioOutFrameBytes;
// How often the WAV header is brought up to date and the level printed.
constexpr uint64_t kSpeakerReportUs = 1000000;
