#include "rtsp/rtsp_message.h"

#include <strings.h>

#include <algorithm>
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
// Headers past the table above, matched by their whole name in any case.
constexpr const char* kWholeNameHeaders[] = {"KeyMgmt", "Require", "Unsupported"};
constexpr int kFirstWholeNameHeader = static_cast<int>(HeaderId::KeyMgmt);
constexpr int kWholeNameHeaderCount = sizeof kWholeNameHeaders / sizeof kWholeNameHeaders[0];

constexpr const char* kStatusLines[] = {"RTSP/1.0 200 OK\r\n",
                                        "RTSP/1.0 501 Not Implemented\r\n",
                                        "RTSP/1.0 401 Unauthorized\r\n",
                                        "RTSP/1.0 404 Not Found\r\n",
                                        "",
                                        "RTSP/1.0 455 Method Not Valid in This State\r\n",
                                        "RTSP/1.0 503 Service Unavailable\r\n",
                                        "RTSP/1.0 551 Option not supported\r\n",
                                        "RTSP/1.0 453 Not Enough Bandwidth\r\n"};

// Shorter blocks cannot hold a request line worth looking at.
constexpr size_t kMinRequestLength = 16;

bool startsWith(const char* data, size_t length, const char* prefix, size_t prefixLength) {
  return length >= prefixLength && std::memcmp(data, prefix, prefixLength) == 0;
}

// `name` is the text before the line's ":".
HeaderId matchHeader(const char* line, size_t length, size_t nameLength) {
  for (int i = 0; i < kNamedHeaders; ++i) {
    // Matched on all but the last character: "CSex" is a CSeq.
    const size_t compared = std::strlen(kHeaderNames[i]) - 1;
    if (startsWith(line, length, kHeaderNames[i], compared)) return static_cast<HeaderId>(i);
  }
  for (int i = 0; i < kWholeNameHeaderCount; ++i) {
    if (std::strlen(kWholeNameHeaders[i]) == nameLength && strncasecmp(line, kWholeNameHeaders[i], nameLength) == 0)
      return static_cast<HeaderId>(kFirstWholeNameHeader + i);
  }
  return HeaderId::Unknown;
}

bool isCrLf(const char* data, size_t length, size_t i) {
  return i + 1 < length && data[i] == '\r' && data[i + 1] == '\n';
}

// Index of the first CR LF at or after `from` in data[0..length), or length.
size_t findCrLf(const char* data, size_t length, size_t from) {
  while (from < length && !isCrLf(data, length, from)) ++from;
  return from;
}

constexpr char kContentLengthName[] = "content-length";
constexpr size_t kContentLengthNameLength = sizeof kContentLengthName - 1;

// Whether the header line names Content-Length right before its ":".
bool namesContentLength(const char* line, size_t length) {
  return length > kContentLengthNameLength && line[kContentLengthNameLength] == ':' &&
         strncasecmp(line, kContentLengthName, kContentLengthNameLength) == 0;
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// The number of a Content-Length value: digits between blanks, held at
// kMaxRequestLength + 1 once it exceeds the cap (so it cannot overflow).
// False when the value is anything else.
bool contentLength(const char* value, size_t length, size_t& bodyLength) {
  size_t i = 0;
  while (i < length && isBlank(value[i])) ++i;
  const size_t digits = i;
  bodyLength = 0;
  for (; i < length && value[i] >= '0' && value[i] <= '9'; ++i)
    bodyLength = std::min(bodyLength * 10 + static_cast<size_t>(value[i] - '0'), kMaxRequestLength + 1);
  if (i == digits) return false;
  while (i < length && isBlank(value[i])) ++i;
  return i == length;
}
}  // namespace

const char* methodText(Method method) {
  const int i = static_cast<int>(method);
  return i >= 0 && i <= kMatchedMethods ? kMethodTexts[i] : kMethodTexts[kMatchedMethods];
}

const char* headerName(HeaderId id) {
  const int i = static_cast<int>(id);
  if (i >= kFirstWholeNameHeader && i < kFirstWholeNameHeader + kWholeNameHeaderCount)
    return kWholeNameHeaders[i - kFirstWholeNameHeader];
  return i >= 0 && i < kNamedHeaders ? kHeaderNames[i] : "";
}

const char* statusLine(StatusCode status) {
  const int i = static_cast<int>(status);
  constexpr int count = sizeof kStatusLines / sizeof kStatusLines[0];
  return i >= 0 && i < count ? kStatusLines[i] : "";
}

RequestFraming frameRequest(const char* data, size_t length) {
  RequestFraming framing;
  // The first CR LF CR LF: the last line of the header block and the empty
  // line. Searched only as far as a block within the cap could reach.
  const size_t searched = std::min(length, kMaxRequestLength);
  size_t end = 0;
  while (end + 3 < searched && !(isCrLf(data, searched, end) && isCrLf(data, searched, end + 2))) ++end;
  if (end + 3 >= searched) {
    if (length > kMaxRequestLength) framing.status = FramingStatus::TooLong;
    return framing;
  }
  framing.headerLength = end + 4;

  // The header lines, between the request line and the empty line.
  size_t bodyLength = 0;
  bool announced = false;
  for (size_t line = findCrLf(data, end + 2, 0) + 2; line < end + 2;) {
    const size_t lineEnd = findCrLf(data, end + 2, line);
    if (namesContentLength(data + line, lineEnd - line)) {
      const size_t value = line + kContentLengthNameLength + 1;
      // A second value could mean another length to the next hop: neither is trusted.
      if (announced || !contentLength(data + value, lineEnd - value, bodyLength)) {
        framing.status = FramingStatus::BadLength;
        return framing;
      }
      announced = true;
    }
    line = lineEnd + 2;
  }
  if (bodyLength > kMaxRequestLength - framing.headerLength) {
    framing.status = FramingStatus::TooLong;
    return framing;
  }
  framing.length = framing.headerLength + bodyLength;
  framing.status = length >= framing.length ? FramingStatus::Complete : FramingStatus::Incomplete;
  return framing;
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
    const HeaderId id = matchHeader(data + next, end - next, colon - next);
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

RequiredOptions readRequire(const RequestMessage& request) {
  constexpr size_t kTagLength = sizeof kBackchannelTag - 1;
  RequiredOptions options;
  for (const HeaderField& field : request.headers) {
    if (field.id != HeaderId::Require) continue;
    size_t at = 0;
    while (at <= field.value.size()) {
      size_t end = field.value.find(',', at);
      if (end == std::string::npos) end = field.value.size();
      size_t first = at;
      size_t last = end;
      while (first < last && isBlank(field.value[first])) ++first;
      while (last > first && isBlank(field.value[last - 1])) --last;
      const char* tag = field.value.data() + first;
      const size_t length = last - first;
      at = end + 1;
      if (length == 0) continue;
      if (length == kTagLength && strncasecmp(tag, kBackchannelTag, kTagLength) == 0) {
        options.backchannel = true;
        continue;
      }
      std::string shown;
      for (size_t i = 0; i < length; ++i)
        if (tag[i] > ' ' && tag[i] < 0x7f) shown += tag[i];
      if (shown.empty()) shown = "?";
      const size_t separator = options.unsupported.empty() ? 0 : 2;
      if (options.unsupported.size() + separator + shown.size() > kMaxUnsupportedLength) {
        if (options.unsupported.empty()) options.unsupported = "?";  // one longer than the cap alone
        continue;
      }
      if (separator != 0) options.unsupported += ", ";
      options.unsupported += shown;
    }
  }
  return options;
}
