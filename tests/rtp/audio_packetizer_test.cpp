#include "rtp/audio_packetizers.h"

#include <gtest/gtest.h>

#include "rtp/g711.h"
#include "rtp_test_support.h"

namespace {

// Decoders written from the tables of ITU-T G.711, independent of the codec's
// segment arithmetic: each segment has a first decision value and a step; a
// code's reconstruction value lies in the middle of its step.

// A-law, 13-bit magnitude scale (0..4096). On the wire the even bits are
// inverted (XOR 0x55); bit 7 set means positive.
int16_t referenceAlaw(uint8_t code) {
  const uint8_t value = code ^ 0x55;
  const int segment = (value >> 4) & 7;
  const int interval = value & 0x0F;
  static const int kStart[8] = {0, 32, 64, 128, 256, 512, 1024, 2048};
  static const int kStep[8] = {2, 2, 4, 8, 16, 32, 64, 128};
  const int magnitude = kStart[segment] + kStep[segment] * interval + kStep[segment] / 2;
  return static_cast<int16_t>((value & 0x80 ? magnitude : -magnitude) * 8);  // 13 to 16 bits
}

// µ-law, 14-bit magnitude scale (0..8158). On the wire all bits are inverted;
// bit 7 set means positive. Segment 0 starts with a one-wide interval at 0.
int16_t referenceUlaw(uint8_t code) {
  const uint8_t value = static_cast<uint8_t>(~code);
  const int segment = (value >> 4) & 7;
  const int interval = value & 0x0F;
  static const int kEnd[8] = {31, 95, 223, 479, 991, 2015, 4063, 8159};
  const int step = 2 << segment;
  const int start = segment == 0 ? -1 : kEnd[segment - 1];
  const int magnitude = start + step * interval + step / 2;
  return static_cast<int16_t>((code & 0x80 ? magnitude : -magnitude) * 4);  // 14 to 16 bits
}

TEST(G711, EncodesReferenceValues) {
  struct Row {
    int16_t sample;
    uint8_t alaw;
    uint8_t ulaw;
  };
  const Row rows[] = {
      {0, 0xD5, 0xFF},     {-1, 0x55, 0x7E},     {100, 0xD3, 0xF2},
      {-100, 0x53, 0x72},  {32767, 0xAA, 0x80},  {-32768, 0x2A, 0x00},
      // On a decision value: negative A-law magnitudes are one's complement.
      {16, 0xD4, 0xFD},    {-16, 0x55, 0x7D},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.sample);
    EXPECT_EQ(linearToAlaw(row.sample), row.alaw);
    EXPECT_EQ(linearToUlaw(row.sample), row.ulaw);
  }
}

TEST(G711, EveryCodeSurvivesDecodeAndEncode) {
  for (int code = 0; code < 256; ++code) {
    SCOPED_TRACE(code);
    const uint8_t byte = static_cast<uint8_t>(code);
    EXPECT_EQ(linearToAlaw(referenceAlaw(byte)), code);
    // µ-law's negative zero (0x7F) decodes to 0, which is encoded as positive zero.
    EXPECT_EQ(linearToUlaw(referenceUlaw(byte)), code == 0x7F ? 0xFF : code);
    // The codec's own decoders (talk-back) give the tables' values.
    EXPECT_EQ(alawToLinear(byte), referenceAlaw(byte));
    EXPECT_EQ(ulawToLinear(byte), referenceUlaw(byte));
  }
}

TEST(G711, DecoderTablesMatchKnownPoints) {
  // Guards the test's own decoders: the loudest codes and the smallest steps.
  EXPECT_EQ(referenceAlaw(0xD5), 8);
  EXPECT_EQ(referenceAlaw(0xAA), 32256);
  EXPECT_EQ(referenceAlaw(0x2A), -32256);
  EXPECT_EQ(referenceUlaw(0xFF), 0);
  EXPECT_EQ(referenceUlaw(0x80), 32124);
  EXPECT_EQ(referenceUlaw(0x00), -32124);
}

Bytes littleEndianFrame(unsigned bytes) {
  Bytes frame(bytes);
  for (unsigned i = 0; i < bytes; ++i) frame[i] = static_cast<uint8_t>(i);
  return frame;
}

TEST(AudioRTP, OneFrameGivesOnePacketOfTheExpectedSize) {
  struct Row {
    const char* name;
    unsigned frameBytes;
    unsigned pcm16;
    unsigned g711;
  };
  const Row rows[] = {{"16kHzFrame", 640, 652, 332}, {"8kHzFrame", 320, 332, 172}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const Bytes frame = littleEndianFrame(row.frameBytes);
    PCM16RTP pcm(16000);
    G711ARTP alaw(16000);
    G711URTP ulaw(16000);
    PacketRecorder pcmOut, alawOut, ulawOut;
    pcm.setSendCallback(pcmOut.callback());
    alaw.setSendCallback(alawOut.callback());
    ulaw.setSendCallback(ulawOut.callback());
    EXPECT_EQ(pcm.sendFrame(frame.data(), row.frameBytes, 0), MediaStatus::Ok);
    EXPECT_EQ(alaw.sendFrame(frame.data(), row.frameBytes, 0), MediaStatus::Ok);
    EXPECT_EQ(ulaw.sendFrame(frame.data(), row.frameBytes, 0), MediaStatus::Ok);
    ASSERT_EQ(pcmOut.packets.size(), 1u);
    ASSERT_EQ(alawOut.packets.size(), 1u);
    ASSERT_EQ(ulawOut.packets.size(), 1u);
    EXPECT_EQ(pcmOut.packets[0].size(), row.pcm16);
    EXPECT_EQ(alawOut.packets[0].size(), row.g711);
    EXPECT_EQ(ulawOut.packets[0].size(), row.g711);
  }
}

TEST(AudioRTP, WritesHeadersAndPayloads) {
  // Samples 0x1234, -100, 0 in host (little-endian) order.
  const Bytes frame = {0x34, 0x12, 0x9C, 0xFF, 0x00, 0x00};
  struct Row {
    const char* name;
    RTP* packetizer;
    Bytes expected;
  };
  PCM16RTP pcm(8000);
  G711ARTP alaw(8000);
  G711URTP ulaw(8000);
  const Row rows[] = {
      {"L16BigEndian", &pcm,
       {0x80, 0x61,              // PT 97, no marker
        0x00, 0x00,              // the first audio packet carries sequence 0
        0x00, 0x00, 0x1F, 0x40,  // 1 s at 8000 Hz
        0x00, 0x00, 0x01, 0xCA,  // SSRC placeholder
        0x12, 0x34, 0xFF, 0x9C, 0x00, 0x00}},
      {"PCMA", &alaw, {0x80, 0x08, 0x00, 0x00, 0x00, 0x00, 0x1F, 0x40, 0x00, 0x00, 0x01, 0xCA,
                       0x87,    // 0x1234 >> 3 = 582: segment 5, interval 2, ^ 0xD5
                       0x53, 0xD5}},
      {"PCMU", &ulaw, {0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1F, 0x40, 0x00, 0x00, 0x01, 0xCA,
                       0xAD,    // (0x1234 >> 2) + 33 = 1198: segment 5, interval 2, ^ 0xFF
                       0x72, 0xFF}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    PacketRecorder recorder;
    row.packetizer->setSendCallback(recorder.callback());
    ASSERT_EQ(row.packetizer->sendFrame(frame.data(), static_cast<unsigned>(frame.size()), 1000000), MediaStatus::Ok);
    ASSERT_EQ(row.packetizer->sendFrame(frame.data(), static_cast<unsigned>(frame.size()), 1000000), MediaStatus::Ok);
    ASSERT_EQ(recorder.packets.size(), 2u);
    EXPECT_EQ(recorder.packets[0], row.expected);
    EXPECT_EQ(recorder.packets[1][3], 0x01);  // then sequence 1
  }
}

TEST(AudioRTP, RejectsFramesBeyondThePacketBuffer) {
  struct Row {
    const char* name;
    bool g711;
    unsigned frameBytes;
    MediaStatus expected;
    unsigned packetBytes;
  };
  const Row rows[] = {
      {"L16Largest", false, 1488, MediaStatus::Ok, 1500},
      {"L16TooLarge", false, 1490, MediaStatus::EmptyUnit, 0},
      {"L16OddTailDropped", false, 5, MediaStatus::Ok, 16},
      {"G711Largest", true, 2976, MediaStatus::Ok, 1500},
      {"G711TooLarge", true, 2978, MediaStatus::EmptyUnit, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const Bytes frame = littleEndianFrame(row.frameBytes);
    PCM16RTP pcm(16000);
    G711URTP ulaw(16000);
    RTP& packetizer = row.g711 ? static_cast<RTP&>(ulaw) : static_cast<RTP&>(pcm);
    PacketRecorder recorder;
    packetizer.setSendCallback(recorder.callback());
    EXPECT_EQ(packetizer.sendFrame(frame.data(), row.frameBytes, 0), row.expected);
    if (row.packetBytes == 0) {
      EXPECT_TRUE(recorder.packets.empty());
      continue;
    }
    ASSERT_EQ(recorder.packets.size(), 1u);
    EXPECT_EQ(recorder.packets[0].size(), row.packetBytes);
  }
}

TEST(AudioRTP, FailedSendIsReported) {
  G711ARTP alaw(16000);
  PacketRecorder recorder;
  recorder.failAt = {0};
  alaw.setSendCallback(recorder.callback());
  const Bytes frame = littleEndianFrame(640);
  EXPECT_EQ(alaw.sendFrame(frame.data(), 640, 0), MediaStatus::Failed);
}

}  // namespace
