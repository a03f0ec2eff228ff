#include "common/base64.h"

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
}

void b64encode(const uint8_t* src, size_t n, char* dst, size_t capacity, size_t& outLen) {
  outLen = 0;
  const size_t need = b64EncodedSize(n);
  if (capacity < need) return;
  size_t o = 0;
  size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    const uint32_t v = (uint32_t{src[i]} << 16) | (uint32_t{src[i + 1]} << 8) | src[i + 2];
    dst[o++] = kAlphabet[(v >> 18) & 0x3F];
    dst[o++] = kAlphabet[(v >> 12) & 0x3F];
    dst[o++] = kAlphabet[(v >> 6) & 0x3F];
    dst[o++] = kAlphabet[v & 0x3F];
  }
  const size_t rest = n - i;
  if (rest > 0) {
    uint32_t v = uint32_t{src[i]} << 16;
    if (rest == 2) v |= uint32_t{src[i + 1]} << 8;
    dst[o++] = kAlphabet[(v >> 18) & 0x3F];
    dst[o++] = kAlphabet[(v >> 12) & 0x3F];
    dst[o++] = rest == 2 ? kAlphabet[(v >> 6) & 0x3F] : '=';
    dst[o++] = '=';
  }
  outLen = o;
}

std::string b64encode(const uint8_t* src, size_t n) {
  std::string out(b64EncodedSize(n), '\0');
  size_t len = 0;
  b64encode(src, n, out.empty() ? nullptr : &out[0], out.size(), len);
  out.resize(len);
  return out;
}
