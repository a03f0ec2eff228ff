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

namespace {
// The 6-bit value of an alphabet character, or -1.
int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}
}  // namespace

bool b64decode(std::string_view text, uint8_t* dst, size_t capacity, size_t& outLen) {
  outLen = 0;
  if (text.size() % 4 != 0) return false;
  size_t padding = 0;
  if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
  const size_t decoded = text.size() / 4 * 3 - padding;
  if (decoded > capacity) return false;
  size_t o = 0;
  for (size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    uint32_t v = 0;
    for (size_t k = 0; k < 4; ++k) {
      const bool pad = last && k >= 4 - padding;
      const int bits = pad ? 0 : sextet(text[i + k]);
      if (bits < 0) return false;
      v = v << 6 | static_cast<uint32_t>(bits);
    }
    const size_t bytes = last ? 3 - padding : 3;
    for (size_t k = 0; k < bytes; ++k) dst[o++] = static_cast<uint8_t>(v >> (16 - 8 * k));
  }
  outLen = o;
  return true;
}
