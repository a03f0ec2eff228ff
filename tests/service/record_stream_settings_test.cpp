// What a server is built from: the record's channel slots and RTSP audio
// section as stream settings.
#include "service/record_stream_settings.h"

#include <gtest/gtest.h>

#include <vector>

#include "common/byte_order.h"
#include "config/settings_record.h"

namespace {

// Channel slot i of the video section starts at 116 + 20 i: size, fps,
// bitrate (signed 32-bit each), two flag bytes, profile (signed 32-bit).
void writeSlot(uint8_t* record, int index, int32_t size, int32_t fps, int32_t profile) {
  uint8_t* slot = record + kVideoSectionOffset + 116 + 20 * index;
  writeLe32(slot + 0, static_cast<uint32_t>(size));
  writeLe32(slot + 4, static_cast<uint32_t>(fps));
  writeLe32(slot + 8, 4);
  writeLe32(slot + 14, static_cast<uint32_t>(profile));
}

TEST(RecordStreamSettings, ChannelSlotsAndAudioSection) {
  std::vector<uint8_t> record(kSettingsRecordSize);
  writeSlot(record.data(), 0, 9, 7, 100);
  writeSlot(record.data(), 1, 5, 1, 77);
  writeSlot(record.data(), 2, 12, 8, 66);  // codes out of range read as 0; the profile is kept
  writeLe32(record.data() + kAudioRtspSectionOffset, 2);
  writeLe32(record.data() + kAudioRtspSectionOffset + 4, 48000);

  const StreamSettings settings = streamSettings(record.data());
  const int32_t expected[3][3] = {{9, 7, 100}, {5, 1, 77}, {0, 0, 66}};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(settings.video.channels[i].pictureSizeCode, expected[i][0]) << i;
    EXPECT_EQ(settings.video.channels[i].frameRateCode, expected[i][1]) << i;
    EXPECT_EQ(settings.video.channels[i].profileCode, expected[i][2]) << i;
  }
  EXPECT_EQ(settings.audio.codec, 2);
  EXPECT_EQ(settings.audio.sampleRate, 48000);

  const VideoStreamSettings video = videoStreamSettings(record.data() + kVideoSectionOffset);
  EXPECT_EQ(video.channels[1].pictureSizeCode, 5);
  EXPECT_EQ(video.channels[1].profileCode, 77);
}

}  // namespace
