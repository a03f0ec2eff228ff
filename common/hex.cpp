#include "common/hex.h"

bool hexEncode(const uint8_t* src, size_t n, char* dst, size_t capacity) {
  if (capacity < hexEncodedSize(n)) return false;
  static const char kDigits[] = "0123456789abcdef";
  for (size_t i = 0; i < n; ++i) {
    dst[2 * i] = kDigits[src[i] >> 4];
    dst[2 * i + 1] = kDigits[src[i] & 0x0F];
  }
  return true;
}

std::string hexEncode(const uint8_t* src, size_t n) {
  std::string text(hexEncodedSize(n), '0');
  hexEncode(src, n, &text[0], text.size());
  return text;
}
