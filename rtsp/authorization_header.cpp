#include "rtsp/authorization_header.h"

#include <cstddef>

namespace {
constexpr size_t kSchemeSkip = 7;  // "Digest "

// Text after `key` (searched from index 7) up to the next double quote.
std::string_view field(std::string_view value, std::string_view key) {
  if (value.size() < kSchemeSkip + 1) return std::string_view();
  const size_t at = value.find(key, kSchemeSkip);
  if (at == std::string_view::npos) return std::string_view();
  const size_t start = at + key.size();
  const size_t end = value.find('"', start);
  if (end == std::string_view::npos) return std::string_view();
  return value.substr(start, end - start);
}

// The auth-params of an Authorization value, read as loosely as any client
// might write them, for the masking of the response: blanks are any byte up to
// the space, a name is the run of name bytes before "=", a quoted value may
// hold commas and backslash-escaped quotes, and a parameter ends at the next
// comma outside quotes.
bool isBlank(char c) { return static_cast<unsigned char>(c) <= ' '; }
bool isNameByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

size_t skipBlanks(std::string_view text, size_t i) {
  while (i < text.size() && isBlank(text[i])) ++i;
  return i;
}

size_t skipBlanksBack(std::string_view text, size_t i) {
  while (i > 0 && isBlank(text[i - 1])) --i;
  return i;
}

// Index just past the quoted string that opens at `open`; the size of the text
// when its closing quote is missing.
size_t quotedEnd(std::string_view text, size_t open) {
  size_t i = open + 1;
  while (i < text.size() && text[i] != '"') i += text[i] == '\\' ? 2 : 1;
  return i < text.size() ? i + 1 : text.size();
}

// Index of the comma that ends the parameter whose value starts at `i`, or the size of the text.
size_t parameterEnd(std::string_view text, size_t i) {
  while (i < text.size() && text[i] != ',') i = text[i] == '"' ? quotedEnd(text, i) : i + 1;
  return i;
}

// The name bytes are letters, digits, "-" and "_": setting the 0x20 bit
// lower-cases the letters and turns nothing else into one.
bool isResponseName(std::string_view text, size_t start, size_t end) {
  static const char kName[] = "response";
  if (end - start != sizeof kName - 1) return false;
  for (size_t i = 0; i < sizeof kName - 1; ++i)
    if ((text[start + i] | 0x20) != kName[i]) return false;
  return true;
}
}  // namespace

bool parseDigest(std::string_view value, DigestFields& fields) {
  std::string* const targets[] = {&fields.username, &fields.realm, &fields.nonce, &fields.uri, &fields.response};
  const std::string_view keys[] = {"username=\"", "realm=\"", "nonce=\"", "uri=\"", "response=\""};
  for (int i = 0; i < 5; ++i) {
    targets[i]->assign(field(value, keys[i]));
    if (targets[i]->empty()) return false;
  }
  return true;
}

std::string maskDigestResponse(std::string_view value) {
  std::string masked;
  size_t copied = 0;  // value[0, copied) is in `masked`
  size_t i = 0;
  while (i < value.size()) {
    if (value[i] == '"') {
      i = quotedEnd(value, i);
      continue;
    }
    if (value[i] != '=') {
      ++i;
      continue;
    }
    const size_t nameEnd = skipBlanksBack(value, i);
    size_t nameStart = nameEnd;
    while (nameStart > 0 && isNameByte(value[nameStart - 1])) --nameStart;
    const size_t valueStart = skipBlanks(value, i + 1);
    const size_t end = parameterEnd(value, valueStart);
    if (isResponseName(value, nameStart, nameEnd)) {
      masked.append(value.substr(copied, valueStart - copied));
      masked += valueStart < value.size() && value[valueStart] == '"' ? "\"***\"" : "***";
      copied = end;
    }
    i = end;
  }
  masked.append(value.substr(copied));
  return masked;
}
