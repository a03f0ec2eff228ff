// Live settings: which documents change the record and call back, and the
// record written under the server mutex.
#include "config/settings_handler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/byte_order.h"
#include "config/mqtt_connection.h"
#include "config/mqtt_topics.h"
#include "config/settings_record.h"
#include "config/settings_storage.h"
#include "tests/support/temp_store_dir.h"

namespace {

// Offsets in the video section: channel 2's slot starts at 116 + 20, its
// picture-size code first; the day-time block starts at 4, hue at 0x1d in it.
constexpr size_t kChannel2Size = 136;
constexpr size_t kDayTimeHue = 4 + 0x1d;
// RTSP audio section: codec, then sample rate.
constexpr size_t kAudioCodec = 0;
constexpr size_t kAudioRate = 4;

const char kVideoDoc[] =
    R"({"brc":1,"channels":[{"id":1,"size":7,"fps":2,"bitrate":10,"sip":false,"webrtc":false,"profile":0},)"
    R"({"id":2,"size":5,"fps":2,"bitrate":6,"sip":false,"webrtc":false,"profile":0},)"
    R"({"id":3,"size":3,"fps":2,"bitrate":2,"sip":false,"webrtc":false,"profile":0}],"dayTime":{"hue":50}})";
const char kVideoDocOtherHue[] =
    R"({"brc":1,"channels":[{"id":1,"size":7,"fps":2,"bitrate":10,"sip":false,"webrtc":false,"profile":0},)"
    R"({"id":2,"size":5,"fps":2,"bitrate":6,"sip":false,"webrtc":false,"profile":0},)"
    R"({"id":3,"size":3,"fps":2,"bitrate":2,"sip":false,"webrtc":false,"profile":0}],"dayTime":{"hue":51}})";

// What the callbacks saw; plain function pointers reach it through these.
std::atomic<int> videoCalls{0};
std::atomic<int> audioCalls{0};
std::atomic<int> callsWithMutexFree{0};
std::atomic<const uint8_t*> lastVideoSection{nullptr};
std::mutex* recordMutexUnderTest = nullptr;

// True when another thread can take the mutex, i.e. the caller does not hold it.
bool mutexFree() {
  bool free = false;
  std::thread([&] {
    if (recordMutexUnderTest->try_lock()) {
      free = true;
      recordMutexUnderTest->unlock();
    }
  }).join();
  return free;
}

void onVideo(const uint8_t* section) {
  lastVideoSection = section;
  if (mutexFree()) ++callsWithMutexFree;
  ++videoCalls;
}

void onAudio() {
  if (mutexFree()) ++callsWithMutexFree;
  ++audioCalls;
}

class SettingsHandlerTest : public TempStoreDir {
 protected:
  void SetUp() override {
    TempStoreDir::SetUp();
    ASSERT_EQ(storage_.Load(), 1);  // empty store: the record built from defaults
    videoCalls = 0;
    audioCalls = 0;
    callsWithMutexFree = 0;
    lastVideoSection = nullptr;
    recordMutexUnderTest = &mutex_;
  }
  uint32_t video(size_t offset) { return readLe32(storage_.videoSection() + offset); }
  uint32_t audio(size_t offset) { return readLe32(storage_.audioRtspSection() + offset); }

  MqttConnection connection_;  // never connected: OnMessage is called directly
  SettingsStorage storage_{true};
  std::mutex mutex_;
  SettingsHandler handler_{connection_, storage_, onVideo, onAudio, mutex_};
};

TEST_F(SettingsHandlerTest, AVideoDocumentIsAppliedOnceAndDayTimeCounts) {
  ASSERT_EQ(video(kChannel2Size), 6u);  // record default
  EXPECT_TRUE(handler_.OnMessage(kTopicSettingsVideoGet, kVideoDoc, 0));
  EXPECT_EQ(videoCalls, 1);
  EXPECT_EQ(lastVideoSection.load(), storage_.record() + kVideoSectionOffset);
  EXPECT_EQ(video(kChannel2Size), 5u);

  EXPECT_TRUE(handler_.OnMessage(kTopicSettingsVideoGet, kVideoDoc, 0));  // the same again
  EXPECT_EQ(videoCalls, 1);

  EXPECT_TRUE(handler_.OnMessage(kTopicSettingsVideoGet, kVideoDocOtherHue, 0));
  EXPECT_EQ(videoCalls, 2);
  EXPECT_EQ(storage_.videoSection()[kDayTimeHue], 51);
  EXPECT_EQ(audioCalls, 0);
  EXPECT_EQ(callsWithMutexFree, 0);
}

// The record's brc is compared as stored, the received one as normalised: a
// stored brc out of range is a change even against a document that carries it.
TEST_F(SettingsHandlerTest, AStoredBrcOutOfRangeIsReplacedOnce) {
  constexpr size_t kBrc = 0;
  ASSERT_TRUE(handler_.OnMessage(kTopicSettingsVideoGet, kVideoDoc, 0));
  ASSERT_EQ(videoCalls, 1);
  writeLe32(storage_.videoSection() + kBrc, 7);

  std::string document = kVideoDoc;
  document.replace(document.find(R"("brc":1)"), 7, R"("brc":7)");
  EXPECT_TRUE(handler_.OnMessage(kTopicSettingsVideoGet, document.c_str(), 0));
  EXPECT_EQ(videoCalls, 2);
  EXPECT_EQ(video(kBrc), 0u);
  EXPECT_TRUE(handler_.OnMessage(kTopicSettingsVideoGet, document.c_str(), 0));
  EXPECT_EQ(videoCalls, 2);
}

TEST_F(SettingsHandlerTest, AnAudioDocumentRebuildsOnlyWhenItDiffers) {
  ASSERT_EQ(audio(kAudioCodec), 1u);
  ASSERT_EQ(audio(kAudioRate), 8000u);
  EXPECT_TRUE(handler_.OnMessage(kTopicSettingsAudioRtspGet, R"({"codec":1,"sampleRate":8000})", 0));
  EXPECT_EQ(audioCalls, 0);
  EXPECT_TRUE(handler_.OnMessage(kTopicSettingsAudioRtspGet, R"({"codec":2,"sampleRate":8000})", 0));
  EXPECT_EQ(audioCalls, 1);
  EXPECT_EQ(audio(kAudioCodec), 2u);
  EXPECT_TRUE(handler_.OnMessage(kTopicSettingsAudioRtspGet, R"({"codec":2,"sampleRate":8000})", 0));
  EXPECT_EQ(audioCalls, 1);
  // Values the stream manager will refuse are still the settings: stored and reported.
  EXPECT_TRUE(handler_.OnMessage(kTopicSettingsAudioRtspGet, R"({"codec":3,"sampleRate":48000})", 0));
  EXPECT_EQ(audioCalls, 2);
  EXPECT_EQ(audio(kAudioCodec), 3u);
  EXPECT_EQ(audio(kAudioRate), 48000u);
  EXPECT_EQ(videoCalls, 0);
  EXPECT_EQ(callsWithMutexFree, 0);
}

TEST_F(SettingsHandlerTest, RejectedMessagesChangeNothing) {
  struct Row {
    const char* name;
    const char* topic;
    const char* payload;
  };
  const Row rows[] = {
      {"not JSON", kTopicSettingsVideoGet, R"({"brc":1,)"},
      {"wrong type", kTopicSettingsVideoGet, R"({"brc":"1"})"},
      {"audio not JSON", kTopicSettingsAudioRtspGet, "codec=2"},
      {"audio wrong type", kTopicSettingsAudioRtspGet, R"({"codec":true})"},
      {"topic not handled", "settings/video/set", kVideoDoc},
      {"topic differs in case", "Settings/Audiortsp/Get", R"({"codec":2,"sampleRate":8000})"},
      {"null payload", kTopicSettingsVideoGet, nullptr},
  };
  std::vector<uint8_t> before(storage_.record(), storage_.record() + kSettingsRecordSize);
  for (const Row& r : rows) {
    EXPECT_FALSE(handler_.OnMessage(r.topic, r.payload, 0)) << r.name;
    EXPECT_EQ(0, std::memcmp(before.data(), storage_.record(), kSettingsRecordSize)) << r.name;
  }
  EXPECT_EQ(videoCalls + audioCalls, 0);
}

// Regression: the section was rewritten on the MQTT thread outside the server
// mutex, so a server being built at that moment could read a torn section.
TEST_F(SettingsHandlerTest, TheRecordIsWrittenOnlyUnderTheServerMutex) {
  std::unique_lock<std::mutex> building(mutex_);  // the entry building a server
  std::atomic<bool> done{false};
  std::thread mqtt([&] {
    handler_.OnMessage(kTopicSettingsVideoGet, kVideoDoc, 0);
    done = true;
  });
  // A handler that does not wait for the mutex writes at once; give it the time to.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(done);
  EXPECT_EQ(video(kChannel2Size), 6u);
  building.unlock();
  mqtt.join();
  EXPECT_EQ(video(kChannel2Size), 5u);
  EXPECT_EQ(videoCalls, 1);
}

}  // namespace
