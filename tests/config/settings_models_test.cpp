/*
 * Tests the settings models on their own: VideoChannel, VideoChannelsList and VideoSettingsModel
 * for the video section, and AudioRtspSettingsModel for RTSP audio. Each model is filled from a
 * JSON document, from a record section or from defaults. Out-of-range channel codes are zeroed on
 * every path, and CloneTo writes a fixed byte layout that leaves gap bytes alone. Equals compares
 * the record and document forms, and failures are checked through the lines captured from syslog.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/byte_order.h"
#include "config/audio_rtsp_settings_model.h"
#include "config/video_settings_model.h"
#include "tests/config/settings_log_capture.h"

namespace {

// Output buffers start filled with this byte, so bytes that CloneTo does not write show up as 0xAA
// in the expected image.
constexpr uint8_t kUntouched = 0xAA;

std::vector<uint8_t> filled(size_t size) { return std::vector<uint8_t>(size, kUntouched); }

struct ChannelRow {
  const char* name;
  int32_t size, fps, bitrate;
  int32_t wantSize, wantFps, wantBitrate;
};

TEST(VideoChannel, CodesOutsideTheirRangeBecomeZero) {
  // The rows show the ranges kept: size 1 to 9, fps 1 to 7, bitrate 1 to 16. Anything else, 0 and
  // negatives included, becomes 0, while profile is kept as given.
  const ChannelRow rows[] = {
      {"size 12 (issue example)", 12, 5, 8, 0, 5, 8},
      {"upper bounds kept", 9, 7, 16, 9, 7, 16},
      {"lower bounds kept", 1, 1, 1, 1, 1, 1},
      {"one past each bound", 10, 8, 17, 0, 0, 0},
      {"zero and negatives", 0, -7, -1, 0, 0, 0},
  };
  for (const ChannelRow& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string doc = "{\"channels\":[{\"id\":2,\"size\":" + std::to_string(row.size) +
                            ",\"fps\":" + std::to_string(row.fps) + ",\"bitrate\":" + std::to_string(row.bitrate) +
                            ",\"profile\":-5}]}";
    VideoSettingsModel model;
    ASSERT_TRUE(model.FromJsonString(doc.c_str(), -1));
    const VideoChannel* channel = model.channels().channel(1);
    EXPECT_EQ(channel->size(), row.wantSize);
    EXPECT_EQ(channel->fps(), row.wantFps);
    EXPECT_EQ(channel->bitrate(), row.wantBitrate);
    EXPECT_EQ(channel->profile(), -5);  // not validated

    // The same rule on a copy and on a record slot.
    VideoChannel parsed;
    // substr(13, size - 15) strips the 13-character {"channels":[ prefix and the trailing ]}, so
    // the single channel object parses on its own.
    ASSERT_TRUE(parsed.FromJsonString(doc.substr(13, doc.size() - 15).c_str(), -1));
    VideoChannel copy;
    copy.CloneFrom(&parsed);
    EXPECT_EQ(copy.size(), row.wantSize);
    // A current-form slot: codes as little-endian 32-bit values at 0, 4 and 8, the rest zero. The
    // constructor's second argument becomes the channel's id.
    uint8_t slot[20] = {};
    writeLe32(slot, static_cast<uint32_t>(row.size));
    writeLe32(slot + 4, static_cast<uint32_t>(row.fps));
    writeLe32(slot + 8, static_cast<uint32_t>(row.bitrate));
    const VideoChannel fromRecord(slot, 2);
    EXPECT_EQ(fromRecord.size(), row.wantSize);
    EXPECT_EQ(fromRecord.fps(), row.wantFps);
    EXPECT_EQ(fromRecord.bitrate(), row.wantBitrate);
  }
}

TEST(VideoSettingsModel, BrcAndSnapshotNormalised) {
  const struct {
    int32_t value;
    int32_t want;
  } brcRows[] = {{7, 0}, {6, 6}, {1, 1}, {0, 0}, {-3, 0}};
  for (const auto& row : brcRows) {
    SCOPED_TRACE(row.value);
    VideoSettingsModel model;
    ASSERT_TRUE(model.FromJsonString(("{\"brc\":" + std::to_string(row.value) + "}").c_str(), -1));
    EXPECT_EQ(model.brc(), row.want);
  }
  VideoSettingsModel model;
  ASSERT_TRUE(model.FromJsonString(R"({"snapshotChannel":{"size":10}})", -1));
  EXPECT_EQ(model.snapshotChannel().size(), 0);
  ASSERT_TRUE(model.FromJsonString(R"({"snapshotChannel":{"size":9}})", -1));
  EXPECT_EQ(model.snapshotChannel().size(), 9);
}

TEST(VideoSettingsModel, ChannelsUpdatedByIdOnly) {
  VideoSettingsModel model;
  // Elements are matched by id 1 to 3 in any order. Id 7 and an element without an id are ignored,
  // and the list keeps exactly three channels in id order.
  ASSERT_TRUE(model.FromJsonString(
      R"({"channels":[{"id":3,"size":1},{"id":1,"size":2},{"id":7,"size":3},{"id":2,"size":4},{"size":5}]})", -1));
  const VideoChannelsList& list = model.channels();
  ASSERT_EQ(list.GetCount(), 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(static_cast<VideoChannel*>(list.GetItem(i))->id(), i + 1);
    EXPECT_EQ(list.GetItem(i), list.channel(i));
  }
  EXPECT_EQ(list.channel(0)->size(), 2);
  EXPECT_EQ(list.channel(1)->size(), 4);
  EXPECT_EQ(list.channel(2)->size(), 1);
  // Keys an element leaves out keep the channel's values.
  EXPECT_EQ(list.channel(1)->fps(), 2);
  EXPECT_EQ(list.channel(1)->bitrate(), 6);
  EXPECT_TRUE(list.channel(2)->sip());
}

// One bad element fails the whole parse and logs a single line at priority 3, syslog's error
// level. The list still holds its three channels.
TEST(VideoSettingsModel, BadChannelElementRejectsTheDocument) {
  ClearLoggedLines();
  VideoSettingsModel model;
  EXPECT_FALSE(model.FromJsonString(R"({"channels":[{"id":1,"size":"big"},{"id":2,"size":1}]})", -1));
  const std::vector<LoggedLine> lines = LoggedLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].priority, 3);
  EXPECT_EQ(lines[0].text, "[E] VideoChannelsList. ProcessParsedItem error");
  EXPECT_EQ(model.channels().GetCount(), 3);
}

TEST(VideoSettingsModel, NullRecordEqualsDefaults) {
  VideoSettingsModel defaults;
  VideoSettingsModel fromNull(nullptr);
  EXPECT_TRUE(defaults.Equals(&fromNull));
  // A default model has brc 1 and a snapshot size of 3, with channel 3's sip and webrtc set.
  EXPECT_EQ(defaults.brc(), 1);
  EXPECT_EQ(defaults.snapshotChannel().size(), 3);
  const VideoChannel* third = defaults.channels().channel(2);
  EXPECT_TRUE(third->sip());
  EXPECT_TRUE(third->webrtc());
  // The list alone keeps the stored defaults, with channel 3's flags clear.
  VideoChannelsList list(nullptr, nullptr, nullptr);
  EXPECT_FALSE(list.channel(2)->sip());
  EXPECT_EQ(list.channel(0)->size(), 7);
  // A single channel from a null slot is all zero.
  const VideoChannel channel(nullptr, 2);
  EXPECT_EQ(channel.id(), 2);
  EXPECT_EQ(channel.size(), 0);
  EXPECT_EQ(channel.bitrate(), 0);
  // An audio model from a null section equals a default-constructed one: codec 0 at 8000 Hz. That
  // differs from the codec 1 that the migration defaults store.
  AudioRtspSettingsModel audio(nullptr);
  AudioRtspSettingsModel audioDefaults;
  EXPECT_TRUE(audio.Equals(&audioDefaults));
  EXPECT_EQ(audio.codec(), 0);
  EXPECT_EQ(audio.sampleRate(), 8000);
}

// Layout written from a default model: brc at 0, the day-time image block at 4 (54 bytes including
// gaps) and then 2 unwritten bytes, the night-time block at 60 and another 2 such bytes. Three
// 20-byte slots follow at 116 and the snapshot size at 176, 180 bytes in all.
TEST(VideoSettingsModel, CloneToWritesTheLayoutAndLeavesGaps) {
  std::vector<uint8_t> section = filled(180);
  VideoSettingsModel model;
  ASSERT_TRUE(model.CloneTo(section.data()));
  const uint8_t A = kUntouched;
  const std::vector<uint8_t> image = {
      0x00, 0x00, 0x00, 0x00,  // irThreshold
      0x00, 0x00, 0x00, 0x00,  // irHystWidth
      0x3c, 0x00, 0x00, 0x00,  // irExposureWindow 60
      0x00, 0x00, 0x00, 0x00,  // irMode
      0x00, 0x00, 0x00, 0x00,  // irBrightness
      0x00,                    // wdrEnabled
      0x00, 0x00, 0x00, 0x00,  // wdrLevel
      A,    A,    A,    A,     // gap
      0x00, 0x00, 0x00, 0x00,  // hue, luma, contrast, saturation
      0x00, 0x00, 0x00, 0x00,  // gammaMode
      0x00,                    // noiseReduction2D
      0x00, 0x00, 0x00, 0x00,  // noiseReduction3D
      0x00, 0x00, 0x00, 0x00,  // lightCompensationMode
      0x00,                    // lightCompensationValue
      A,    A,    A,           // gap
      0x00, 0x00, 0x00, 0x00,  // minRectSize
  };
  std::vector<uint8_t> expected = {0x01, 0x00, 0x00, 0x00};  // brc 1
  expected.insert(expected.end(), image.begin(), image.end());
  expected.insert(expected.end(), {A, A});
  expected.insert(expected.end(), image.begin(), image.end());
  expected.insert(expected.end(), {A, A});
  const std::vector<uint8_t> channels = {
      0x07, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x0a, 0x00, 0x00, 0x00,  // ch1 size 7, fps 2, bitrate 10
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, A,    A,                             // sip, webrtc, profile 0, gap
      0x06, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00,  // ch2 size 6, fps 2, bitrate 6
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, A,    A,                             // sip, webrtc, profile 0, gap
      0x03, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00,  // ch3 size 3, fps 2, bitrate 2
      0x01, 0x01, 0x00, 0x00, 0x00, 0x00, A,    A,                             // sip 1, webrtc 1, profile 0, gap
      0x03, 0x00, 0x00, 0x00,                                                  // snapshot size 3
  };
  expected.insert(expected.end(), channels.begin(), channels.end());
  ASSERT_EQ(expected.size(), 180u);
  EXPECT_EQ(section, expected);
}

// wdrLevel at 25, gammaMode at 37 and profile at 150 are not 4-byte aligned, so they must be read
// byte by byte. Reading a record zeroes channel 2's size 12 but keeps brc 7 and the snapshot size
// 12 as stored.
TEST(VideoSettingsModel, ReadsUnalignedRecordFields) {
  std::vector<uint8_t> section(180, 0);
  const uint8_t brc[] = {0x07, 0x00, 0x00, 0x00};  // 7, taken as stored
  const uint8_t irThreshold[] = {0x04, 0x03, 0x02, 0x01};   // 0x01020304 at 4 + 0x00
  const uint8_t wdrLevel[] = {0xc2, 0x01, 0x00, 0x00};      // 450 at 4 + 0x15
  const uint8_t gammaMode[] = {0xff, 0xff, 0xff, 0xff};     // -1 at 4 + 0x21
  const uint8_t nightMinRect[] = {0x64, 0x00, 0x00, 0x00};  // 100 at 60 + 0x32
  const uint8_t ch2[] = {
      0x0c, 0x00, 0x00, 0x00,  // size 12 (normalised to 0)
      0x05, 0x00, 0x00, 0x00,  // fps 5
      0x10, 0x00, 0x00, 0x00,  // bitrate 16
      0x00,                    // sip
      0x01,                    // webrtc
      0x4d, 0x00, 0x00, 0x00,  // profile 77, unaligned
  };
  const uint8_t snapshot[] = {0x0c, 0x00, 0x00, 0x00};  // 12, taken as stored
  std::memcpy(&section[0], brc, 4);
  std::memcpy(&section[4], irThreshold, 4);
  std::memcpy(&section[4 + 0x15], wdrLevel, 4);
  section[4 + 0x1d] = 0x7f;  // hue
  std::memcpy(&section[4 + 0x21], gammaMode, 4);
  std::memcpy(&section[60 + 0x32], nightMinRect, 4);
  std::memcpy(&section[136], ch2, sizeof ch2);
  std::memcpy(&section[176], snapshot, 4);

  VideoSettingsModel model(section.data());
  EXPECT_EQ(model.brc(), 7);
  EXPECT_EQ(model.dayTime().GetField("irThreshold")->GetUInt(), 0x01020304u);
  EXPECT_EQ(model.dayTime().GetField("wdrLevel")->GetUInt(), 450u);
  EXPECT_EQ(model.dayTime().GetField("hue")->GetUChar(), 0x7f);
  EXPECT_EQ(model.dayTime().GetField("gammaMode")->GetInt(), -1);
  EXPECT_EQ(model.nightTime().GetField("minRectSize")->GetUInt(), 100u);
  EXPECT_EQ(model.nightTime().GetField("irExposureWindow")->GetUInt(), 0u);
  const VideoChannel* channel = model.channels().channel(1);
  EXPECT_EQ(channel->size(), 0);
  EXPECT_EQ(channel->fps(), 5);
  EXPECT_EQ(channel->bitrate(), 16);
  EXPECT_FALSE(channel->sip());
  EXPECT_TRUE(channel->webrtc());
  EXPECT_EQ(channel->profile(), 77);
  EXPECT_EQ(model.snapshotChannel().size(), 12);

  // Written back, every value lands where it was read from.
  std::vector<uint8_t> copy(180, 0);
  ASSERT_TRUE(model.CloneTo(copy.data()));
  // Channel 2's size was zeroed when read, so on write-back that is the only byte that differs
  // from the section.
  section[136] = 0x00;  // the normalised size
  EXPECT_EQ(copy, section);
}

TEST(VideoSettingsModel, DocumentRoundTripsThroughTheRecord) {
  // The values sit at type limits: a uint32 of 4e9, a bool, a uchar of 200, a negative int and
  // 255. They survive CloneTo and the read back, so the record form equals the document form.
  VideoSettingsModel received;
  ASSERT_TRUE(received.FromJsonString(
      R"({"brc":2,"channels":[{"id":1,"size":9,"fps":5,"bitrate":16,"sip":true,"webrtc":false,"profile":100}],)"
      R"("snapshotChannel":{"size":4},"dayTime":{"irThreshold":4000000000,"wdrEnabled":true,"hue":200},)"
      R"("nightTime":{"noiseReduction3D":-2,"lightCompensationValue":255}})",
      -1));
  std::vector<uint8_t> section(180, 0);
  ASSERT_TRUE(received.CloneTo(section.data()));
  VideoSettingsModel stored(section.data());
  EXPECT_TRUE(stored.Equals(&received));
  // A change in the image settings alone is a change.
  ASSERT_TRUE(received.FromJsonString(R"({"dayTime":{"luma":1}})", -1));
  EXPECT_FALSE(stored.Equals(&received));
}

// CloneTo with a null section returns false and logs exactly this error line.
TEST(VideoSettingsModel, CloneToNullFailsWithItsLine) {
  ClearLoggedLines();
  VideoSettingsModel model;
  EXPECT_FALSE(model.CloneTo(nullptr));
  const std::vector<LoggedLine> lines = LoggedLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].priority, 3);
  EXPECT_EQ(lines[0].text, "[E] VideoSettingsModel::CloneTo");
}

TEST(AudioRtspSettingsModel, RecordAndDocument) {
  // Audio section: codec at 0 and sample rate at 4, both little-endian 32-bit. CloneTo writes only
  // these 8 bytes and leaves bytes 8 and 9 untouched.
  const std::vector<uint8_t> section = {
      0x02, 0x00, 0x00, 0x00,  // codec 2
      0x80, 0x3e, 0x00, 0x00,  // 16000 Hz
  };
  AudioRtspSettingsModel stored(section.data());
  EXPECT_EQ(stored.codec(), 2);
  EXPECT_EQ(stored.sampleRate(), 16000);
  AudioRtspSettingsModel received;
  ASSERT_TRUE(received.FromJsonString(R"({"codec":7,"sampleRate":48000})", -1));
  EXPECT_EQ(received.codec(), 7);  // not validated here
  EXPECT_FALSE(received.Equals(&stored));
  std::vector<uint8_t> out = filled(10);
  ASSERT_TRUE(received.CloneTo(out.data()));
  const std::vector<uint8_t> expected = {
      0x07, 0x00, 0x00, 0x00,  // codec 7
      0x80, 0xbb, 0x00, 0x00,  // 48000 Hz
      kUntouched, kUntouched,
  };
  EXPECT_EQ(out, expected);
  EXPECT_FALSE(received.CloneTo(nullptr));
}

}  // namespace
