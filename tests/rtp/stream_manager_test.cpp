// The stream manager against a scripted broker: bring-up, the pumps' delivery
// rules, the audio clock conversion and restart.
#include "rtp/rtp_stream_manager.h"

#include <syslog.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "common/byte_order.h"
#include "tests/support/log_capture.h"
#include "rtp/rtp_constants.h"
#include "tests/rtp/fake_media_broker.h"
#include "tests/rtp/rtp_test_support.h"

namespace {

using namespace std::chrono_literals;

constexpr uint32_t kClientSsrc = 0x5EED0001;

// Records every packet it is handed (copies, as the buffer is shared). As a
// client it keeps what a transport sends: video from its first SPS on, audio
// once its video has started, each packet behind its own header copy.
class RecordingSession : private TestClient, public MediaSession {
 public:
  explicit RecordingSession(bool asClient = false)
      : TestClient(kClientSsrc, kClientSsrc + 1), MediaSession(clientMedia, nullptr), asClient_(asClient) {}
  MediaStatus sendVideo(PacketSpan packets, timeval&) override {
    throwIfAsked();
    return keep(video_, packets, asClient_ ? videoTrack_.nextForwarded(packets, 0) : 0, videoTrack_);
  }
  MediaStatus sendAudio(PacketSpan packets, timeval&) override {
    throwIfAsked();
    return keep(audio_, packets, asClient_ && !videoTrack_.videoStarted() ? packets.count : 0, audioTrack_);
  }
  // The next send (either track) throws std::bad_alloc.
  void failNextSend() { failNext_ = true; }
  std::vector<Bytes> video() {
    std::lock_guard<std::mutex> g(mutex_);
    return video_;
  }
  std::vector<Bytes> audio() {
    std::lock_guard<std::mutex> g(mutex_);
    return audio_;
  }

 private:
  MediaStatus keep(std::vector<Bytes>& into, PacketSpan packets, unsigned from, TrackState& track) {
    std::lock_guard<std::mutex> g(mutex_);
    for (unsigned i = from; i < packets.count; ++i) {
      const RtpPacketRef& packet = packets.packets[i];
      into.emplace_back(packet.data, packet.data + packet.length);
      into.back().insert(into.back().end(), packet.tail, packet.tail + packet.tailLength);
      if (asClient_) track.copyHeader(packets.packets[i].data, into.back().data());
    }
    return MediaStatus::Ok;
  }
  void throwIfAsked() {
    if (failNext_.exchange(false)) throw std::bad_alloc();
  }
  const bool asClient_;
  std::atomic<bool> failNext_{false};
  std::mutex mutex_;
  std::vector<Bytes> video_;  // guarded by mutex_
  std::vector<Bytes> audio_;  // guarded by mutex_
};

class RecordingDescriptions : public ChannelDescriptions {
 public:
  void addChannelSdpInfo(uint32_t size, uint32_t fps, uint32_t profile, uint32_t pt, uint32_t codec,
                         uint32_t clock) override {
    added.push_back({size, fps, profile, pt, codec, clock});
    sps.emplace_back();
    pps.emplace_back();
  }
  void setVideoParams(size_t channel, uint32_t profile, uint32_t size, uint32_t fps) override {
    updated.push_back({static_cast<uint32_t>(channel), profile, size, fps});
  }
  bool hasSps(size_t channel) const override { return !sps[channel].empty(); }
  bool hasPps(size_t channel) const override { return !pps[channel].empty(); }
  void storeSps(size_t channel, const uint8_t* unit, size_t length) override { sps[channel].assign(unit, unit + length); }
  void storePps(size_t channel, const uint8_t* unit, size_t length) override { pps[channel].assign(unit, unit + length); }
  void clearChannelSdpInfo() override { cleared = true; }

  std::vector<std::vector<uint32_t>> added;
  std::vector<std::vector<uint32_t>> updated;
  std::vector<Bytes> sps;  // written by the video pumps: read only once the broker is drained
  std::vector<Bytes> pps;
  bool cleared = false;
};

class TestManager : public RTPStreamManager {
 public:
  TestManager(const StreamSettings& settings, EventLoop& loop, ChannelDescriptions* descriptions)
      : RTPStreamManager(settings, loop, descriptions) {}
  RecordingSession* play(size_t channel, bool asClient = false) {
    return static_cast<RecordingSession*>(addSession(std::make_unique<RecordingSession>(asClient), channel));
  }
};



StreamSettings settingsWithAudio(int32_t codec, int32_t rate) {
  StreamSettings settings;
  settings.audio = {codec, rate};
  return settings;
}

FakeEvent videoBatch(std::vector<FakeUnit> units, uint64_t timestampUs = 1000000) {
  FakeEvent event;
  event.units = std::move(units);
  event.timestampUs = timestampUs;
  return event;
}

// 320 samples: sample i holds i * 3 - 480 (little-endian).
FakeEvent audioFrame(uint64_t timestampUs) {
  FakeEvent event;
  event.timestampUs = timestampUs;
  for (int i = 0; i < 320; ++i) {
    const uint16_t v = static_cast<uint16_t>(i * 3 - 480);
    event.samples.push_back(static_cast<uint8_t>(v & 0xFF));
    event.samples.push_back(static_cast<uint8_t>(v >> 8));
  }
  return event;
}

bool waitDrained() {
  for (int i = 0; i < 1000; ++i) {
    if (FakeMediaBroker::instance().drained()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

class StreamManagerTest : public ::testing::Test {
 protected:
  void SetUp() override { FakeMediaBroker::instance().reset(); }
  EventLoop loop_;
  RecordingDescriptions descriptions_;
};

TEST_F(StreamManagerTest, BringsUpThreeChannelsFromTheSettings) {
  StreamSettings settings = settingsWithAudio(2, 8000);
  settings.video.channels = {{{7, 4, 1}, {6, 2, 0}, {3, 5, 2}}};
  {
    LogCapture log;
    TestManager manager(settings, loop_, &descriptions_);
    EXPECT_EQ(manager.channelCount(), 3u);
    const std::string text = log.text();
    EXPECT_NE(text.find("[I] RTSP chn[1] success, pic_size:1920x1080, fps:25"), std::string::npos);
    EXPECT_NE(text.find("[I] RTSP chn[2] success, pic_size:1280x720, fps:15"), std::string::npos);
    EXPECT_NE(text.find("[I] RTSP chn[3] success, pic_size:640x480, fps:30"), std::string::npos);
  }
  // size, fps, profile codes; PCMU is payload type 0 at the configured clock.
  EXPECT_EQ(descriptions_.added, (std::vector<std::vector<uint32_t>>{
                                     {7, 4, 1, 0, 2, 8000}, {6, 2, 0, 0, 2, 8000}, {3, 5, 2, 0, 2, 8000}}));
  EXPECT_TRUE(descriptions_.cleared);
  const std::vector<std::string> calls = FakeMediaBroker::instance().calls();
  ASSERT_GE(calls.size(), 6u);
  EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + 6),
            (std::vector<std::string>{"AddVideoSubscriber RTSP_SERVER7 7 16000", "AddAudioInSubscriber RTSP_SERVER7 16000",
                                      "AddVideoSubscriber RTSP_SERVER6 6 16000", "AddAudioInSubscriber RTSP_SERVER6 16000",
                                      "AddVideoSubscriber RTSP_SERVER3 3 16000",
                                      "AddAudioInSubscriber RTSP_SERVER3 16000"}));
  // Every pump resumed at start and suspended at the end; every subscription removed.
  EXPECT_EQ(FakeMediaBroker::instance().count("ResumeVideo"), 3);
  EXPECT_EQ(FakeMediaBroker::instance().count("SuspendVideo"), 3);
  EXPECT_EQ(FakeMediaBroker::instance().count("SuspendAudioIn"), 3);
  EXPECT_EQ(FakeMediaBroker::instance().count("RemoveVideoSubscriber RTSP_SERVER3"), 1);
  EXPECT_EQ(FakeMediaBroker::instance().count("RemoveAudioInSubscriber RTSP_SERVER7"), 1);
}

TEST_F(StreamManagerTest, InvalidAudioSettingsBringUpNoChannel) {
  const StreamSettings rows[] = {settingsWithAudio(3, 8000), settingsWithAudio(1, 48000),
                                 settingsWithAudio(-1, 16000)};
  for (const StreamSettings& settings : rows) {
    SCOPED_TRACE(std::to_string(settings.audio.codec) + "/" + std::to_string(settings.audio.sampleRate));
    FakeMediaBroker::instance().reset();
    LogCapture log;
    TestManager manager(settings, loop_, nullptr);
    EXPECT_EQ(manager.channelCount(), 0u);
    EXPECT_EQ(manager.play(0), nullptr);
    const std::string text = log.text();
    for (int c = 0; c < 3; ++c)
      EXPECT_NE(text.find("[E] RTPStreamManager chn:" + std::to_string(c) + ", incorrect audio settings"),
                std::string::npos);
    EXPECT_TRUE(FakeMediaBroker::instance().calls().empty());
  }
}

TEST_F(StreamManagerTest, FailedVideoSubscriptionIsReportedAndItsPumpIdles) {
  FakeMediaBroker::instance().failNextVideoAdd();
  LogCapture log;
  {
    TestManager manager(settingsWithAudio(1, 8000), loop_, nullptr);
    EXPECT_EQ(manager.channelCount(), 3u);
    std::this_thread::sleep_for(50ms);
  }
  const std::string text = log.text();
  EXPECT_NE(text.find("[E] Couldn't open video!"), std::string::npos);
  EXPECT_EQ(text.find("[I] RTSP chn[1] success"), std::string::npos);
  EXPECT_NE(text.find("[I] RTSP chn[2] success"), std::string::npos);
}

TEST_F(StreamManagerTest, AudioFramesAtEachClock) {
  struct Row {
    int32_t codec;
    int32_t rate;
    std::vector<size_t> payloads;  // payload bytes of the packets of one frame
  };
  const Row rows[] = {
      {0, 8000, {320}},        // every other sample: 160 L16 samples
      {0, 16000, {640}},       // unchanged
      {1, 8000, {160}},        // PCMA: one byte per sample
      {1, 16000, {320}},
      {1, 32000, {640}},       // resampled: 640 samples
      {0, 32000, {1280}},
      {0, 44100, {882, 882}},  // 1764 L16 bytes do not fit one packet: two of 10 ms
      {1, 65500, {1310}},
      {0, 65500, {1310, 1310}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.codec) + "/" + std::to_string(row.rate));
    FakeMediaBroker::instance().reset();
    TestManager manager(settingsWithAudio(row.codec, row.rate), loop_, nullptr);
    RecordingSession* session = manager.play(1);
    ASSERT_NE(session, nullptr);
    // Audio waits for the client's first SPS in the real transports; the
    // recording session takes everything. Frames go to channel 2's subscription.
    for (int frame = 0; frame < 4; ++frame)
      ASSERT_TRUE(FakeMediaBroker::instance().queueAudio(1, audioFrame(2000000 + 20000ull * frame)));
    ASSERT_TRUE(waitDrained());
    const std::vector<Bytes> packets = session->audio();
    ASSERT_EQ(packets.size(), 4 * row.payloads.size());
    // The last frame: the resampler has settled by then.
    const size_t first = 3 * row.payloads.size();
    for (size_t i = 0; i < row.payloads.size(); ++i)
      EXPECT_EQ(packets[first + i].size() - kRtpHeaderSize, row.payloads[i]);
    // Split packets are stamped with the time of their first sample: 10 ms on.
    if (row.payloads.size() == 2) {
      EXPECT_EQ(readBe32(packets[first + 1].data() + 4) - readBe32(packets[first].data() + 4),
                static_cast<uint32_t>(row.rate / 100));
    }
    if (row.codec == 0 && row.rate == 8000) {
      // Samples 0, 2, 4 of the frame (i * 3 - 480), big-endian on the wire.
      const uint8_t* payload = packets[0].data() + kRtpHeaderSize;
      EXPECT_EQ(static_cast<int16_t>(readBe16(payload)), -480);
      EXPECT_EQ(static_cast<int16_t>(readBe16(payload + 2)), -474);
      EXPECT_EQ(static_cast<int16_t>(readBe16(payload + 4)), -468);
    }
  }
}

TEST_F(StreamManagerTest, PumpsReleaseEveryEventAndPassOnEveryParameterSet) {
  TestManager manager(settingsWithAudio(1, 8000), loop_, &descriptions_);
  RecordingSession* session = manager.play(0);
  auto& broker = FakeMediaBroker::instance();
  const Bytes sps1 = makeNalUnit(0x67, 8), pps1 = makeNalUnit(0x68, 3), idr = makeNalUnit(0x65, 40);
  const Bytes sps2 = makeNalUnit(0x67, 9), pps2 = makeNalUnit(0x68, 4);
  FakeEvent failing;
  failing.popFails = true;
  ASSERT_TRUE(broker.queueVideo(7, failing));
  ASSERT_TRUE(broker.queueVideo(7, videoBatch({})));  // count 0
  ASSERT_TRUE(broker.queueVideo(7, videoBatch({{sps1, 7}, {pps1, 8}, {idr, 5}})));
  ASSERT_TRUE(broker.queueVideo(7, videoBatch({{sps2, 7}, {pps2, 8}, {idr, 5}})));
  ASSERT_TRUE(waitDrained());
  EXPECT_EQ(broker.count("ReleaseVideoEvent"), 4);
  // The sets of the second key frame differ from the first's: the description follows.
  EXPECT_EQ(descriptions_.sps[0], sps2);
  EXPECT_EQ(descriptions_.pps[0], pps2);
  EXPECT_TRUE(descriptions_.sps[1].empty());
  // Every unit of the two real batches went out, each as one packet (NAL header on).
  const std::vector<Bytes> video = session->video();
  ASSERT_EQ(video.size(), 6u);
  EXPECT_EQ(Bytes(video[3].begin() + kRtpHeaderSize, video[3].end()), Bytes(sps2.begin() + 4, sps2.end()));
}

TEST_F(StreamManagerTest, RestartResubscribesAndKeepsSequenceNumbers) {
  TestManager manager(settingsWithAudio(1, 8000), loop_, &descriptions_);
  RecordingSession* session = manager.play(0);
  auto& broker = FakeMediaBroker::instance();
  const Bytes sps1 = makeNalUnit(0x67, 8), sps2 = makeNalUnit(0x67, 9), slice = makeNalUnit(0x41, 20);
  ASSERT_TRUE(broker.queueVideo(7, videoBatch({{sps1, 7}, {slice, 1}})));
  ASSERT_TRUE(waitDrained());

  VideoStreamSettings video;
  video.channels = {{{6, 3, 0}, {6, 2, 0}, {3, 2, 0}}};
  manager.restart(video);
  EXPECT_EQ(broker.count("RemoveVideoSubscriber RTSP_SERVER7"), 1);
  // Bring-up of channel 2, then every channel renewed: 1 and 2 under code 6.
  EXPECT_EQ(broker.count("AddVideoSubscriber RTSP_SERVER6 6 16000"), 3);
  EXPECT_EQ(descriptions_.updated,
            (std::vector<std::vector<uint32_t>>{{0, 0, 6, 3}, {1, 0, 6, 2}, {2, 0, 3, 2}}));
  EXPECT_FALSE(broker.queueVideo(7, videoBatch({{slice, 1}})));  // the old subscription is gone
  ASSERT_TRUE(broker.queueVideo(6, videoBatch({{sps2, 7}, {slice, 1}})));
  ASSERT_TRUE(waitDrained());

  const std::vector<Bytes> packets = session->video();
  ASSERT_EQ(packets.size(), 4u);
  for (size_t i = 1; i < packets.size(); ++i)
    EXPECT_EQ(readBe16(packets[i].data() + 2), static_cast<uint16_t>(readBe16(packets[i - 1].data() + 2) + 1));
  EXPECT_EQ(descriptions_.sps[0], sps2);  // the new stream's
}

TEST_F(StreamManagerTest, SilentChannelsReportAndResumeAgain) {
  LogCapture log;
  const auto start = std::chrono::steady_clock::now();
  {
    TestManager manager(settingsWithAudio(1, 8000), loop_, nullptr);
    // Each video pump resumes at its start and again after 3 s without events.
    for (int i = 0; i < 1000 && FakeMediaBroker::instance().count("ResumeVideo") < 6; ++i)
      std::this_thread::sleep_for(10ms);
  }
  EXPECT_GE(std::chrono::steady_clock::now() - start, 2900ms);
  EXPECT_EQ(FakeMediaBroker::instance().count("ResumeVideo"), 6);
  const std::string text = log.text();
  // The first report after 2 s of silence, at the 2 s scale.
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(occurrences(text, "[E] [chn " + std::to_string(c) + "] No video stream! Timeout:2 s"), 1u);
    EXPECT_EQ(occurrences(text, "[E] [chn " + std::to_string(c) + "] No audio stream! Timeout:2 s"), 1u);
  }
}

uint16_t sequenceOf(const Bytes& packet) { return readBe16(packet.data() + 2); }
uint32_t timestampOf(const Bytes& packet) { return readBe32(packet.data() + 4); }
Bytes payloadOf(const Bytes& packet) { return Bytes(packet.begin() + kRtpHeaderSize, packet.end()); }

// While someone watches a channel its pump asks the broker again at once
// (frames may be 500 ms apart); once the stream is reported lost it rests
// between asks, and a stream that comes back still reaches the viewer.
TEST_F(StreamManagerTest, AWatchedChannelWhoseStreamIsLostRestsButTakesItBack) {
  auto& broker = FakeMediaBroker::instance();
  LogCapture log;
  TestManager manager(settingsWithAudio(1, 8000), loop_, nullptr);
  RecordingSession* client = manager.play(0, true);
  std::this_thread::sleep_for(1s);
  EXPECT_GT(broker.emptyVideoPolls(7), 20);  // each empty ask waits 1 ms in the fake
  std::this_thread::sleep_for(1600ms);  // the report is due 2 s after the pump's start
  const int afterReport = broker.emptyVideoPolls(7);
  std::this_thread::sleep_for(1500ms);
  EXPECT_LE(broker.emptyVideoPolls(7) - afterReport, 10);

  const Bytes sps = makeNalUnit(0x67, 8);
  ASSERT_TRUE(broker.queueVideo(7, videoBatch({{sps, 7}})));
  ASSERT_TRUE(waitDrained());
  const std::vector<Bytes> video = client->video();
  ASSERT_EQ(video.size(), 1u);
  EXPECT_EQ(payloadOf(video[0]), Bytes(sps.begin() + 4, sps.end()));
  EXPECT_GE(occurrences(log.text(), "[E] [chn 0] No video stream! Timeout:2 s"), 1u);
}

// A client whose PLAY comes after a key frame gets it at once (its SSRC; one
// timestamp, moved on from the key frame's by the time since it was taken),
// then nothing until the next SPS of the live stream, whose numbering
// continues its own without a gap. With instant start off it waits for that SPS.
TEST_F(StreamManagerTest, APlayerStartsOnTheLastKeyFrame) {
  auto& broker = FakeMediaBroker::instance();
  const Bytes sps = makeNalUnit(0x67, 8), pps = makeNalUnit(0x68, 3), idr = makeNalUnit(0x65, 3000);
  const Bytes slice = makeNalUnit(0x41, 20);
  for (const bool instantStart : {true, false}) {
    SCOPED_TRACE(instantStart ? "instant start" : "off");
    broker.reset();
    StreamSettings settings = settingsWithAudio(1, 8000);
    settings.instantStart = instantStart;
    TestManager manager(settings, loop_, nullptr);
    ASSERT_TRUE(broker.queueVideo(7, videoBatch({{sps, 7}, {pps, 8}, {idr, 5}}, 1000000)));
    ASSERT_TRUE(broker.queueVideo(7, videoBatch({{slice, 1}}, 1066667)));
    ASSERT_TRUE(waitDrained());

    RecordingSession* client = manager.play(0, true);
    manager.startWithKeyFrame(client);
    const std::vector<Bytes> start = client->video();
    ASSERT_EQ(start.size(), instantStart ? 5u : 0u);  // SPS, PPS, the IDR slice in three fragments
    for (const Bytes& packet : start) {
      EXPECT_EQ(readBe32(packet.data() + 8), kClientSsrc);
      EXPECT_EQ(timestampOf(packet), timestampOf(start[0]));
    }
    if (instantStart) {
      // Taken well within a second of the PLAY: between the key frame's 1 s and the next one's 2 s.
      EXPECT_GE(timestampOf(start[0]), 90000u);
      EXPECT_LT(timestampOf(start[0]), 180000u);
      EXPECT_EQ(payloadOf(start[0]), Bytes(sps.begin() + 4, sps.end()));
      EXPECT_EQ(payloadOf(start[1]), Bytes(pps.begin() + 4, pps.end()));
    }

    ASSERT_TRUE(broker.queueVideo(7, videoBatch({{slice, 1}}, 1133333)));  // held back
    ASSERT_TRUE(broker.queueVideo(7, videoBatch({{sps, 7}, {pps, 8}, {idr, 5}}, 2000000)));
    ASSERT_TRUE(broker.queueVideo(7, videoBatch({{slice, 1}}, 2066667)));
    ASSERT_TRUE(waitDrained());
    const std::vector<Bytes> video = client->video();
    ASSERT_EQ(video.size(), start.size() + 6);
    EXPECT_EQ(payloadOf(video[start.size()]), Bytes(sps.begin() + 4, sps.end()));
    EXPECT_EQ(timestampOf(video[start.size()]), 180000u);
    for (size_t i = 1; i < video.size(); ++i)
      EXPECT_EQ(sequenceOf(video[i]), static_cast<uint16_t>(sequenceOf(video[i - 1]) + 1)) << i;
  }
}

// While nobody plays a channel its video pump takes only the batches around
// each key frame (a GOP of ten 100 ms batches here), once it has learnt the
// interval, and still notices a dead stream; the description follows the
// SPS, which changes at the fourth key frame; a client that then plays gets
// the newest key frame at once.
TEST_F(StreamManagerTest, ChannelsNobodyPlaysPopSeldomButKeepTheirKeyFrame) {
  auto& broker = FakeMediaBroker::instance();
  broker.dropWhileSuspended();
  LogCapture log;
  TestManager manager(settingsWithAudio(1, 8000), loop_, &descriptions_);
  const Bytes sps = makeNalUnit(0x67, 8), pps = makeNalUnit(0x68, 3), slice = makeNalUnit(0x41, 20);
  const Bytes newSps = makeNalUnit(0x67, 9);
  // The key frame of batch i has a slice of 20 + i bytes.
  const auto keySlice = [](int i) { return makeNalUnit(0x65, 20 + static_cast<unsigned>(i)); };
  constexpr int kBatches = 45, kLearnt = 15;
  int releasedWhenLearnt = 0;
  for (int i = 0; i < kBatches; ++i) {
    const uint64_t captureUs = 1000000 + 100000ull * i;
    const Bytes& keySps = i < 30 ? sps : newSps;
    if (i % 10 == 0)
      ASSERT_TRUE(broker.queueVideo(7, videoBatch({{keySps, 7}, {pps, 8}, {keySlice(i), 5}}, captureUs)));
    else
      ASSERT_TRUE(broker.queueVideo(7, videoBatch({{slice, 1}}, captureUs)));
    std::this_thread::sleep_for(100ms);
    if (i == kLearnt) releasedWhenLearnt = broker.count("ReleaseVideoEvent");
  }
  EXPECT_EQ(descriptions_.sps[0], newSps);  // the parameter sets are taken without a viewer too
  EXPECT_LT(broker.count("ReleaseVideoEvent") - releasedWhenLearnt, (kBatches - kLearnt) / 2);
  EXPECT_GE(broker.count("SuspendVideo"), 2);
  const std::string text = log.text();
  EXPECT_EQ(occurrences(text, "[E] [chn 0] No video stream!"), 0u);
  EXPECT_GE(occurrences(text, "[E] [chn 1] No video stream! Timeout:2 s"), 1u);

  RecordingSession* client = manager.play(0, true);
  manager.startWithKeyFrame(client);
  const std::vector<Bytes> video = client->video();
  ASSERT_EQ(video.size(), 3u);
  EXPECT_EQ(payloadOf(video[0]), Bytes(newSps.begin() + 4, newSps.end()));
  const Bytes newest = keySlice(40);
  EXPECT_EQ(payloadOf(video[2]), Bytes(newest.begin() + 4, newest.end()));
  // Its capture time (5 s) moved on by the time since it was taken (some
  // 500 ms: batches 41 to 44 came behind it), short of the next key frame's 6 s.
  EXPECT_GE(timestampOf(video[0]), 459000u);
  EXPECT_LT(timestampOf(video[0]), 540000u);
}

// A unit whose delivery throws (here the viewer's send runs out of memory) is
// lost, with one line in the log; the pump delivers the next units, and a
// key frame whose delivery failed is not offered to a new viewer.
TEST_F(StreamManagerTest, APumpWhoseDeliveryThrowsServesTheNextUnits) {
  auto& broker = FakeMediaBroker::instance();
  const Bytes sps = makeNalUnit(0x67, 8), slice = makeNalUnit(0x41, 20);
  for (const bool video : {true, false}) {
    SCOPED_TRACE(video ? "video" : "audio");
    broker.reset();
    TestManager manager(settingsWithAudio(1, 8000), loop_, nullptr);
    RecordingSession* viewer = manager.play(0);
    // A key frame, then two slices (or three audio frames).
    const auto queue = [&](uint64_t timestampUs) {
      if (!video) return broker.queueAudio(0, audioFrame(timestampUs));
      if (timestampUs == 1000000) return broker.queueVideo(7, videoBatch({{sps, 7}, {slice, 5}}, timestampUs));
      return broker.queueVideo(7, videoBatch({{slice, 1}}, timestampUs));
    };
    LogCapture log;
    viewer->failNextSend();
    ASSERT_TRUE(queue(1000000));
    ASSERT_TRUE(waitDrained());
    ASSERT_TRUE(queue(1040000));
    ASSERT_TRUE(queue(1080000));
    ASSERT_TRUE(waitDrained());
    const std::string text = log.text();
    EXPECT_EQ(occurrences(text, std::string("[E] [chn 0] ") + (video ? "video" : "audio") +
                                    " unit dropped: std::bad_alloc"),
              1u)
        << text;
    // The two later units, one packet each.
    const std::vector<Bytes> packets = video ? viewer->video() : viewer->audio();
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(readBe32(packets[0].data() + 4), video ? 93600u : 8320u);  // 1.04 s at 90 kHz, at 8 kHz
    EXPECT_EQ(readBe32(packets[1].data() + 4), video ? 97200u : 8640u);
    if (video) {
      // The key frame's delivery threw: it was not kept.
      RecordingSession* second = manager.play(0, true);
      manager.startWithKeyFrame(second);
      EXPECT_TRUE(second->video().empty());
    }
  }
}

TEST_F(StreamManagerTest, StopSessionOfAnUnknownTransportOnlyLogs) {
  TestManager manager(settingsWithAudio(1, 8000), loop_, nullptr);
  RecordingSession* session = manager.play(2);
  RecordingSession stranger;
  LogCapture log;
  manager.stopSession(&stranger);
  manager.stopSession(nullptr);
  EXPECT_TRUE(manager.hasSession(session));
  EXPECT_FALSE(manager.hasSession(&stranger));
  manager.stopSession(session);
  EXPECT_FALSE(manager.hasSession(session));
  EXPECT_EQ(occurrences(log.text(), "[I] stopping by session!"), 3u);
}

}  // namespace
