// Tuning numbers of the host implementations of the device libraries.
#pragma once

#include <cstddef>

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
