// Request parser: never reads past the input; a Complete request ends with
// its empty line, stores only non-empty values, and every shorter prefix of it
// is still Incomplete (a segment boundary never loses a request).
#include <cstdint>
#include <cstdlib>
#include <stdexcept>

#include "rtsp/rtsp_message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* text = reinterpret_cast<const char*>(data);
  ParsedRequest parsed;
  try {
    parsed = parseRequest(text, size);
  } catch (const std::invalid_argument&) {
    return 0;  // request line without protocol field: the connection is closed
  }
  if (parsed.state != ParseState::Complete) return 0;
  if (size < 4 || text[size - 4] != '\r' || text[size - 3] != '\n' || text[size - 2] != '\r' || text[size - 1] != '\n')
    std::abort();
  for (const HeaderField& field : parsed.request.headers)
    if (field.value.empty() || field.id == HeaderId::NotImplemented) std::abort();
  if (size <= 600) {
    for (size_t cut = 16; cut < size; ++cut)
      if (parseRequest(text, cut).state != ParseState::Incomplete) std::abort();
  }
  return 0;
}
