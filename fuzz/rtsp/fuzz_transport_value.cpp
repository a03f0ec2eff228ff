// Transport value grammar: what was understood is what the answer repeats.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>

#include "rtsp/transport_header.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TransportRequest request;
  try {
    request = parseTransportValue(reinterpret_cast<const char*>(data), size);
  } catch (const std::logic_error&) {
    return 0;
  }
  if (!request.understood) return 0;
  TransportSpec spec;
  spec.interleaved = request.interleaved ? 1 : 0;
  spec.interleavedRtp = spec.clientRtpPort = request.first;
  spec.interleavedRtcp = spec.clientRtcpPort = request.second;
  // Handles with -1 close nothing; the composer only reads their ports.
  spec.rtpSocket = std::make_shared<bindedSocket>(-1, 1);
  spec.rtcpSocket = std::make_shared<bindedSocket>(-1, 2);
  const std::string pair = std::to_string(request.first) + "-" + std::to_string(request.second) + ";";
  const std::string expected = (request.interleaved ? "interleaved=" : "client_port=") + pair;
  if (composeTransport(spec).find(expected) == std::string::npos) std::abort();
  return 0;
}
