// Tuning numbers and fixed values of the configuration and messaging layer.
#pragma once

#include <cstddef>
#include <cstdint>

// The device's broker listens on loopback only.
constexpr char kMqttBrokerHost[] = "127.0.0.1";
constexpr int kMqttBrokerPort = 1883;
// Client id field: 255 characters and the NUL.
constexpr size_t kMqttClientIdSize = 256;
// After a lost connection or a failed attempt to start one: a short pause
// before the dead client is closed (or the credentials are derived again)...
constexpr uint32_t kMqttRetryDelayMs = 500;
// ...and a longer one before a new client is created, so that a broker that
// is restarting is not hammered.
constexpr uint32_t kMqttReconnectDelayMs = 4000;
// Text fields of a users-list element: 64 bytes and the NUL, as the account
// service stores them.
constexpr int kUserTextLength = 65;
// A list is requested from the account service at most once this long.
constexpr uint32_t kUsersListRequestIntervalMs = 500;
