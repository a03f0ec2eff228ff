// Authorization value: parsing never reads past the value, and the masked form
// that the parse-error line quotes hides the response however it is spelt.
//
// The first byte also picks a spelling of a response parameter that is put
// behind the rest of the input (its quotes and backslashes taken out, so that
// it cannot hold the parameter in an open quoted string):
//   bit 0  "Response"      bit 4  value quoted
//   bit 1  "RESPONSE"      bit 5  blank after the comma
//   bit 2  blank before =  bit 6  blanks are tabs
//   bit 3  blank after =   bit 7  another parameter follows
#include <cstdint>
#include <cstdlib>
#include <string>

#include "rtsp/authorization_header.h"
#include "core/log_limit.h"

namespace {
constexpr char kSecret[] = "0f1e2d3c4b5a69788796a5b4c3d2e1f0";

std::string withResponse(const uint8_t* data, size_t size) {
  const uint8_t spelling = data[0];
  std::string value;
  for (size_t i = 1; i < size; ++i)
    if (data[i] != '"' && data[i] != '\\') value += static_cast<char>(data[i]);
  const char* const blank = spelling & 0x40 ? "\t" : " ";
  value += ',';
  if (spelling & 0x20) value += blank;
  value += spelling & 0x02 ? "RESPONSE" : (spelling & 0x01 ? "Response" : "response");
  if (spelling & 0x04) value += blank;
  value += '=';
  if (spelling & 0x08) value += blank;
  value += spelling & 0x10 ? std::string("\"") + kSecret + "\"" : std::string(kSecret);
  if (spelling & 0x80) value += ", uri=\"u\"";
  return value;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string value(reinterpret_cast<const char*>(data), size);
  DigestFields fields;
  parseDigest(value, fields);

  const std::string masked = maskDigestResponse(value);
  if (maskDigestResponse(masked) != masked) std::abort();  // "***" is a mask of its own
  for (char c : escapeForLog(masked))
    if (c < 0x20 || c > 0x7E) std::abort();

  const std::string spelt = withResponse(data, size);
  if (spelt.find(kSecret) == spelt.rfind(kSecret) && maskDigestResponse(spelt).find(kSecret) != std::string::npos)
    std::abort();
  return 0;
}
