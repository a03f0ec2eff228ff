#include "rtp/track_state.h"

#include <gtest/gtest.h>

#include <vector>

#include "rtp_test_support.h"

namespace {

// A 14-byte RTP packet whose byte 12 (NAL header or FU indicator) and byte 13 are given.
Bytes videoPacket(uint8_t byte12, uint8_t byte13) {
  return {0x80, 0xE0, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0xCA, byte12, byte13};
}

// Whether `track` forwards `packet`, handed over as a batch of its own.
bool forwards(TrackState& track, const Bytes& packet) {
  const RtpPacketRef ref = {packet.data(), static_cast<unsigned int>(packet.size())};
  return track.nextForwarded({&ref, 1}, 0) == 0;
}

TEST(TrackState, StampsItsSsrcBigEndian) {
  TrackState track(0xA1B2C3D4);
  const Bytes packet = videoPacket(0x41, 0x00);
  Bytes header(12);
  track.copyHeader(packet.data(), header.data());
  EXPECT_EQ(header, (Bytes{0x80, 0xE0, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0xA1, 0xB2, 0xC3, 0xD4}));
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
    EXPECT_EQ(forwards(track, videoPacket(row.byte12, row.byte13)), row.starts);
    EXPECT_EQ(track.hasKeyFrame(), row.starts);
  }
}

TEST(TrackState, ResetWaitsForTheNextSps) {
  TrackState track(1);
  const Bytes sps = videoPacket(0x67, 0x42);
  const Bytes slice = videoPacket(0x41, 0x9A);
  EXPECT_TRUE(forwards(track, sps));
  EXPECT_TRUE(forwards(track, slice));
  EXPECT_TRUE(track.hasKeyFrame());
  track.resetKeyFrame();
  EXPECT_FALSE(forwards(track, slice));
  EXPECT_FALSE(track.hasKeyFrame());
  EXPECT_TRUE(forwards(track, sps));
  EXPECT_TRUE(track.hasKeyFrame());
}

// Audio goes out once the client's video has started: at the live stream's
// SPS, or at the channel's last key frame sent whole at the client's start,
// while the live video waits for its next SPS. A key frame cut by a dropped
// write, or a drop afterwards, sends the audio back to waiting with the video.
TEST(TrackState, AudioStartsWithTheVideo) {
  enum Step { LiveSps, KeyFrameSent, Dropped };
  struct Row {
    const char* name;
    std::vector<Step> steps;
    bool audio;
    bool video;
  };
  const Row rows[] = {
      {"NothingYet", {}, false, false},
      {"LiveSps", {LiveSps}, true, true},
      {"KeyFrameReplayedWhole", {LiveSps, KeyFrameSent}, true, false},
      {"ReplayedThenLiveSps", {LiveSps, KeyFrameSent, LiveSps}, true, true},
      {"ReplayCutByADrop", {LiveSps, Dropped, KeyFrameSent}, false, false},
      {"DropAfterTheReplay", {LiveSps, KeyFrameSent, Dropped}, false, false},
  };
  const Bytes sps = videoPacket(0x67, 0x42);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TrackState track(1);
    for (const Step step : row.steps) {
      switch (step) {
        case LiveSps:
          EXPECT_TRUE(forwards(track, sps));
          break;
        case KeyFrameSent:
          track.continueAtNextSps();
          break;
        case Dropped:
          track.resetKeyFrame();
          break;
      }
    }
    EXPECT_EQ(track.videoStarted(), row.audio);
    EXPECT_EQ(track.hasKeyFrame(), row.video);
  }
}

Bytes numbered(Bytes packet, uint16_t sequence) {
  packet[2] = static_cast<uint8_t>(sequence >> 8);
  packet[3] = static_cast<uint8_t>(sequence & 0xFF);
  return packet;
}

// The sequence number `track` sends `packet` with.
uint16_t sequenceSent(TrackState& track, const Bytes& packet) {
  unsigned char header[12];
  track.copyHeader(packet.data(), header);
  return static_cast<uint16_t>(header[2] << 8 | header[3]);
}

// After the cached key frame (numbered up to 499 for this client), the live
// stream is held back until its next SPS, which the client gets as 500; the
// numbering then follows the channel's, modulo 65536, also after a dropped
// write sent the client back to waiting for an SPS.
TEST(TrackState, NumbersTheLiveStreamOnFromTheCachedKeyFrame) {
  TrackState track(7);
  const Bytes live[] = {numbered(videoPacket(0x41, 0), 65533), numbered(videoPacket(0x67, 0), 65534),
                        numbered(videoPacket(0x68, 0), 65535), numbered(videoPacket(0x65, 0), 0)};
  const RtpPacketRef refs[] = {{live[0].data(), 14}, {live[1].data(), 14}, {live[2].data(), 14}, {live[3].data(), 14}};

  EXPECT_EQ(sequenceSent(track, numbered(videoPacket(0x65, 0), 499)), 499);  // the key frame's own numbers
  track.continueAtNextSps();
  EXPECT_FALSE(track.hasKeyFrame());
  ASSERT_EQ(track.nextForwarded({refs, 4}, 0), 1u);
  EXPECT_EQ(sequenceSent(track, live[1]), 500);
  EXPECT_EQ(sequenceSent(track, live[2]), 501);
  EXPECT_EQ(sequenceSent(track, live[3]), 502);

  track.resetKeyFrame();
  const Bytes later = numbered(videoPacket(0x67, 0), 20);
  const RtpPacketRef laterRef[] = {{later.data(), 14}};
  ASSERT_EQ(track.nextForwarded({laterRef, 1}, 0), 0u);
  EXPECT_EQ(sequenceSent(track, later), 522);  // the offset stays: the dropped packets show as lost
}

// A connection's next transport (after PAUSE, a new SETUP, or a PLAY of
// another channel) numbers on from the last packet its previous one sent,
// whatever the counter of the channel it plays now stands at.
TEST(TrackState, NextTransportNumbersOnFromTheLastPacketSent) {
  struct Row {
    const char* name;
    int lastSent;  // channel number of the previous transport's last packet; -1: it sent none
    uint16_t channelNow;
    uint16_t expected;
  };
  const Row rows[] = {
      // Regression: channel 1 sent up to 163, channel 2's counter stood at
      // 20, and the client got 20 next: channel 1's offset on channel 2's counter.
      {"OtherChannelBehind", 163, 20, 164},
      {"SameChannelAhead", 163, 400, 164},
      {"Wraps", 65535, 7, 0},
      {"NothingSentYet", -1, 300, 300},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TrackState track(7);  // the client's, across its transports
    if (row.lastSent >= 0) sequenceSent(track, numbered(videoPacket(0x41, 0), static_cast<uint16_t>(row.lastSent)));
    track.startTransport();  // the next transport takes over
    EXPECT_EQ(sequenceSent(track, numbered(videoPacket(0x67, 0), row.channelNow)), row.expected);
    EXPECT_EQ(sequenceSent(track, numbered(videoPacket(0x41, 0), static_cast<uint16_t>(row.channelNow + 1))),
              static_cast<uint16_t>(row.expected + 1));
    // A third transport after one that sent nothing numbers on unchanged.
    track.startTransport();
    track.startTransport();
    EXPECT_EQ(sequenceSent(track, numbered(videoPacket(0x67, 0), 9)), static_cast<uint16_t>(row.expected + 2));
  }
}

}  // namespace
