// Tuning numbers of the host device libraries.
#pragma once

#include <cstdint>

// Media broker.
// Highest picture-size code the encoder knows (1 "352x288" ... 9 "2560x1440").
constexpr int kMediaBrokerMaxPictureSize = 9;
// The one audio-in rate the microphone delivers.
constexpr int32_t kMediaBrokerAudioRate = 16000;
// Subscriptions per process: the service needs six (video and audio of three channels).
constexpr int kMediaBrokerMaxSubscriptions = 16;
// Video batches kept per stream: 640 ms at 25 fps of lag before a subscriber skips ahead.
constexpr uint32_t kVideoSlots = 16;
// Largest access unit: an intra frame of 2560x1440 at a high bit rate stays below it.
constexpr uint32_t kVideoSlotBytes = 1024 * 1024;
// NAL units per access unit: SEI, parameter sets and many slices of a large frame.
constexpr uint32_t kVideoSlotUnits = 128;
// Audio frames kept: one second of lag before a subscriber skips ahead.
constexpr uint32_t kAudioSlots = 50;
// Bounded wait of HasVideoEvent/HasAudioInEvent when nothing is waiting. A publish
// wakes the waiters at once, so this only bounds how soon an idle pump sees its stop
// flag. One audio frame long: six idle pumps measured 0.8% of a core on the build VM
// (0.4% at 50 ms), about what six bare 20 ms sleeps cost there.
constexpr long kMediaBrokerEventWaitUs = 20000;
// A subscriber without a stream looks this often for its producer (one failing shm_open).
constexpr uint64_t kMediaBrokerAttachUs = 100000;
// An idle subscriber looks this often whether a new producer recreated its stream.
constexpr uint64_t kMediaBrokerReattachUs = 1000000;
// Torn reads retried (at the newest batch) before a pop gives up.
constexpr int kMediaBrokerPopAttempts = 4;
