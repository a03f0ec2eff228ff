// Status values of the media path and the one callback shape through which
// packets travel between packetizers, sinks, transports and UDP sinks.
// Statuses of several packets or sessions are or-ed together; callers tell Ok
// from anything else, and only the UDP transport counts SendFailed.
#pragma once

#include <cstdint>
#include <functional>

enum class MediaStatus : uint32_t {
  Ok = 0,
  // A packetizer's unit with a packet whose send failed, a fan-out with a
  // failed session, a packet too short for its report counts.
  Failed = 1,
  // A UDP datagram dropped because the socket could not take it at once (the
  // client reads slower than the stream comes); not counted as a failed send.
  SendDropped = 0xB100,
  EmptyUnit = 0xB1000,
  SendFailed = 0xB10000,
  NoTarget = 0xB100000,
  LinkFailed = 0xB1000000,
};

constexpr MediaStatus operator|(MediaStatus a, MediaStatus b) {
  return static_cast<MediaStatus>(static_cast<uint32_t>(a) | static_cast<uint32_t>(b));
}

constexpr MediaStatus& operator|=(MediaStatus& a, MediaStatus b) { return a = a | b; }

constexpr bool isOk(MediaStatus status) { return status == MediaStatus::Ok; }

// (packet bytes, length, timestamp in microseconds) -> media status.
using SendCallback = std::function<MediaStatus(unsigned char*, unsigned int, unsigned long long)>;
