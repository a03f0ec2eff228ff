// The Transport header: the client's request value (UDP client ports or
// interleaved channels) and the value the service answers.
// Thread: the event-loop thread (parseTransport binds UDP sockets); the
// value grammar itself is pure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "rtp/udp_ports.h"

// One per track inside the per-connection RTSP state.
struct TransportSpec {
  uint8_t interleaved = 0;  // 1: RTP over the RTSP connection, 0: over UDP
  uint16_t clientRtpPort = 0;
  uint16_t clientRtcpPort = 0;
  uint16_t interleavedRtp = 0;
  uint16_t interleavedRtcp = 0;
  uint32_t ssrc = 0;
  std::shared_ptr<bindedSocket> rtpSocket;  // UDP only; empty until a UDP value is parsed
  std::shared_ptr<bindedSocket> rtcpSocket;
};

// What a request value asks for. The two numbers are the ones after the last
// "=" and after the last "-": client RTP/RTCP ports, or interleaved channels.
struct TransportRequest {
  bool understood = false;  // false: no "=", no "-" or no ";" in the value
  bool interleaved = false;
  uint16_t first = 0;
  uint16_t second = 0;
};

// Pure. Throws std::invalid_argument / std::out_of_range when a number does not
// convert (for example a trailing mode=play after the ports).
TransportRequest parseTransportValue(const char* value, size_t length);

// Applies a request value to `spec`; for UDP binds two fresh server sockets
// (RTP, then RTCP), releasing the previous ones. Returns false, leaving `spec`
// unchanged, when the value is not understood. Throws as parseTransportValue,
// and std::runtime_error when no ports can be bound.
bool parseTransport(TransportSpec& spec, const char* value, size_t length);

// Answer value: RTP/AVP/TCP;unicast;interleaved=a-b;ssrc=0x..;mode="PLAY" or
// RTP/AVP/UDP;unicast;client_port=a-b;server_port=c-d;ssrc=0x..;mode="PLAY".
// A UDP spec must hold both sockets.
std::string composeTransport(const TransportSpec& spec);
