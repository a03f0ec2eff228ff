// Tuning numbers of the media plane.
#pragma once

#include <cstdint>

// Server UDP ports are taken upwards from here...
constexpr uint16_t kFirstUdpPort = 10505;
// ...and the counter starts over once it has passed this one.
constexpr uint16_t kLastUdpPort = 60000;
// Binds that may fail in one allocation before it gives up (ports held by others).
constexpr int kMaxBindFailures = 100;
// Largest datagram taken from a client (RTCP reports are far smaller).
constexpr unsigned kMaxReceivedDatagram = 2048;
// A send slower than this (microseconds) is logged as a slow network.
constexpr int32_t kSlowSendUs = 50000;
