// The digit loop of the URL and Transport numbers against the conversion it
// replaced: std::stoi must make the same of every text (the same number, or
// the same failure), NUL bytes, blanks, signs and overflows included.
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>

#include "rtsp/leading_number.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const LeadingNumber number = parseLeadingNumber(std::string_view(text));
  NumberStatus expected = NumberStatus::Ok;
  int value = 0;
  try {
    value = std::stoi(text);
  } catch (const std::invalid_argument&) {
    expected = NumberStatus::NoDigits;
  } catch (const std::out_of_range&) {
    expected = NumberStatus::OutOfRange;
  }
  if (number.status != expected || number.value != value) std::abort();
  return 0;
}
