// The loudspeaker's audio-out stream of the host media broker: the platform
// publisher calls on one side, the audio service's reader on the other, with
// publishers in forked children where another process is the point.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "device/audio_out_reader.h"
#include "device/media_broker_producer.h"
#include "platform/media_broker.h"
#include "tests/device/broker_test_support.h"

namespace {

const int32_t kRate = 16000;




// Frame k: every byte depends on k and its place, handed over at k * 20 ms.
std::vector<uint8_t> frameBytes(uint32_t k) {
  std::vector<uint8_t> bytes(kAudioOutFrameBytes);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(k * 7 + i * 3);
  return bytes;
}

int push(TAudioOutPublisher* publisher, uint32_t k) {
  const std::vector<uint8_t> bytes = frameBytes(k);
  return PushAudioOutFrame(publisher, bytes.data(), kAudioOutFrameBytes, uint64_t{k} * 20000);
}

// Publishes frames first..last as a publisher of its own, then gives the stream up.
int publishFrames(uint32_t first, uint32_t last) {
  TAudioOutPublisher* p = AddAudioOutPublisher("RTSP_SPEAKER", &kRate, kMediaBrokerLive);
  if (p == nullptr) return 2;
  for (uint32_t k = first; k <= last; ++k)
    if (push(p, k) != 0) return 3;
  return RemoveAudioOutPublisher(p) == 0 ? 0 : 4;
}

// Reads frames until frame `last` came; each must be the next test frame with
// its bytes, time and stream number (k + numberOffset). "" or what went wrong.
std::string readFrames(AudioOutReader& reader, uint32_t first, uint32_t last, uint32_t numberOffset = 0) {
  for (uint32_t k = first; k <= last; ++k) {
    AudioOutFrame frame{};
    const uint64_t start = nowMs();
    while (!reader.next(frame))
      if (nowMs() - start > 10000) return "no frame " + std::to_string(k);
    const uint32_t got = static_cast<uint32_t>(frame.timestampUs / 20000);
    if (got != k || frame.timestampUs % 20000 != 0 || frame.skipped != 0 || frame.sequence != k + numberOffset)
      return "frame " + std::to_string(got) + " (number " + std::to_string(frame.sequence) + ", skipped " +
             std::to_string(frame.skipped) + ") where " + std::to_string(k) + " was due";
    if (std::memcmp(frame.samples, frameBytes(k).data(), kAudioOutFrameBytes) != 0)
      return "bytes of frame " + std::to_string(k);
  }
  return "";
}

class AudioOutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A stream of its own, so the tests run beside a simulated device and each other.
    instance_ = "Out" + std::to_string(getpid()) + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    setMediaBrokerInstance(instance_.c_str());
  }
  void TearDown() override { MediaBrokerProducer::remove(StreamKind::AudioOut, 0); }
  std::string instance_;
};

TEST_F(AudioOutTest, FramesArriveInOrderWithTheirBytesAndTimes) {
  AudioOutReader reader;
  TAudioOutPublisher* p = AddAudioOutPublisher("RTSP_SPEAKER", &kRate, kMediaBrokerLive);
  ASSERT_NE(p, nullptr);
  EXPECT_STREQ(p->name, "RTSP_SPEAKER");
  EXPECT_EQ(p->sampleRate, 16000);
  EXPECT_EQ(p->mode, kMediaBrokerLive);
  EXPECT_NE(p->handle, 0u);
  // More than the ring holds would let the reader skip; 20 fit.
  for (uint32_t k = 1; k <= 20; ++k) ASSERT_EQ(push(p, k), 0);
  EXPECT_EQ(readFrames(reader, 1, 20), "");
  AudioOutFrame frame{};
  EXPECT_FALSE(reader.next(frame));  // all taken

  // Only whole 20 ms frames: nothing else is published.
  const std::vector<uint8_t> bytes = frameBytes(21);
  EXPECT_EQ(PushAudioOutFrame(p, bytes.data(), 320, 0), -1);
  EXPECT_EQ(PushAudioOutFrame(p, bytes.data(), 642, 0), -1);
  EXPECT_EQ(PushAudioOutFrame(p, nullptr, kAudioOutFrameBytes, 0), -1);
  EXPECT_EQ(push(p, 21), 0);
  EXPECT_EQ(readFrames(reader, 21, 21), "");  // not 21 taken from a refused push

  EXPECT_EQ(RemoveAudioOutPublisher(p), 0);
  // The record is gone; calls with it fail without touching it.
  EXPECT_EQ(push(p, 22), -1);
  EXPECT_EQ(RemoveAudioOutPublisher(p), -1);
}

TEST_F(AudioOutTest, OnePublisherAtATime) {
  const int32_t rate8k = 8000;
  EXPECT_EQ(AddAudioOutPublisher(nullptr, &kRate, kMediaBrokerLive), nullptr);
  EXPECT_EQ(AddAudioOutPublisher("x", nullptr, kMediaBrokerLive), nullptr);
  EXPECT_EQ(AddAudioOutPublisher("x", &rate8k, kMediaBrokerLive), nullptr);
  EXPECT_EQ(AddAudioOutPublisher("x", &kRate, 2), nullptr);
  EXPECT_EQ(PushAudioOutFrame(nullptr, frameBytes(1).data(), kAudioOutFrameBytes, 0), -1);
  EXPECT_EQ(RemoveAudioOutPublisher(nullptr), -1);

  // Within the process.
  TAudioOutPublisher* first = AddAudioOutPublisher("first", &kRate, kMediaBrokerLive);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(AddAudioOutPublisher("second", &kRate, kMediaBrokerLive), nullptr);
  EXPECT_EQ(RemoveAudioOutPublisher(first), 0);
  TAudioOutPublisher* again = AddAudioOutPublisher("again", &kRate, kMediaBrokerLive);
  ASSERT_NE(again, nullptr);  // given up, the stream is free at once
  EXPECT_EQ(RemoveAudioOutPublisher(again), 0);

  // Across processes: a child holds the stream until told to let go.
  int held[2], release[2];
  ASSERT_EQ(pipe(held), 0);
  ASSERT_EQ(pipe(release), 0);
  const pid_t holder = spawn([&] {
    TAudioOutPublisher* p = AddAudioOutPublisher("holder", &kRate, kMediaBrokerLive);
    const char byte = p != nullptr ? 'y' : 'n';
    if (write(held[1], &byte, 1) != 1) return 2;
    char go = 0;
    if (read(release[0], &go, 1) != 1) return 3;
    return RemoveAudioOutPublisher(p) == 0 ? 0 : 4;
  });
  char byte = 0;
  ASSERT_EQ(read(held[0], &byte, 1), 1);
  ASSERT_EQ(byte, 'y');
  EXPECT_EQ(AddAudioOutPublisher("second", &kRate, kMediaBrokerLive), nullptr);
  ASSERT_EQ(write(release[1], "g", 1), 1);
  EXPECT_EQ(exitStatus(holder), 0);
  for (int fd : {held[0], held[1], release[0], release[1]}) close(fd);
  TAudioOutPublisher* after = AddAudioOutPublisher("after", &kRate, kMediaBrokerLive);
  EXPECT_NE(after, nullptr);
  EXPECT_EQ(RemoveAudioOutPublisher(after), 0);
}

TEST_F(AudioOutTest, ReadersBeforeAndAfterAPublisherThatRestarts) {
  // The audio service listens before the service first publishes: it gets
  // the stream from its first frame on.
  AudioOutReader early;
  ASSERT_EQ(exitStatus(spawn([] { return publishFrames(1, 3); })), 0);
  EXPECT_EQ(readFrames(early, 1, 3), "");
  // The service restarts: the stream goes on, numbered on.
  ASSERT_EQ(exitStatus(spawn([] { return publishFrames(4, 6); })), 0);
  EXPECT_EQ(readFrames(early, 4, 6), "");
  // A reader that comes later starts with what is published after it.
  AudioOutReader late;
  AudioOutFrame frame{};
  EXPECT_FALSE(late.next(frame));
  ASSERT_EQ(exitStatus(spawn([] { return publishFrames(7, 8); })), 0);
  EXPECT_EQ(readFrames(early, 7, 8), "");
  EXPECT_EQ(readFrames(late, 7, 8), "");

  // Its segment removed (a clean-up of the device's segments) and made anew:
  // the readers find the new one, which numbers from 1 again.
  MediaBrokerProducer::remove(StreamKind::AudioOut, 0);
  ASSERT_EQ(exitStatus(spawn([] { return publishFrames(9, 11); })), 0);
  EXPECT_EQ(readFrames(early, 9, 11, -8u), "");
  EXPECT_EQ(readFrames(late, 9, 11, -8u), "");
}

}  // namespace
