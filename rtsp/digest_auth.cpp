#include "rtsp/digest_auth.h"

#include <nettle/memops.h>
#include <syslog.h>

#include <cstdint>

#include "common/hex.h"
#include "rtsp/md5.h"
#include "rtsp/random_source.h"
#include "rtsp/rtsp_constants.h"
#include "core/log_limit.h"

namespace {
constexpr char kRealm[] = "Orvanta IP camera device";
LogSite gParseErrorSite;

bool constantTimeEquals(const std::string& a, const std::string& b) {
  // The length of a hex digest is no secret.
  return a.size() == b.size() && memeql_sec(a.data(), b.data(), a.size()) != 0;
}
}  // namespace

std::string makeChallenge(std::string& nonce) {
  if (nonce.size() != 2 * kNonceBytes) {
    uint8_t bytes[kNonceBytes];
    randomBytes(bytes, sizeof bytes);
    nonce = hexEncode(bytes, sizeof bytes);
  }
  return std::string("Digest realm=\"") + kRealm + "\",nonce=\"" + nonce + "\"";
}

DigestResult verifyDigest(const std::string& nonce, const std::string& value, const char* method,
                          const PasswordLookup& lookup, std::string* user) {
  // Basic and the like: refused quietly.
  if (value.find("Digest") == std::string::npos) return DigestResult::NotEvaluated;
  DigestFields fields;
  if (!parseDigest(value, fields)) {
    logRemote(gParseErrorSite, LOG_ERR, "[E] Rtsp digest parse error: %s",
              escapeForLog(maskDigestResponse(value)).c_str());
    return DigestResult::NotEvaluated;
  }
  if (user != nullptr) *user = fields.username;
  // Only a nonce this connection has issued counts: a digest computed over an
  // empty nonce must never pass.
  if (nonce.empty()) return DigestResult::NotEvaluated;
  const std::string password = lookup(fields.username);
  if (password.empty()) return DigestResult::UnknownUser;
  // The realm and uri are used as the client sent them, and the client's
  // nonce field only has to be present: the stored nonce is what counts.
  const std::string ha1 = md5Hex(fields.username + ":" + fields.realm + ":" + password);
  const std::string ha2 = md5Hex(std::string(method) + ":" + fields.uri);
  const std::string expected = md5Hex(ha1 + ":" + nonce + ":" + ha2);
  return constantTimeEquals(fields.response, expected) ? DigestResult::Accepted : DigestResult::WrongResponse;
}
