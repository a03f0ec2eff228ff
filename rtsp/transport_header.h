// The Transport header: the client's request value (UDP client ports or
// interleaved channels) and the value the service answers. Pure functions;
// any thread. The server sockets an answer names are bound by the SETUP
// handling (rtsp/rtsp.cpp), which passes their ports in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

enum class TransportStatus : uint32_t {
  Understood = 0,
  NotUnderstood = 1,  // no "=", no "-" or no ";" in the value
  // A number does not convert (see rtsp/leading_number.h), for example after a
  // trailing mode=play: the caller closes the connection.
  NoNumber = 2,
  NumberOutOfRange = 3,
};

// What a request value asks for. The two numbers are the ones after the last
// "=" and after the last "-": client RTP/RTCP ports, or interleaved channels,
// each read up to the first byte that is no digit and truncated to 16 bits.
// Only a value that starts with "RTP/AVP/TCP" (case-sensitive) is interleaved;
// any other profile is UDP. A value that starts with "RTP/SAVP" asks for SRTP,
// which only an encrypted (RTSPS) connection serves: there "RTP/SAVP/TCP" is
// interleaved too.
struct TransportRequest {
  TransportStatus status = TransportStatus::NotUnderstood;
  bool interleaved = false;
  bool secureProfile = false;      // "RTP/SAVP..."
  bool secureInterleaved = false;  // "RTP/SAVP/TCP..."
  uint16_t first = 0;  // 0 unless Understood
  uint16_t second = 0;
};

TransportRequest parseTransportValue(std::string_view value);

// The numbers an answer names: the channels when interleaved, otherwise the
// client's ports and the server's bound RTP and RTCP ports.
struct TransportAnswer {
  bool interleaved = false;
  bool secureProfile = false;  // answered as RTP/SAVP: the client asked for it on an RTSPS connection
  uint16_t interleavedRtp = 0;
  uint16_t interleavedRtcp = 0;
  uint16_t clientRtpPort = 0;
  uint16_t clientRtcpPort = 0;
  uint16_t serverRtpPort = 0;
  uint16_t serverRtcpPort = 0;
  uint32_t ssrc = 0;
};

// RTP/AVP/TCP;unicast;interleaved=a-b;ssrc=0x..;mode="PLAY" or
// RTP/AVP/UDP;unicast;client_port=a-b;server_port=c-d;ssrc=0x..;mode="PLAY"
// (the SSRC in lower-case hexadecimal without leading zeros); RTP/SAVP/... in
// place of RTP/AVP/... for a secure profile.
std::string composeTransport(const TransportAnswer& answer);
