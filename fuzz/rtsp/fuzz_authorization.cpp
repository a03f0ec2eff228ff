// Authorization value: parsing never reads past the value, and the masked
// form logged on errors never shows the response it carried.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "rtsp/digest_auth.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string value(reinterpret_cast<const char*>(data), size);
  DigestFields fields;
  const bool parsed = parseDigest(value, fields);
  const std::string masked = maskDigestResponse(value);
  DigestFields maskedFields;
  // The response parameter is found at the same place in both: its masked
  // value must be all that a parse of the logged text yields.
  if (parsed && parseDigest(masked, maskedFields) && maskedFields.response != "***") std::abort();
  return 0;
}
