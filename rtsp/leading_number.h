// The decimal number at the start of a text, read the way std::stoi reads it
// (the C library's strtol, base 10, in the "C" locale): leading white space
// (space, \t, \n, \v, \f, \r), one optional "+" or "-", then the digits up to
// the first other byte; a NUL ends the text as it ends a C string. The URL and
// Transport grammars have always converted their numbers this way, and
// clients' odd spellings (" +554", "-1") must keep meaning what they meant.
// Pure; any thread.
#pragma once

#include <cstdint>
#include <string_view>

// The range of the conversion (a signed 32-bit int); a number beyond it fails.
// It also bounds the digit loop: at most ten significant digits are read
// before a number is known to be out of range (leading zeros count for nothing).
constexpr uint32_t kMaxLeadingNumber = 2147483647u;        // INT32_MAX
constexpr uint32_t kMaxLeadingNumberNegated = 2147483648u;  // -INT32_MIN

enum class NumberStatus : uint32_t {
  Ok = 0,
  NoDigits = 1,    // nothing but blanks and a sign before the first other byte (std::invalid_argument before)
  OutOfRange = 2,  // beyond the range above (std::out_of_range before)
};

struct LeadingNumber {
  NumberStatus status = NumberStatus::NoDigits;
  int32_t value = 0;  // 0 unless Ok
};

LeadingNumber parseLeadingNumber(std::string_view text);
