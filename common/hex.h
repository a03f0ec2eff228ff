// Lower-case hexadecimal text of bytes, two characters per byte, high nibble
// first. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Encoded size of n input bytes.
constexpr size_t hexEncodedSize(size_t n) { return 2 * n; }

// Writes the encoding of src[0..n) into dst (not NUL-terminated) and nowhere
// else, so that a secret's text can be wiped where the caller keeps it. When
// capacity is below hexEncodedSize(n), writes nothing and returns false.
bool hexEncode(const uint8_t* src, size_t n, char* dst, size_t capacity);

// Returns the encoding of src[0..n).
std::string hexEncode(const uint8_t* src, size_t n);
