#include "rtsp/leading_number.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Every row is what std::stoi made of the text, which the URL and Transport
// numbers went through before: clients' odd spellings keep their meaning.
TEST(ParseLeadingNumber, TableOfTexts) {
  struct Row {
    const char* name;
    std::string text;
    NumberStatus status;
    int32_t value;
  };
  const std::vector<Row> rows = {
      {"digits", "554", NumberStatus::Ok, 554},
      {"leading digits only", "554x", NumberStatus::Ok, 554},
      {"a blank ends the digits", "5 6", NumberStatus::Ok, 5},
      {"no hexadecimal", "0x10", NumberStatus::Ok, 0},
      {"leading zeros beyond ten digits", "000000000000000000001", NumberStatus::Ok, 1},
      {"every C blank first", " \t\n\v\f\r5", NumberStatus::Ok, 5},
      {"plus", "+5", NumberStatus::Ok, 5},
      {"minus", "-5", NumberStatus::Ok, -5},
      {"blank then sign", " +5", NumberStatus::Ok, 5},
      {"minus zero", "-0", NumberStatus::Ok, 0},
      {"largest", "2147483647", NumberStatus::Ok, 2147483647},
      {"smallest, after zeros", "-000000000002147483648", NumberStatus::Ok, -2147483647 - 1},
      {"NUL after digits", std::string("5\0" "6", 3), NumberStatus::Ok, 5},
      {"empty", "", NumberStatus::NoDigits, 0},
      {"blanks only", "  ", NumberStatus::NoDigits, 0},
      {"sign only", "-", NumberStatus::NoDigits, 0},
      {"sign then blank", "+ 5", NumberStatus::NoDigits, 0},
      {"two signs", "+-5", NumberStatus::NoDigits, 0},
      {"letter first", "x1", NumberStatus::NoDigits, 0},
      {"NUL first", std::string("\0" "5", 2), NumberStatus::NoDigits, 0},
      {"byte 0xA0 is no blank", "\xA0" "5", NumberStatus::NoDigits, 0},
      {"one past largest", "2147483648", NumberStatus::OutOfRange, 0},
      {"one below smallest", "-2147483649", NumberStatus::OutOfRange, 0},
      {"2^32 does not wrap to 0", "4294967296", NumberStatus::OutOfRange, 0},
      {"eleven digits, then letters", "99999999999x", NumberStatus::OutOfRange, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const LeadingNumber number = parseLeadingNumber(row.text);
    EXPECT_EQ(number.status, row.status);
    EXPECT_EQ(number.value, row.value);
  }
}

}  // namespace
