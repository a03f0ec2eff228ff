/*
 * Tests the interleaved frame header: a '$', a channel byte, and a 16-bit big-endian payload
 * length. parseInterleavedFrame reports NotAFrame when the first byte is not '$', Incomplete until
 * the header and the whole payload are present, and Complete otherwise, ignoring bytes past the
 * payload. writeInterleavedHeader writes the same four bytes.
 */
#include "rtsp/interleaved_frame.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct FrameRow {
  const char* name;
  std::string bytes;
  FrameStatus status;
  uint8_t channel;
  uint16_t payloadLength;
};

TEST(ParseInterleavedFrame, TableOfFrames) {
  const std::vector<FrameRow> rows = {
      {"empty", "", FrameStatus::NotAFrame, 0, 0},
      {"request text", "GET_PARAMETER", FrameStatus::NotAFrame, 0, 0},
      {"magic only", "$", FrameStatus::Incomplete, 0, 0},
      {"header cut after the length's first byte", std::string("$\x01\x00", 3), FrameStatus::Incomplete, 0, 0},
      //           "$"  channel 1  length 4   payload
      {"whole", std::string("$" "\x01" "\x00\x04" "abcd", 8), FrameStatus::Complete, 1, 4},
      {"payload cut short", std::string("$" "\x01" "\x00\x04" "abc", 7), FrameStatus::Incomplete, 1, 4},
      {"next frame behind", std::string("$" "\x03" "\x00\x01" "a" "$", 6), FrameStatus::Complete, 3, 1},
      {"empty payload", std::string("$" "\xff" "\x00\x00", 4), FrameStatus::Complete, 255, 0},
      // The length is big-endian: 0x0102 = 258, not 0x0201.
      {"big-endian length", std::string("$" "\x00" "\x01\x02", 4) + std::string(258, 'x'), FrameStatus::Complete, 0,
       258},
      {"largest length cut short", std::string("$" "\x00" "\xff\xff", 4) + std::string(65534, 'x'),
       FrameStatus::Incomplete, 0, 65535},
  };
  // Channel and length stay zero until all four header bytes are present: the three-byte row
  // carries channel 1, yet it expects 0.
  for (const FrameRow& row : rows) {
    SCOPED_TRACE(row.name);
    const InterleavedFrame frame =
        parseInterleavedFrame(reinterpret_cast<const uint8_t*>(row.bytes.data()), row.bytes.size());
    EXPECT_EQ(frame.status, row.status);
    EXPECT_EQ(frame.channel, row.channel);
    EXPECT_EQ(frame.payloadLength, row.payloadLength);
  }
}

TEST(WriteInterleavedHeader, MagicChannelAndBigEndianLength) {
  // The fifth byte, 0x5a, must survive, showing that the writer touches only
  // kInterleavedHeaderSize bytes.
  uint8_t header[kInterleavedHeaderSize + 1] = {0, 0, 0, 0, 0x5a};
  writeInterleavedHeader(header, 2, 0x0102);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(header), sizeof header), std::string("$\x02\x01\x02\x5a", 5));
}

}  // namespace
