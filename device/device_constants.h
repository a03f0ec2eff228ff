// Tuning numbers of the host implementations of the device libraries.
#pragma once

#include <cstddef>
#include <cstdint>

// Broker keep-alive: a silent loss (no FIN, e.g. a frozen broker) is noticed
// within 1.5 times this.
constexpr int kMqttKeepAliveSeconds = 30;
// Longest wait of the MQTT network thread per pass; publications and
// CloseMqttClient wake it earlier through libmosquitto's wake-up pipe, so this
// bounds only the reaction to a close that raced the wake-up.
constexpr int kMqttLoopWaitMs = 1000;
// The device secret is a short text; anything longer is a misplaced file.
constexpr size_t kDeviceSecretMaxBytes = 1024;
// Below 128 bits the derived broker passwords would be guessable.
constexpr size_t kDeviceSecretMinBytes = 16;
// Bytes of the HMAC-SHA256 kept for a broker password: 192 bits, whose 48 hex
// digits fit the 64-byte credential buffer with its NUL.
constexpr size_t kMqttPasswordDigestBytes = 24;

// JSON documents on the bus are a few kilobytes; a users list of a few hundred
// accounts stays well below this. Anything bigger is refused before parsing.
constexpr size_t kMaxJsonTextBytes = 256 * 1024;
// Real documents nest three levels; the parser recurses per level, so cap it
// far below what would strain a small thread stack.
constexpr int kMaxJsonDepth = 32;
// Elements of one JSON array: far above any users list the device can hold.
constexpr int kMaxJsonArrayItems = 1024;

// The largest item the store accepts: the settings record is 16 KiB; a damaged
// header must not make a reader allocate more than this.
constexpr uint32_t kMaxFileStoreItemBytes = 1024 * 1024;
// Item names are single path components of at most this many bytes.
constexpr size_t kMaxFileStoreNameLength = 128;

// Media broker.
// Highest picture-size code the encoder knows (1 "352x288" ... 9 "2560x1440").
constexpr int kMediaBrokerMaxPictureSize = 9;
// The one rate of the microphone (audio-in) and of the loudspeaker (audio-out).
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
// Loudspeaker frames kept: the same second of lag before the audio service skips ahead.
constexpr uint32_t kAudioOutSlots = 50;
// Bounded wait of HasVideoEvent/HasAudioInEvent when nothing is waiting. A publish
// wakes the waiters at once, so this only bounds how soon an idle pump sees its stop
// flag (a restart or shutdown waits at most this long for its pumps). The whole
// idle server (six pumps) measured 0.8% of a core at 20 ms on the build VM, too
// close to its 1% budget; 50 ms halves that.
constexpr long kMediaBrokerEventWaitUs = 50000;
// A subscriber without a stream looks this often for its producer (one failing
// shm_open) where inotify is missing; with it, only once an object of the
// stream's name appeared.
constexpr uint64_t kMediaBrokerAttachUs = 100000;
// An idle subscriber looks this often whether a new producer recreated its stream.
constexpr uint64_t kMediaBrokerReattachUs = 1000000;
// Torn reads retried (at the newest batch) before a pop gives up.
constexpr int kMediaBrokerPopAttempts = 4;
