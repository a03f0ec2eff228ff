// Base64 with the standard alphabet and "=" padding (RFC 4648, section 4).
// Pure functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Encoded size of n input bytes: 4 * ((n + 2) / 3).
constexpr size_t b64EncodedSize(size_t n) { return 4 * ((n + 2) / 3); }

// Writes the encoding of src[0..n) into dst (not NUL-terminated) and stores the
// written length in outLen. When capacity is below b64EncodedSize(n), writes
// nothing and stores 0.
void b64encode(const uint8_t* src, size_t n, char* dst, size_t capacity, size_t& outLen);

// Returns the encoding of src[0..n).
std::string b64encode(const uint8_t* src, size_t n);

// Decodes the standard alphabet with its "=" padding (a length that is a
// multiple of 4, nothing else in the text) into dst. Returns false, with
// outLen 0, for any other text or when the result would exceed capacity.
bool b64decode(std::string_view text, uint8_t* dst, size_t capacity, size_t& outLen);
