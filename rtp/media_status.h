// Status values of the media path and the one callback shape through which
// packets travel between packetizers, sinks, transports and UDP sinks.
// Callers tell 0 from non-zero; only the UDP transport counts MEDIA_SEND_FAILED.
#pragma once

#include <functional>

constexpr int MEDIA_OK = 0;
constexpr int MEDIA_EMPTY_UNIT = 0xB1000;
constexpr int MEDIA_SEND_FAILED = 0xB10000;
constexpr int MEDIA_NO_TARGET = 0xB100000;
constexpr int MEDIA_LINK_FAILED = 0xB1000000;
// A UDP datagram dropped because the socket could not take it at once (the
// client reads slower than the stream comes); not counted as a failed send.
constexpr int MEDIA_SEND_DROPPED = 0xB100;

// (packet bytes, length, timestamp in microseconds) -> media status.
using SendCallback = std::function<int(unsigned char*, unsigned int, unsigned long long)>;
