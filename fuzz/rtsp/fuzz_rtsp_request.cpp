// Request framing and parser: neither reads past the input. A framed request
// lies within the input and the cap, its header block ends with its first
// empty line, the bytes behind it change nothing, every shorter prefix of it
// is Incomplete (a segment boundary never loses a request), and the parser
// takes its header block at once (never Incomplete) when it is long enough
// for a request line. A Complete parse ends with its empty line, stores only
// non-empty values, and every shorter prefix of it is still Incomplete. What
// its Require headers ask is read without a control character reaching an
// answer.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>

#include "rtsp/rtsp_constants.h"
#include "rtsp/rtsp_message.h"

namespace {
// Shorter blocks cannot hold a request line the parser looks at.
constexpr size_t kShortestRequest = 16;

bool sameFraming(const RequestFraming& a, const RequestFraming& b) {
  return a.status == b.status && a.headerLength == b.headerLength && a.length == b.length;
}

void checkFraming(const char* text, size_t size) {
  const RequestFraming framing = frameRequest(text, size);
  if (framing.status == FramingStatus::Incomplete) {
    if (size > kMaxRequestLength || (framing.headerLength != 0 && size >= framing.length)) std::abort();
    return;
  }
  if (framing.status != FramingStatus::Complete) return;
  const size_t header = framing.headerLength;
  if (header < 4 || header > framing.length || framing.length > size || framing.length > kMaxRequestLength)
    std::abort();
  const char emptyLine[] = "\r\n\r\n";
  if (std::search(text, text + header, emptyLine, emptyLine + 4) != text + header - 4) std::abort();
  if (!sameFraming(frameRequest(text, framing.length), framing)) std::abort();
  if (framing.length <= 600) {
    for (size_t cut = 0; cut < framing.length; ++cut)
      if (frameRequest(text, cut).status != FramingStatus::Incomplete) std::abort();
  }
  if (header < kShortestRequest) return;
  try {
    if (parseRequest(text, header).state == ParseState::Incomplete) std::abort();
  } catch (const std::invalid_argument&) {
    // request line without protocol field: the connection is closed
  }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* text = reinterpret_cast<const char*>(data);
  checkFraming(text, size);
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
  // The tags an answer names are visible ASCII within their cap.
  const RequiredOptions required = readRequire(parsed.request);
  if (required.unsupported.size() > kMaxUnsupportedLength) std::abort();
  for (char c : required.unsupported)
    if (c < ' ' || c > '~') std::abort();
  if (size <= 600) {
    for (size_t cut = 16; cut < size; ++cut)
      if (parseRequest(text, cut).state != ParseState::Incomplete) std::abort();
  }
  return 0;
}
