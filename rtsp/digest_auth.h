// Digest access authentication (RFC 2617, without quality of protection):
// the connection's challenge and the check of an Authorization value.
// Thread: the event-loop thread (verifyDigest logs and asks the users list).
// The grammar of the Authorization value is in rtsp/authorization_header.h.
#pragma once

#include <functional>
#include <string>

#include "rtsp/authorization_header.h"

// Password of a user name; empty when there is no such user (or no list).
using PasswordLookup = std::function<std::string(const std::string&)>;

// Makes the connection's nonce (32 lower-case hexadecimal characters from the
// kernel's random source) unless it already has one, and returns the
// WWW-Authenticate value. Throws std::runtime_error when no random bytes can
// be had.
std::string makeChallenge(std::string& nonce);

// What the check of one Authorization value found.
enum class DigestResult {
  NotEvaluated,   // not a Digest, a parse error, or no nonce issued yet: no password was tried
  UnknownUser,    // the look-up found no password
  WrongResponse,  // a password was tried and did not match
  Accepted,
};

// Checks that `value` carries the right digest response for `method`, the
// connection's `nonce` and the user's password; `user` (may be null) gets the
// user name sent. A connection that has issued no nonce yet evaluates
// nothing: a client's first request may carry the credentials of an earlier
// connection. The response is compared in constant time.
DigestResult verifyDigest(const std::string& nonce, const std::string& value, const char* method,
                          const PasswordLookup& lookup, std::string* user = nullptr);

