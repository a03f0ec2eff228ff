#include "common/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace {
const uint8_t* bytes(const char* s) { return reinterpret_cast<const uint8_t*>(s); }

struct Vector {
  const char* in;
  const char* out;
};

// RFC 4648, section 10.
const Vector kRfc4648[] = {
    {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
};

TEST(Base64, Rfc4648VectorsBothForms) {
  for (const auto& v : kRfc4648) {
    const size_t n = std::char_traits<char>::length(v.in);
    EXPECT_EQ(b64encode(bytes(v.in), n), v.out) << v.in;
    char buf[16];
    size_t len = 99;
    b64encode(bytes(v.in), n, buf, sizeof buf, len);
    EXPECT_EQ(std::string(buf, len), v.out) << v.in;
  }
}

TEST(Base64, DecodesWhatItEncodes) {
  for (const auto& v : kRfc4648) {
    uint8_t out[8];
    size_t len = 99;
    ASSERT_TRUE(b64decode(v.out, out, sizeof out, len)) << v.out;
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), len), v.in);
  }
  uint8_t binary[3];
  size_t len = 0;
  ASSERT_TRUE(b64decode("+/+/", binary, sizeof binary, len));
  EXPECT_EQ(len, 3u);
  EXPECT_EQ(binary[0], 0xFB);
  EXPECT_EQ(binary[2], 0xBF);
}

TEST(Base64, DecodeRefusesWhatIsNotPaddedBase64OrDoesNotFit) {
  const char* const refused[] = {"Zg", "Zg=", "Zm9v Yg==", "Zg==Zg==", "Z=g=", "Zm9-", "====", "Zm\r9v"};
  for (const char* text : refused) {
    uint8_t out[16];
    size_t len = 99;
    EXPECT_FALSE(b64decode(text, out, sizeof out, len)) << text;
    EXPECT_EQ(len, 0u) << text;
  }
  uint8_t small[5];
  size_t len = 99;
  EXPECT_FALSE(b64decode("Zm9vYmFy", small, sizeof small, len));  // 6 bytes
  EXPECT_TRUE(b64decode("Zm9vYmE=", small, sizeof small, len));   // exactly 5
  EXPECT_EQ(len, 5u);
}

TEST(Base64, AlphabetEndsAndBinary) {
  const uint8_t high[] = {0xFB, 0xFF, 0xBF};  // 111110 111111 111110 111111
  EXPECT_EQ(b64encode(high, 3), "+/+/");
  const uint8_t sps[] = {0x67, 0x42, 0xC0, 0x1F, 0x00};
  EXPECT_EQ(b64encode(sps, 5), "Z0LAHwA=");
}

TEST(Base64, CapacityBelowEncodedSizeWritesNothing) {
  char buf[8] = {'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x'};
  size_t len = 99;
  b64encode(bytes("fooba"), 5, buf, 7, len);  // needs 8
  EXPECT_EQ(len, 0u);
  EXPECT_EQ(std::string(buf, 8), "xxxxxxxx");
  b64encode(bytes("fooba"), 5, buf, 8, len);  // exact fit, no NUL written
  EXPECT_EQ(std::string(buf, len), "Zm9vYmE=");
}
}  // namespace
