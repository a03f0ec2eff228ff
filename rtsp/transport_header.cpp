#include "rtsp/transport_header.h"

#include <cstdio>
#include <string>

#include "rtsp/leading_number.h"

namespace {
constexpr char kTcpProfile[] = "RTP/AVP/TCP";
constexpr char kSecureProfile[] = "RTP/SAVP";
constexpr char kSecureTcpProfile[] = "RTP/SAVP/TCP";

bool startsWith(std::string_view value, const char* prefix) {
  return value.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

TransportStatus numberFailure(NumberStatus status) {
  return status == NumberStatus::NoDigits ? TransportStatus::NoNumber : TransportStatus::NumberOutOfRange;
}
}  // namespace

TransportRequest parseTransportValue(std::string_view value) {
  TransportRequest request;
  size_t afterEquals = 0;
  size_t afterDash = 0;
  bool semicolon = false;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '=') afterEquals = i + 1;
    if (value[i] == '-') afterDash = i + 1;
    if (value[i] == ';') semicolon = true;
  }
  if (afterEquals == 0 || afterDash == 0 || !semicolon) return request;
  // Each number runs to the end of the value: a parameter after the ports
  // leaves the last "=" in front of something that is no number.
  const LeadingNumber first = parseLeadingNumber(value.substr(afterEquals));
  if (first.status != NumberStatus::Ok) {
    request.status = numberFailure(first.status);
    return request;
  }
  const LeadingNumber second = parseLeadingNumber(value.substr(afterDash));
  if (second.status != NumberStatus::Ok) {
    request.status = numberFailure(second.status);
    return request;
  }
  request.status = TransportStatus::Understood;
  request.interleaved = startsWith(value, kTcpProfile);
  request.secureProfile = startsWith(value, kSecureProfile);
  request.secureInterleaved = startsWith(value, kSecureTcpProfile);
  request.first = static_cast<uint16_t>(first.value);
  request.second = static_cast<uint16_t>(second.value);
  return request;
}

std::string composeTransport(const TransportAnswer& answer) {
  // The longest answer (the UDP one with five numbers at their widest) is
  // about a hundred characters.
  char text[1024];
  if (answer.interleaved) {
    std::snprintf(text, sizeof text, "%.16s;unicast;interleaved=%hu-%hu;ssrc=0x%x;mode=\"PLAY\"",
                  answer.secureProfile ? kSecureTcpProfile : kTcpProfile, answer.interleavedRtp, answer.interleavedRtcp, answer.ssrc);
  } else {
    std::snprintf(text, sizeof text, "%.16s;unicast;client_port=%hu-%hu;server_port=%hu-%hu;ssrc=0x%x;mode=\"PLAY\"",
                  answer.secureProfile ? "RTP/SAVP/UDP" : "RTP/AVP/UDP", answer.clientRtpPort, answer.clientRtcpPort, answer.serverRtpPort,
                  answer.serverRtcpPort, answer.ssrc);
  }
  return text;
}
