// The Authorization request value of Digest access authentication (RFC 2617,
// without quality of protection): the fields the check needs, and the form of
// the value that may be logged. Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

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
bool parseDigest(std::string_view value, DigestFields& fields);

// The value with the value of every auth-param named "response" (any case)
// replaced, for logs: the hash would allow an offline guess of the password.
// The params are read as loosely as a client may write them: blanks around
// "=", quoted or bare values, commas and backslash-escaped quotes inside
// quotes. The whole value up to the comma that ends its param becomes "***"
// (with its quotes when it began with one). Other text is kept as it is: escape
// the result before logging it.
std::string maskDigestResponse(std::string_view value);
