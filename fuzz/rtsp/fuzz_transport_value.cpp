// Transport value grammar: what was understood is what the answer repeats.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "rtsp/transport_header.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const TransportRequest request = parseTransportValue(std::string_view(reinterpret_cast<const char*>(data), size));
  if (request.status != TransportStatus::Understood) {
    if (request.first != 0 || request.second != 0 || request.interleaved) std::abort();
    return 0;
  }
  TransportAnswer answer;
  answer.interleaved = request.interleaved;
  answer.interleavedRtp = answer.clientRtpPort = request.first;
  answer.interleavedRtcp = answer.clientRtcpPort = request.second;
  answer.serverRtpPort = 1;
  answer.serverRtcpPort = 2;
  const std::string pair = std::to_string(request.first) + "-" + std::to_string(request.second) + ";";
  const std::string expected = (request.interleaved ? "interleaved=" : "client_port=") + pair;
  if (composeTransport(answer).find(expected) == std::string::npos) std::abort();
  return 0;
}
