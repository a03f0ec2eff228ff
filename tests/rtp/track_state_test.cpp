#include "rtp/track_state.h"

#include <gtest/gtest.h>

#include "rtp_test_support.h"

namespace {

// A 14-byte RTP packet whose byte 12 (NAL header or FU indicator) and byte 13 are given.
Bytes videoPacket(uint8_t byte12, uint8_t byte13) {
  return {0x80, 0xE0, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0xCA, byte12, byte13};
}

TEST(TrackState, StampsItsSsrcBigEndian) {
  TrackState track(0xA1B2C3D4);
  Bytes packet = videoPacket(0x41, 0x00);
  track.stampSsrc(packet.data());
  EXPECT_EQ(packet, (Bytes{0x80, 0xE0, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0xA1, 0xB2, 0xC3, 0xD4, 0x41, 0x00}));
}

TEST(TrackState, KeyFrameStartsAtASingleSpsPacket) {
  struct Row {
    const char* name;
    uint8_t byte12;
    uint8_t byte13;
    bool starts;
  };
  const Row rows[] = {
      {"Sps", 0x67, 0x42, true},
      {"SpsNri0", 0x07, 0x42, true},
      {"Pps", 0x68, 0xCE, false},
      {"Idr", 0x65, 0x88, false},
      {"FuAOfAnSps", 0x7C, 0x87, false},  // only single NAL unit packets count
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TrackState track(0x11223344);
    Bytes packet = videoPacket(row.byte12, row.byte13);
    track.prepareVideo(packet.data());
    EXPECT_EQ(track.hasKeyFrame(), row.starts);
    EXPECT_EQ(packet[8], 0x11);  // stamped either way
  }
}

TEST(TrackState, ResetWaitsForTheNextSps) {
  TrackState track(1);
  Bytes sps = videoPacket(0x67, 0x42);
  Bytes slice = videoPacket(0x41, 0x9A);
  track.prepareVideo(sps.data());
  track.prepareVideo(slice.data());
  EXPECT_TRUE(track.hasKeyFrame());
  track.resetKeyFrame();
  track.prepareVideo(slice.data());
  EXPECT_FALSE(track.hasKeyFrame());
  track.prepareVideo(sps.data());
  EXPECT_TRUE(track.hasKeyFrame());
}

}  // namespace
