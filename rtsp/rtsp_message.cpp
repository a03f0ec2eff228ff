#include "rtsp/rtsp_message.h"

#include <cstring>
#include <stdexcept>

namespace {
constexpr const char* kMethodTexts[] = {"OPTIONS",  "DESCRIBE", "SETUP",         "PLAY",
                                        "TEARDOWN", "PAUSE",    "GET_PARAMETER", "NOT_IMPLEMENTED"};
constexpr int kMatchedMethods = 7;  // NOT_IMPLEMENTED is never matched

constexpr const char* kHeaderNames[] = {
    "Accept", "CSeq", "User-Agent", "Authorization", "WWW-Authenticate", "Transport", "Session", "Range",
    "Rtp-Info", "Date", "Public", "Content-type", "Content-Base", "Content-length", "Not-Implemented"};
constexpr int kNamedHeaders = 15;

constexpr const char* kStatusLines[] = {"RTSP/1.0 200 OK\r\n",
                                        "RTSP/1.0 501 Not Implemented\r\n",
                                        "RTSP/1.0 401 Unauthorized\r\n",
                                        "RTSP/1.0 404 Not Found\r\n",
                                        "",
                                        "RTSP/1.0 455 Method Not Valid in This State\r\n",
                                        "RTSP/1.0 503 Service Unavailable\r\n"};

// Shorter blocks cannot hold a request line worth looking at.
constexpr size_t kMinRequestLength = 16;

bool startsWith(const char* data, size_t length, const char* prefix, size_t prefixLength) {
  return length >= prefixLength && std::memcmp(data, prefix, prefixLength) == 0;
}

HeaderId matchHeader(const char* line, size_t length) {
  for (int i = 0; i < kNamedHeaders; ++i) {
    // Matched on all but the last character: "CSex" is a CSeq.
    const size_t compared = std::strlen(kHeaderNames[i]) - 1;
    if (startsWith(line, length, kHeaderNames[i], compared)) return static_cast<HeaderId>(i);
  }
  return HeaderId::Unknown;
}

bool isCrLf(const char* data, size_t length, size_t i) {
  return i + 1 < length && data[i] == '\r' && data[i + 1] == '\n';
}
}  // namespace

const char* methodText(Method method) {
  const int i = static_cast<int>(method);
  return i >= 0 && i <= kMatchedMethods ? kMethodTexts[i] : kMethodTexts[kMatchedMethods];
}

const char* headerName(HeaderId id) {
  const int i = static_cast<int>(id);
  return i >= 0 && i < kNamedHeaders ? kHeaderNames[i] : "";
}

const char* statusLine(StatusCode status) {
  const int i = static_cast<int>(status);
  constexpr int count = sizeof kStatusLines / sizeof kStatusLines[0];
  return i >= 0 && i < count ? kStatusLines[i] : "";
}

ParsedRequest parseRequest(const char* data, size_t length) {
  ParsedRequest result;
  if (length < kMinRequestLength) return result;

  int method = 0;
  while (method < kMatchedMethods &&
         !startsWith(data, length, kMethodTexts[method], std::strlen(kMethodTexts[method])))
    ++method;
  if (method == kMatchedMethods) {
    result.state = ParseState::Invalid;
    return result;
  }
  result.request.method = static_cast<Method>(method);

  // Request line: the first space opens the URI, the second closes it; the
  // protocol field is not examined.
  size_t uriStart = 0;
  size_t uriEnd = 0;
  int spaces = 0;
  size_t i = 0;
  while (!isCrLf(data, length, i)) {
    if (i >= length) return result;  // Incomplete (a trailing lone CR counts too)
    if (data[i] == ' ') {
      ++spaces;
      if (spaces == 1) uriStart = i + 1;
      if (spaces == 2) uriEnd = i;
    }
    ++i;
  }
  if (spaces == 1) throw std::invalid_argument("request line without protocol field");
  if (spaces >= 2) result.request.uri.assign(data + uriStart, uriEnd - uriStart);
  size_t next = i + 2;

  while (next + 2 < length) {
    // One header line from `next`; the first ":" splits name and value.
    size_t end = next;
    while (end < length && !isCrLf(data, length, end)) ++end;
    // The data ends inside this line: wait for the rest, whatever byte the
    // segment boundary fell on (a name cut before its ":" is no error).
    if (end >= length) return result;
    const void* colonAt = std::memchr(data + next, ':', end - next);
    if (colonAt == nullptr) {  // includes the empty line followed by more bytes
      result.state = ParseState::Invalid;
      return result;
    }
    const size_t colon = static_cast<size_t>(static_cast<const char*>(colonAt) - data);
    const HeaderId id = matchHeader(data + next, end - next);
    size_t valueStart = colon + 1;
    if (valueStart < end && data[valueStart] == ' ') ++valueStart;
    if (id == HeaderId::NotImplemented || valueStart >= end) {
      result.state = ParseState::Invalid;
      return result;
    }
    result.request.headers.push_back(HeaderField{id, std::string(data + valueStart, end - valueStart)});
    next = end + 2;
  }
  result.state =
      next + 2 == length && isCrLf(data, length, next) ? ParseState::Complete : ParseState::Incomplete;
  return result;
}

std::string composeResponse(const ResponseMessage& response) {
  std::string text = statusLine(response.status);
  for (const HeaderField& field : response.headers) {
    text += headerName(field.id);
    text += ": ";
    text += field.value;
    text += "\r\n";
  }
  text += "\r\n";
  text += response.body;
  return text;
}

const HeaderField* findHeader(const RequestMessage& request, HeaderId id) {
  for (const HeaderField& field : request.headers)
    if (field.id == id) return &field;
  return nullptr;
}
