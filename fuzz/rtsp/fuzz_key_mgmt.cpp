// The client's KeyMgmt value and the MIKEY message inside: the first byte
// chooses whether the rest is the header value or the message alone. A key
// is taken whole or not at all.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "rtsp/key_mgmt.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const MikeyKey key = (data[0] & 1) != 0
                           ? parseMikey(data + 1, size - 1)
                           : parseKeyMgmt(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
  if (key.mkiLength > kSrtpMaxMkiSize || key.ssrcCount > kMikeyMaxCryptoSessions) std::abort();
  if (key.status != MikeyStatus::Accepted) {
    if (key.mkiLength != 0 || key.ssrcCount != 0) std::abort();
    for (const uint8_t byte : key.masterKey)
      if (byte != 0) std::abort();
  }
  return 0;
}
