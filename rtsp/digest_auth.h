// Digest access authentication (RFC 2617, without quality of protection):
// the connection's challenge and the check of an Authorization value.
// Thread: the event-loop thread (checkDigest logs and asks the users list);
// parseDigest and maskDigestResponse are pure.
#pragma once

#include <functional>
#include <string>

// Password of a user name; empty when there is no such user (or no list).
using PasswordLookup = std::function<std::string(const std::string&)>;

// The parameters the check needs, as sent (no unquoting, no trimming).
struct DigestFields {
  std::string username;
  std::string realm;
  std::string nonce;
  std::string uri;
  std::string response;
};

// Takes username, realm, nonce, uri and response (in that order) out of an
// Authorization value: each is the text after key="  (searched from index 7,
// past "Digest ") up to the next double quote. Returns false at the first
// field that is missing or empty.
bool parseDigest(const std::string& value, DigestFields& fields);

// The value with the value of every auth-param named "response" (any case)
// replaced, for logs: the hash would allow an offline guess of the password.
// The params are read as loosely as a client may write them: blanks around
// "=", quoted or bare values, commas and backslash-escaped quotes inside
// quotes. The whole value up to the comma that ends its param becomes "***"
// (with its quotes when it began with one). Other text is kept as it is: escape
// the result before logging it.
std::string maskDigestResponse(const std::string& value);

// Makes the connection's nonce (32 lower-case hexadecimal characters from the
// kernel's random source) unless it already has one, and returns the
// WWW-Authenticate value. Throws std::runtime_error when no random bytes can
// be had.
std::string makeChallenge(std::string& nonce);

// True when `value` carries the right digest response for `method`, the
// connection's `nonce` and the user's password. A connection that has issued
// no nonce yet accepts nothing. The response is compared in constant time.
bool checkDigest(const std::string& nonce, const std::string& value, const char* method,
                 const PasswordLookup& lookup);
