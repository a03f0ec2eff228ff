/*
 * Skips blanks, takes one optional sign, then adds digits one at a time, checking each against the
 * sign's limit before adding it so the 32-bit magnitude never overflows. The first byte that is
 * not a digit ends the number.
 */
#include "rtsp/leading_number.h"

#include <cstddef>

namespace {
// isspace() of the "C" locale; the service never sets another one.
bool isCSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
}  // namespace

LeadingNumber parseLeadingNumber(std::string_view text) {
  LeadingNumber result;
  size_t i = 0;
  while (i < text.size() && isCSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  const uint32_t limit = negative ? kMaxLeadingNumberNegated : kMaxLeadingNumber;
  const size_t firstDigit = i;
  uint32_t magnitude = 0;
  for (; i < text.size() && isDigit(text[i]); ++i) {
    const uint32_t digit = static_cast<uint32_t>(text[i] - '0');
    // magnitude * 10 + digit > limit, without overflowing 32 bits.
    if (magnitude > (limit - digit) / 10) {
      result.status = NumberStatus::OutOfRange;
      return result;
    }
    magnitude = magnitude * 10 + digit;
  }
  // Blanks and a sign with no digit after them keep the default NoDigits status and value 0.
  if (i == firstDigit) return result;
  result.status = NumberStatus::Ok;
  // Negated in 64 bits so that a magnitude of 2147483648 becomes INT32_MIN without overflow.
  result.value = negative ? static_cast<int32_t>(-static_cast<int64_t>(magnitude)) : static_cast<int32_t>(magnitude);
  return result;
}
