#include "common/byte_order.h"

#include <gtest/gtest.h>

TEST(ByteOrder, BigAndLittleEndianAtUnalignedOffsets) {
  uint8_t buf[11] = {};
  writeBe16(buf + 1, 0x1234);
  writeBe32(buf + 3, 0x89ABCDEF);
  const uint8_t be[] = {0x00, 0x12, 0x34, 0x89, 0xAB, 0xCD, 0xEF};
  EXPECT_EQ(0, memcmp(buf, be, sizeof be));
  EXPECT_EQ(readBe16(buf + 1), 0x1234);
  EXPECT_EQ(readBe32(buf + 3), 0x89ABCDEFu);

  writeBe64(buf + 1, 0x0102030405060708ull);
  EXPECT_EQ(buf[1], 0x01);
  EXPECT_EQ(buf[8], 0x08);
  EXPECT_EQ(readBe64(buf + 1), 0x0102030405060708ull);

  writeLe32(buf + 1, 0x10230419);
  const uint8_t le[] = {0x19, 0x04, 0x23, 0x10};
  EXPECT_EQ(0, memcmp(buf + 1, le, sizeof le));
  EXPECT_EQ(readLe32(buf + 1), 0x10230419u);
  writeLe16(buf + 5, 0xBEEF);
  EXPECT_EQ(buf[5], 0xEF);
  EXPECT_EQ(readLe16(buf + 5), 0xBEEF);
  writeLe64(buf + 1, 0x8877665544332211ull);
  EXPECT_EQ(buf[1], 0x11);
  EXPECT_EQ(readLe64(buf + 1), 0x8877665544332211ull);
}
