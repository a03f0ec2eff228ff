// The host media broker across real processes: producers and subscribers are
// forked children talking only through the shared-memory streams.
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

#include "device/media_broker_producer.h"
#include "platform/media_broker.h"
#include "tests/device/broker_test_support.h"

namespace {

constexpr int kSize = 2;  // picture-size code used by the tests
const int32_t kVideoParams[2] = {kSize, 16000};
const int32_t kAudioRate = 16000;




// Batch k of the test streams: an SPS-typed unit and a slice whose sizes and
// every byte depend on k, so a copy mixing two batches cannot pass the check.
// Its timestamp is k * 40000 us.
struct TestBatch {
  std::vector<uint8_t> sps, slice;
  std::vector<MediaBrokerNal> nals;
};
TestBatch makeBatch(uint32_t k, uint32_t sliceBytes) {
  TestBatch b;
  b.sps.assign(4 + k % 13, 0);
  b.slice.assign(sliceBytes + (k * 7919) % 4096, 0);
  for (size_t i = 0; i < b.sps.size(); ++i) b.sps[i] = static_cast<uint8_t>(k * 31 + i);
  for (size_t i = 0; i < b.slice.size(); ++i) b.slice[i] = static_cast<uint8_t>(k * 17 + i * 3);
  b.sps[0] = 0x67;
  b.slice[0] = 0x65;
  b.nals = {{b.sps.data(), static_cast<uint32_t>(b.sps.size())}, {b.slice.data(), static_cast<uint32_t>(b.slice.size())}};
  return b;
}

int publishBatch(MediaBrokerProducer& producer, uint32_t k, uint32_t sliceBytes) {
  TestBatch b = makeBatch(k, sliceBytes);
  return producer.publishVideo(b.nals.data(), b.nals.size(), uint64_t{k} * 40000);
}

// Empty when the popped batch is exactly test batch k (k taken from its timestamp).
std::string checkBatch(const TVideoFrameBatch* batch, const TVideoFrameUnit* units, const uint8_t* data,
                       uint32_t sliceBytes, uint32_t* kOut) {
  if (batch->count != 2) return "count " + std::to_string(batch->count);
  const uint32_t k = static_cast<uint32_t>(units[0].timestampUs / 40000);
  *kOut = k;
  const TestBatch want = makeBatch(k, sliceBytes);
  const std::vector<uint8_t>* parts[2] = {&want.sps, &want.slice};
  const uint32_t types[2] = {7, 5};
  uint32_t offset = 0;
  for (int u = 0; u < 2; ++u) {
    if (units[u].size != parts[u]->size() + 4 || units[u].offset != offset || units[u].type != types[u] ||
        units[u].timestampUs != uint64_t{k} * 40000)
      return "record of unit " + std::to_string(u) + " in batch " + std::to_string(k);
    const uint8_t startCode[4] = {0, 0, 0, 1};
    if (std::memcmp(data + offset, startCode, 4) != 0 ||
        std::memcmp(data + offset + 4, parts[u]->data(), parts[u]->size()) != 0)
      return "torn bytes in unit " + std::to_string(u) + " of batch " + std::to_string(k);
    offset += units[u].size;
  }
  if (batch->dataSize != offset) return "data size";
  return "";
}

bool waitVideo(TVideoSubscriber* sub, uint64_t timeoutMs) {
  const uint64_t start = nowMs();
  while (nowMs() - start < timeoutMs)
    if (HasVideoEvent(sub) != 0) return true;
  return false;
}

// Pops until batch `last` arrived; checks content, order and the skip count.
// Returns "" or what went wrong.
std::string readUntil(TVideoSubscriber* sub, uint32_t first, uint32_t last, uint32_t sliceBytes, bool allowSkips,
                      uint32_t* skippedTotal) {
  uint32_t expect = first;
  while (expect <= last) {
    if (!waitVideo(sub, 10000)) return "no batch " + std::to_string(expect);
    const TVideoFrameBatch* batch = nullptr;
    const TVideoFrameUnit* units = nullptr;
    uint8_t* data = nullptr;
    const int popped = PopVideoFrames(sub->handle, &batch, &units, &data);
    std::string error;
    uint32_t k = 0;
    if (popped != 0) {
      error = checkBatch(batch, units, data, sliceBytes, &k);
      if (error.empty() && (k != expect + batch->skipped || batch->sequence != k || (!allowSkips && batch->skipped)))
        error = "got " + std::to_string(k) + " skipped " + std::to_string(batch->skipped) + " expecting " +
                std::to_string(expect);
      *skippedTotal += batch->skipped;
      expect = k + 1;
    }
    ReleaseVideoEvent(sub);
    if (!error.empty()) return error;
  }
  return "";
}

class MediaBrokerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Streams of their own, so the tests run beside a simulated device and each other.
    instance_ = "Test" + std::to_string(getpid()) +
                ::testing::UnitTest::GetInstance()->current_test_info()->name();
    setMediaBrokerInstance(instance_.c_str());
  }
  void TearDown() override {
    MediaBrokerProducer::remove(StreamKind::Video, kSize);
    MediaBrokerProducer::remove(StreamKind::AudioIn, 0);
  }
  std::string instance_;
};

TEST_F(MediaBrokerTest, DeliversUnitRecordsWithStartCodesAndTimestamps) {
  TVideoSubscriber* sub = AddVideoSubscriber("RTSP_SERVER2", kVideoParams, kMediaBrokerLive);
  ASSERT_NE(sub, nullptr);
  EXPECT_STREQ(sub->name, "RTSP_SERVER2");
  ASSERT_EQ(ResumeVideo(sub), 0);
  const pid_t producer = spawn([] {
    auto p = MediaBrokerProducer::openVideo(kSize);
    const uint8_t sps[] = {0x67, 0x42, 0xC0, 0x1E, 0x95};
    const uint8_t idr[] = {0x65, 0x88, 0x84};
    const MediaBrokerNal nals[] = {{sps, sizeof sps}, {idr, sizeof idr}};
    return p->publishVideo(nals, 2, 0x123456789AULL) == 0 ? 0 : 1;
  });
  ASSERT_EQ(exitStatus(producer), 0);
  ASSERT_TRUE(waitVideo(sub, 10000));
  const TVideoFrameBatch* batch = nullptr;
  const TVideoFrameUnit* units = nullptr;
  uint8_t* data = nullptr;
  ASSERT_NE(PopVideoFrames(sub->handle, &batch, &units, &data), 0);
  EXPECT_EQ(batch->count, 2u);
  EXPECT_EQ(batch->dataSize, 16u);  // (4 + 5) + (4 + 3)
  EXPECT_EQ(batch->sequence, 1u);
  EXPECT_EQ(batch->skipped, 0u);
  // Unit records: size with start code, offset, timestamp, NAL type.
  EXPECT_EQ(units[0].size, 9u);
  EXPECT_EQ(units[0].offset, 0u);
  EXPECT_EQ(units[0].timestampUs, 0x123456789AULL);
  EXPECT_EQ(units[0].type, 7u);
  EXPECT_EQ(units[1].size, 7u);
  EXPECT_EQ(units[1].offset, 9u);
  EXPECT_EQ(units[1].timestampUs, 0x123456789AULL);
  EXPECT_EQ(units[1].type, 5u);
  const uint8_t want[] = {0, 0, 0, 1, 0x67, 0x42, 0xC0, 0x1E, 0x95,  // SPS
                          0, 0, 0, 1, 0x65, 0x88, 0x84};             // IDR slice
  EXPECT_EQ(0, std::memcmp(data, want, sizeof want));
  // The pump reads the same words through the raw record layout.
  const auto* raw = reinterpret_cast<const uint8_t*>(units);
  uint32_t type = 0;
  std::memcpy(&type, raw + 24 + 16, 4);
  EXPECT_EQ(type, 5u);
  EXPECT_EQ(ReleaseVideoEvent(sub), 0);
  EXPECT_EQ(PopVideoFrames(sub->handle, &batch, &units, &data), 0);  // consumed
  EXPECT_EQ(HasVideoEvent(sub), 0);
  EXPECT_EQ(RemoveVideoSubscriber(sub), 0);
}

TEST_F(MediaBrokerTest, SeveralSubscriberProcessesEachGetEveryBatchIntact) {
  constexpr int kSubscribers = 3;
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  std::vector<pid_t> children;
  for (int i = 0; i < kSubscribers; ++i) {
    children.push_back(spawn([&] {
      TVideoSubscriber* sub = AddVideoSubscriber("RTSP_SERVER2", kVideoParams, kMediaBrokerLive);
      if (sub == nullptr || ResumeVideo(sub) != 0) return 2;
      const char byte = 'r';
      if (write(ready[1], &byte, 1) != 1) return 3;
      uint32_t skipped = 0;
      // The first ten fit the ring and wait for us: none may be lost. Then a
      // flood that may overtake a subscriber: skips are counted, never torn.
      std::string error = readUntil(sub, 1, 10, 2000, false, &skipped);
      if (write(ready[1], &byte, 1) != 1) return 3;
      if (error.empty()) error = readUntil(sub, 11, 400, 20000, true, &skipped);
      if (!error.empty()) std::fprintf(stderr, "subscriber %d: %s\n", i, error.c_str());
      return error.empty() ? 0 : 1;
    }));
  }
  auto awaitAll = [&] {
    for (int i = 0; i < kSubscribers; ++i) {
      char byte = 0;
      ASSERT_EQ(read(ready[0], &byte, 1), 1);
    }
  };
  awaitAll();  // all subscribed and resumed
  {
    auto producer = MediaBrokerProducer::openVideo(kSize);
    for (uint32_t k = 1; k <= 10; ++k) ASSERT_EQ(publishBatch(*producer, k, 2000), 0);
    awaitAll();  // all took the first ten
    for (uint32_t k = 11; k <= 400; ++k) ASSERT_EQ(publishBatch(*producer, k, 20000), 0);
  }
  close(ready[0]);
  close(ready[1]);
  for (pid_t child : children) EXPECT_EQ(exitStatus(child), 0);
}

TEST_F(MediaBrokerTest, SlowSubscriberSkipsAheadToCompleteBatches) {
  TVideoSubscriber* sub = AddVideoSubscriber("RTSP_SERVER2", kVideoParams, kMediaBrokerLive);
  ASSERT_NE(sub, nullptr);
  ASSERT_EQ(ResumeVideo(sub), 0);
  // Large batches written flat out: the producer laps the ring while we copy.
  const pid_t producer = spawn([] {
    auto p = MediaBrokerProducer::openVideo(kSize);
    for (uint32_t k = 1;; ++k)
      if (publishBatch(*p, k, 200000) != 0) return 1;
  });
  uint32_t skipped = 0;
  uint32_t last = 0;
  for (int pops = 0; pops < 60; ++pops) {
    ASSERT_TRUE(waitVideo(sub, 10000));
    const TVideoFrameBatch* batch = nullptr;
    const TVideoFrameUnit* units = nullptr;
    uint8_t* data = nullptr;
    if (PopVideoFrames(sub->handle, &batch, &units, &data) != 0) {
      uint32_t k = 0;
      ASSERT_EQ(checkBatch(batch, units, data, 200000, &k), "");
      ASSERT_GT(k, last);
      ASSERT_EQ(k, last + 1 + batch->skipped);
      skipped += batch->skipped;
      last = k;
    }
    ReleaseVideoEvent(sub);
    usleep(2000);  // the slow subscriber
  }
  kill(producer, SIGKILL);
  exitStatus(producer);
  EXPECT_GT(skipped, 0u);
  RemoveVideoSubscriber(sub);
}

enum class Stop { Exit, Kill, RemoveSegment };
struct RestartCase {
  const char* name;
  Stop stop;
};

TEST_F(MediaBrokerTest, RestartedProducerIsPickedUpWithoutResubscribing) {
  const RestartCase cases[] = {
      {"clean exit", Stop::Exit},
      {"killed mid-stream", Stop::Kill},
      {"segment replaced", Stop::RemoveSegment},
  };
  for (const RestartCase& c : cases) {
    SCOPED_TRACE(c.name);
    TVideoSubscriber* sub = AddVideoSubscriber("RTSP_SERVER2", kVideoParams, kMediaBrokerLive);
    ASSERT_NE(sub, nullptr);
    ASSERT_EQ(ResumeVideo(sub), 0);
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    // The first producer publishes batches 1..5 and then stops as the case says.
    const pid_t first = spawn([&] {
      auto p = MediaBrokerProducer::openVideo(kSize);
      for (uint32_t k = 1; k <= 5; ++k) publishBatch(*p, k, 1000);
      if (c.stop == Stop::Kill) {
        char byte;
        return static_cast<int>(read(go[0], &byte, 1));  // killed while waiting here
      }
      return 0;
    });
    uint32_t skipped = 0;
    EXPECT_EQ(readUntil(sub, 1, 5, 1000, false, &skipped), "");
    if (c.stop == Stop::Kill) kill(first, SIGKILL);
    exitStatus(first);
    close(go[0]);
    close(go[1]);
    if (c.stop == Stop::RemoveSegment) MediaBrokerProducer::remove(StreamKind::Video, kSize);
    // A new process takes the stream over, as after a crash or an update.
    // Paced well inside the ring, so a subscriber on the reused segment gets batch 6 itself.
    const pid_t second = spawn([] {
      auto p = MediaBrokerProducer::openVideo(kSize);
      for (uint32_t k = 6; k < 1000; ++k) {
        publishBatch(*p, k, 1000);
        usleep(20000);
      }
      return 1;  // killed long before
    });
    ASSERT_TRUE(waitVideo(sub, 10000));
    const TVideoFrameBatch* batch = nullptr;
    const TVideoFrameUnit* units = nullptr;
    uint8_t* data = nullptr;
    ASSERT_NE(PopVideoFrames(sub->handle, &batch, &units, &data), 0);
    uint32_t k = 0;
    EXPECT_EQ(checkBatch(batch, units, data, 1000, &k), "");
    if (c.stop == Stop::RemoveSegment) {
      // The idle subscriber finds the new segment within its re-attach
      // interval and takes what the ring still holds; it numbers from 1.
      EXPECT_GE(k, 6u);
      EXPECT_EQ(batch->sequence, k - 5);
    } else {
      EXPECT_EQ(k, 6u);
      EXPECT_EQ(batch->sequence, 6u);  // numbering continues on the reused segment
    }
    ReleaseVideoEvent(sub);
    kill(second, SIGKILL);
    exitStatus(second);
    EXPECT_EQ(RemoveVideoSubscriber(sub), 0);
    MediaBrokerProducer::remove(StreamKind::Video, kSize);
  }
}

TEST_F(MediaBrokerTest, AudioFramesCarry640BytesAndCaptureTimes) {
  TAudioInSubscriber* sub = AddAudioInSubscriber("RTSP_SERVER2", &kAudioRate, kMediaBrokerLive);
  ASSERT_NE(sub, nullptr);
  ASSERT_EQ(ResumeAudioIn(sub), 0);
  const pid_t producer = spawn([] {
    auto p = MediaBrokerProducer::openAudioIn();
    uint8_t samples[640];
    for (uint32_t f = 0; f < 20; ++f) {
      for (int i = 0; i < 640; ++i) samples[i] = static_cast<uint8_t>(f + i);
      if (p->publishAudio(samples, sizeof samples, 1000000 + f * 20000) != 0) return 1;
    }
    return p->publishAudio(samples, 320, 0) == -1 ? 0 : 1;  // only whole 20 ms frames
  });
  ASSERT_EQ(exitStatus(producer), 0);
  for (uint32_t f = 0; f < 20; ++f) {
    const uint64_t start = nowMs();
    while (HasAudioInEvent(sub) == 0) ASSERT_LT(nowMs() - start, 10000u);
    const TAudioInFrame* frame = nullptr;
    uint8_t* samples = nullptr;
    ASSERT_NE(PopAudioInFrame(sub->handle, &frame, &samples), 0);
    EXPECT_EQ(frame->sequence, f + 1);
    EXPECT_EQ(frame->size, 640u);
    EXPECT_EQ(frame->timestampUs, 1000000u + f * 20000u);
    EXPECT_EQ(frame->skipped, 0u);
    EXPECT_EQ(samples[0], static_cast<uint8_t>(f));
    EXPECT_EQ(samples[639], static_cast<uint8_t>(f + 639));
    EXPECT_EQ(ReleaseAudioInEvent(sub), 0);
  }
  const TAudioInFrame* frame = nullptr;
  uint8_t* samples = nullptr;
  EXPECT_EQ(PopAudioInFrame(sub->handle, &frame, &samples), 0);
  EXPECT_EQ(SuspendAudioIn(sub), 0);
  EXPECT_EQ(RemoveAudioInSubscriber(sub), 0);
}

TEST_F(MediaBrokerTest, SuspendedSubscriberGetsNothingAndResumeStartsWithNewBatches) {
  TVideoSubscriber* sub = AddVideoSubscriber("RTSP_SERVER2", kVideoParams, kMediaBrokerLive);
  ASSERT_NE(sub, nullptr);
  auto producer = MediaBrokerProducer::openVideo(kSize);
  ASSERT_EQ(publishBatch(*producer, 1, 100), 0);
  EXPECT_EQ(HasVideoEvent(sub), 0);  // not resumed yet
  ASSERT_EQ(ResumeVideo(sub), 0);
  EXPECT_EQ(HasVideoEvent(sub), 0);  // batch 1 predates the resume
  ASSERT_EQ(publishBatch(*producer, 2, 100), 0);
  ASSERT_NE(HasVideoEvent(sub), 0);
  const TVideoFrameBatch* batch = nullptr;
  const TVideoFrameUnit* units = nullptr;
  uint8_t* data = nullptr;
  ASSERT_NE(PopVideoFrames(sub->handle, &batch, &units, &data), 0);
  EXPECT_EQ(batch->sequence, 2u);
  ASSERT_EQ(SuspendVideo(sub), 0);
  ASSERT_EQ(publishBatch(*producer, 3, 100), 0);
  EXPECT_EQ(HasVideoEvent(sub), 0);
  EXPECT_EQ(PopVideoFrames(sub->handle, &batch, &units, &data), 0);
  // A second producer on the same stream would corrupt it.
  EXPECT_THROW(MediaBrokerProducer::openVideo(kSize), std::runtime_error);
  EXPECT_EQ(RemoveVideoSubscriber(sub), 0);
}

TEST_F(MediaBrokerTest, ProducerRejectsBatchesTheSlotCannotHold) {
  auto producer = MediaBrokerProducer::openVideo(kSize);
  const uint8_t nal[] = {0x41, 0x9A};
  std::vector<MediaBrokerNal> many(129, MediaBrokerNal{nal, sizeof nal});
  std::vector<uint8_t> huge(1024 * 1024 - 3, 0x41);  // with its start code one byte too many
  const MediaBrokerNal hugeNal{huge.data(), static_cast<uint32_t>(huge.size())};
  const MediaBrokerNal emptyNal{nal, 0};
  EXPECT_EQ(producer->publishVideo(many.data(), 0, 0), -1);
  EXPECT_EQ(producer->publishVideo(many.data(), 129, 0), -1);
  EXPECT_EQ(producer->publishVideo(&hugeNal, 1, 0), -1);
  EXPECT_EQ(producer->publishVideo(&emptyNal, 1, 0), -1);
  EXPECT_EQ(producer->publishAudio(nal, sizeof nal, 0), -1);  // a video stream
  EXPECT_EQ(producer->published(), 0u);
  EXPECT_EQ(producer->publishVideo(many.data(), 128, 0), 0);
  EXPECT_EQ(producer->published(), 1u);
  EXPECT_THROW(MediaBrokerProducer::openVideo(0), std::runtime_error);
  EXPECT_THROW(MediaBrokerProducer::openVideo(10), std::runtime_error);
}

TEST_F(MediaBrokerTest, NullUnknownAndInvalidSubscriptionsFailSafely) {
  const int32_t badCode[2] = {10, 16000};
  const int32_t zeroCode[2] = {0, 16000};
  const int32_t rate8k = 8000;
  EXPECT_EQ(AddVideoSubscriber(nullptr, kVideoParams, kMediaBrokerLive), nullptr);
  EXPECT_EQ(AddVideoSubscriber("x", nullptr, kMediaBrokerLive), nullptr);
  EXPECT_EQ(AddVideoSubscriber("x", badCode, kMediaBrokerLive), nullptr);
  EXPECT_EQ(AddVideoSubscriber("x", zeroCode, kMediaBrokerLive), nullptr);
  EXPECT_EQ(AddVideoSubscriber("x", kVideoParams, 2), nullptr);
  EXPECT_EQ(AddAudioInSubscriber("x", &rate8k, kMediaBrokerLive), nullptr);
  EXPECT_EQ(AddAudioInSubscriber("x", nullptr, kMediaBrokerLive), nullptr);

  EXPECT_EQ(ResumeVideo(nullptr), -1);
  EXPECT_EQ(SuspendVideo(nullptr), -1);
  EXPECT_EQ(HasVideoEvent(nullptr), 0);
  EXPECT_EQ(ReleaseVideoEvent(nullptr), -1);
  EXPECT_EQ(RemoveVideoSubscriber(nullptr), -1);
  EXPECT_EQ(ResumeAudioIn(nullptr), -1);
  EXPECT_EQ(SuspendAudioIn(nullptr), -1);
  EXPECT_EQ(HasAudioInEvent(nullptr), 0);
  EXPECT_EQ(ReleaseAudioInEvent(nullptr), -1);
  EXPECT_EQ(RemoveAudioInSubscriber(nullptr), -1);

  const TVideoFrameBatch* batch = nullptr;
  const TVideoFrameUnit* units = nullptr;
  uint8_t* data = nullptr;
  const TAudioInFrame* frame = nullptr;
  EXPECT_EQ(PopVideoFrames(0, &batch, &units, &data), 0);
  EXPECT_EQ(PopAudioInFrame(0, &frame, &data), 0);

  // A video handle does not pop audio, null out pointers are refused, and a
  // removed subscription's handle stays dead after its slot is reused.
  TVideoSubscriber* video = AddVideoSubscriber("a", kVideoParams, kMediaBrokerLive);
  ASSERT_NE(video, nullptr);
  const uint32_t handle = video->handle;
  EXPECT_NE(handle, 0u);
  EXPECT_EQ(PopAudioInFrame(handle, &frame, &data), 0);
  EXPECT_EQ(PopVideoFrames(handle, nullptr, &units, &data), 0);
  EXPECT_EQ(RemoveVideoSubscriber(video), 0);
  // The removed record is gone; calls with it fail without touching it.
  EXPECT_EQ(RemoveVideoSubscriber(video), -1);
  EXPECT_EQ(ResumeVideo(video), -1);
  EXPECT_EQ(HasVideoEvent(video), 0);
  EXPECT_EQ(ReleaseVideoEvent(video), -1);
  TVideoSubscriber* next = AddVideoSubscriber("b", kVideoParams, kMediaBrokerLive);
  ASSERT_NE(next, nullptr);
  EXPECT_NE(next->handle, handle);
  EXPECT_EQ(PopVideoFrames(handle, &batch, &units, &data), 0);

  // The process-wide table is bounded.
  std::vector<TAudioInSubscriber*> audio;
  for (TAudioInSubscriber* a; (a = AddAudioInSubscriber("c", &kAudioRate, kMediaBrokerLive)) != nullptr;)
    audio.push_back(a);
  EXPECT_EQ(audio.size(), 15u);  // 16 minus the video one
  for (TAudioInSubscriber* a : audio) EXPECT_EQ(RemoveAudioInSubscriber(a), 0);
  EXPECT_EQ(RemoveVideoSubscriber(next), 0);
}

}  // namespace
