// MD5 message digest (RFC 1321), for Digest access authentication only.
// Pure; any thread.
#pragma once

#include <string>

// MD5 of the text's bytes as 32 lower-case hexadecimal characters.
std::string md5Hex(const std::string& text);
