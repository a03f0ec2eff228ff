#include "rtsp/transport_header.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace {
constexpr char kTcpProfile[] = "RTP/AVP/TCP";
constexpr size_t kTcpProfileLength = sizeof kTcpProfile - 1;

uint16_t numberFrom(const char* value, size_t length, size_t from) {
  return static_cast<uint16_t>(std::stoi(std::string(value + from, length - from)));
}
}  // namespace

TransportRequest parseTransportValue(const char* value, size_t length) {
  TransportRequest request;
  size_t afterEquals = 0;
  size_t afterDash = 0;
  bool semicolon = false;
  for (size_t i = 0; i < length; ++i) {
    if (value[i] == '=') afterEquals = i + 1;
    if (value[i] == '-') afterDash = i + 1;
    if (value[i] == ';') semicolon = true;
  }
  if (afterEquals == 0 || afterDash == 0 || !semicolon) return request;
  request.interleaved = length >= kTcpProfileLength && std::memcmp(value, kTcpProfile, kTcpProfileLength) == 0;
  request.first = numberFrom(value, length, afterEquals);
  request.second = numberFrom(value, length, afterDash);
  request.understood = true;
  return request;
}

bool parseTransport(TransportSpec& spec, const char* value, size_t length) {
  const TransportRequest request = parseTransportValue(value, length);
  if (!request.understood) return false;
  if (request.interleaved) {
    spec.interleaved = 1;
    spec.interleavedRtp = request.first;
    spec.interleavedRtcp = request.second;
    return true;
  }
  std::vector<std::shared_ptr<bindedSocket>> sockets = allocatePorts(2);
  spec.interleaved = 0;
  spec.clientRtpPort = request.first;
  spec.clientRtcpPort = request.second;
  spec.rtpSocket = std::move(sockets[0]);
  spec.rtcpSocket = std::move(sockets[1]);
  return true;
}

std::string composeTransport(const TransportSpec& spec) {
  char text[1024];
  if (spec.interleaved != 0) {
    std::snprintf(text, sizeof text, "%.16s;unicast;interleaved=%hu-%hu;ssrc=0x%x;mode=\"PLAY\"", kTcpProfile,
                  spec.interleavedRtp, spec.interleavedRtcp, spec.ssrc);
  } else {
    std::snprintf(text, sizeof text, "%.16s;unicast;client_port=%hu-%hu;server_port=%hu-%hu;ssrc=0x%x;mode=\"PLAY\"",
                  "RTP/AVP/UDP", spec.clientRtpPort, spec.clientRtcpPort, spec.rtpSocket->port,
                  spec.rtcpSocket->port, spec.ssrc);
  }
  return text;
}
