#include "rtsp/digest_auth.h"

#include <syslog.h>

#include <cstdint>
#include <cstdio>

#include "rtsp/md5.h"
#include "rtsp/random_source.h"
#include "rtsp/rtsp_constants.h"
#include "core/log_limit.h"

namespace {
constexpr char kRealm[] = "Orvanta IP camera device";
constexpr size_t kSchemeSkip = 7;  // "Digest "
LogSite gParseErrorSite;

// Text after `key` (searched from index 7) up to the next double quote.
std::string field(const std::string& value, const char* key) {
  if (value.size() < kSchemeSkip + 1) return std::string();
  const size_t at = value.find(key, kSchemeSkip);
  if (at == std::string::npos) return std::string();
  const size_t start = at + std::char_traits<char>::length(key);
  const size_t end = value.find('"', start);
  if (end == std::string::npos) return std::string();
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

size_t skipBlanks(const std::string& text, size_t i) {
  while (i < text.size() && isBlank(text[i])) ++i;
  return i;
}

size_t skipBlanksBack(const std::string& text, size_t i) {
  while (i > 0 && isBlank(text[i - 1])) --i;
  return i;
}

// Index just past the quoted string that opens at `open`; the size of the text
// when its closing quote is missing.
size_t quotedEnd(const std::string& text, size_t open) {
  size_t i = open + 1;
  while (i < text.size() && text[i] != '"') i += text[i] == '\\' ? 2 : 1;
  return i < text.size() ? i + 1 : text.size();
}

// Index of the comma that ends the parameter whose value starts at `i`, or the size of the text.
size_t parameterEnd(const std::string& text, size_t i) {
  while (i < text.size() && text[i] != ',') i = text[i] == '"' ? quotedEnd(text, i) : i + 1;
  return i;
}

// The name bytes are letters, digits, "-" and "_": setting the 0x20 bit
// lower-cases the letters and turns nothing else into one.
bool isResponseName(const std::string& text, size_t start, size_t end) {
  static const char kName[] = "response";
  if (end - start != sizeof kName - 1) return false;
  for (size_t i = 0; i < sizeof kName - 1; ++i)
    if ((text[start + i] | 0x20) != kName[i]) return false;
  return true;
}

bool constantTimeEquals(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;  // the length of a hex digest is no secret
  volatile uint8_t difference = 0;
  for (size_t i = 0; i < a.size(); ++i)
    difference = static_cast<uint8_t>(difference | (static_cast<uint8_t>(a[i]) ^ static_cast<uint8_t>(b[i])));
  return difference == 0;
}
}  // namespace

bool parseDigest(const std::string& value, DigestFields& fields) {
  std::string* const targets[] = {&fields.username, &fields.realm, &fields.nonce, &fields.uri, &fields.response};
  const char* const keys[] = {"username=\"", "realm=\"", "nonce=\"", "uri=\"", "response=\""};
  for (int i = 0; i < 5; ++i) {
    *targets[i] = field(value, keys[i]);
    if (targets[i]->empty()) return false;
  }
  return true;
}

std::string maskDigestResponse(const std::string& value) {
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
      masked.append(value, copied, valueStart - copied);
      masked += valueStart < value.size() && value[valueStart] == '"' ? "\"***\"" : "***";
      copied = end;
    }
    i = end;
  }
  masked.append(value, copied, std::string::npos);
  return masked;
}

std::string makeChallenge(std::string& nonce) {
  if (nonce.size() != 2 * kNonceBytes) {
    uint8_t bytes[kNonceBytes];
    randomBytes(bytes, sizeof bytes);
    char hex[2 * kNonceBytes + 1];
    for (size_t i = 0; i < kNonceBytes; ++i) std::snprintf(hex + 2 * i, 3, "%02x", bytes[i]);
    nonce.assign(hex, 2 * kNonceBytes);
  }
  return std::string("Digest realm=\"") + kRealm + "\",nonce=\"" + nonce + "\"";
}

bool checkDigest(const std::string& nonce, const std::string& value, const char* method,
                 const PasswordLookup& lookup) {
  if (value.find("Digest") == std::string::npos) return false;  // Basic and the like: refused quietly
  DigestFields fields;
  if (!parseDigest(value, fields)) {
    logRemote(gParseErrorSite, LOG_ERR, "[E] Rtsp digest parse error: %s",
              escapeForLog(maskDigestResponse(value)).c_str());
    return false;
  }
  // Only a nonce this connection has issued counts: a digest computed over an
  // empty nonce must never pass.
  if (nonce.empty()) return false;
  const std::string password = lookup(fields.username);
  if (password.empty()) return false;
  // The realm and uri are used as the client sent them, and the client's
  // nonce field only has to be present: the stored nonce is what counts.
  const std::string ha1 = md5Hex(fields.username + ":" + fields.realm + ":" + password);
  const std::string ha2 = md5Hex(std::string(method) + ":" + fields.uri);
  const std::string expected = md5Hex(ha1 + ":" + nonce + ":" + ha2);
  return constantTimeEquals(fields.response, expected);
}
