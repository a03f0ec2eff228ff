#include "common/hex.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

TEST(Hex, EncodesEveryNibbleHighFirstInBothForms) {
  struct Row {
    const char* name;
    std::vector<uint8_t> in;
    const char* out;
  };
  const Row rows[] = {
      {"empty", {}, ""},
      {"zero keeps its leading digit", {0x00}, "00"},
      {"high nibble first", {0x0F, 0xF0}, "0ff0"},
      {"every digit", {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}, "0123456789abcdef"},
      {"top byte", {0xFF}, "ff"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(hexEncode(row.in.data(), row.in.size()), row.out);
    char buffer[20];
    std::memset(buffer, '#', sizeof buffer);
    const size_t length = std::strlen(row.out);
    ASSERT_TRUE(hexEncode(row.in.data(), row.in.size(), buffer, length));
    EXPECT_EQ(std::string(buffer, length), row.out);
    EXPECT_EQ(buffer[length], '#');  // not NUL-terminated, nothing past the end
  }
}

TEST(Hex, ShortBufferIsLeftUntouched) {
  const uint8_t in[] = {0xAB, 0xCD};
  char buffer[4] = {'#', '#', '#', '#'};
  EXPECT_FALSE(hexEncode(in, sizeof in, buffer, 3));
  EXPECT_EQ(std::string(buffer, 4), "####");
}

}  // namespace
