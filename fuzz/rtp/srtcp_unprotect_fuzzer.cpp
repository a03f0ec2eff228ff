// SRTCP from a client: unprotectRtcp must survive any bytes and accept only
// what authenticates. The first input byte chooses the path: odd, the rest goes
// in as it is (a forgery, which must be refused); even, the rest is protected
// first with the same master key, must then come back whole, and is refused
// when it arrives a second time.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "rtp/srtp_sender.h"

namespace {
constexpr uint8_t kKey[kSrtpMasterKeySize] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,
                                              16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30};
constexpr size_t kMaxPacket = 2048;  // the UDP receive cap
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size - 1 > kMaxPacket) return 0;
  const bool forged = (data[0] & 1) != 0;
  const unsigned length = static_cast<unsigned>(size - 1);
  std::vector<uint8_t> packet(data + 1, data + size);
  if (forged) {
    // A refused packet leaves no state behind, so one object serves them all.
    static SrtpSender* server = new SrtpSender(kKey);
    unsigned received = length;
    if (server->unprotectRtcp(packet.data(), received)) abort();  // nobody forges a tag by chance
    return 0;
  }
  // Fresh objects for an accepted packet: each run starts with empty SSRC tables.
  SrtpSender server(kKey);
  SrtpSender client(kKey);
  packet.resize(length + kSrtcpTrailerSize);
  const unsigned protectedLength = client.protectRtcp(packet.data(), length, static_cast<unsigned>(packet.size()));
  if (protectedLength == 0) return 0;  // too short for an RTCP header
  packet.resize(protectedLength);
  const std::vector<uint8_t> sent = packet;
  unsigned received = protectedLength;
  if (!server.unprotectRtcp(packet.data(), received) || received != length ||
      std::memcmp(packet.data(), data + 1, length) != 0)
    abort();
  packet = sent;
  received = protectedLength;
  if (server.unprotectRtcp(packet.data(), received)) abort();  // a replay
  return 0;
}
