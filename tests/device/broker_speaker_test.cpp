// BrokerSpeaker over the host media broker: what the loudspeaker's reader
// gets, and what happens while the stream is held by another publisher.
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "device/audio_out_reader.h"
#include "device/media_broker_producer.h"
#include "platform/media_broker.h"
#include "rtp/broker_speaker.h"
#include "tests/device/broker_test_support.h"
#include "tests/support/log_capture.h"

namespace {


class BrokerSpeakerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    instance_ = "Spk" + std::to_string(getpid()) + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    setMediaBrokerInstance(instance_.c_str());
  }
  void TearDown() override { MediaBrokerProducer::remove(StreamKind::AudioOut, 0); }
  std::string instance_;
};

TEST_F(BrokerSpeakerTest, SamplesGoOutLittleEndianWithTheTimeTheyWereHandedOver) {
  AudioOutReader reader;
  BrokerSpeaker speaker;
  int16_t samples[kSpeakerFrameSamples] = {};
  samples[0] = 0x1234;
  samples[1] = -2;  // 0xFFFE
  samples[319] = -32768;
  const uint64_t beforeMs = nowMs();
  speaker.playFrame(samples);
  AudioOutFrame frame{};
  const uint64_t start = nowMs();
  while (!reader.next(frame)) ASSERT_LT(nowMs() - start, 10000u);
  const uint8_t head[] = {0x34, 0x12, 0xFE, 0xFF, 0x00, 0x00};  // samples 0, 1, 2
  EXPECT_EQ(std::memcmp(frame.samples, head, sizeof head), 0);
  EXPECT_EQ(frame.samples[638], 0x00);  // sample 319, low byte
  EXPECT_EQ(frame.samples[639], 0x80);  // and high byte
  EXPECT_GE(frame.timestampUs / 1000, beforeMs);
  EXPECT_LE(frame.timestampUs / 1000, nowMs());
  EXPECT_EQ(speaker.failures(), 0u);
}

TEST_F(BrokerSpeakerTest, CountsFramesLostWhileAnotherPublisherHoldsTheStreamThenTakesIt) {
  const int32_t rate = 16000;
  TAudioOutPublisher* other = AddAudioOutPublisher("other", &rate, kMediaBrokerLive);
  ASSERT_NE(other, nullptr);
  AudioOutReader reader;
  BrokerSpeaker speaker;
  int16_t samples[kSpeakerFrameSamples] = {};
  {
    LogCapture log;
    for (int i = 0; i < 5; ++i) speaker.playFrame(samples);
    EXPECT_EQ(speaker.failures(), 5u);
    EXPECT_EQ(occurrences(log.text(), "talk-back frames lost"), 1u);  // one line for the burst
  }
  ASSERT_EQ(RemoveAudioOutPublisher(other), 0);
  // The speaker looks again within its retry interval; till then frames are lost.
  samples[0] = 0x0102;
  AudioOutFrame frame{};
  const uint64_t start = nowMs();
  while (!reader.next(frame)) {
    ASSERT_LT(nowMs() - start, 10000u);
    speaker.playFrame(samples);
  }
  EXPECT_EQ(frame.samples[0], 0x02);
  EXPECT_EQ(frame.samples[1], 0x01);
  EXPECT_GT(speaker.failures(), 5u);
}

}  // namespace
