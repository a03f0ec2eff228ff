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
