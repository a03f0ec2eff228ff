#include "rtp/rtp_media_sink.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "rtp/audio_packetizers.h"
#include "rtp/h264_packetizer.h"
#include "rtp/track_state.h"
#include "rtp_test_support.h"

namespace {

// Records the sequence numbers it is handed; answers with `status`.
class FakeSession : private TestClient, public MediaSession {
 public:
  explicit FakeSession(int* destroyed = nullptr) : MediaSession(clientMedia, nullptr), destroyed_(destroyed) {}
  ~FakeSession() override {
    if (destroyed_ != nullptr) ++*destroyed_;
  }
  MediaStatus sendVideo(PacketSpan packets, timeval&) override {
    record(video, packets);
    return status;
  }
  MediaStatus sendAudio(PacketSpan packets, timeval&) override {
    record(audio, packets);
    return status;
  }
  static void record(std::vector<uint16_t>& into, PacketSpan packets) {
    for (unsigned i = 0; i < packets.count; ++i) {
      const unsigned char* packet = packets.packets[i].data;
      into.push_back(static_cast<uint16_t>((packet[2] << 8) | packet[3]));
    }
  }

  std::vector<uint16_t> video;
  std::vector<uint16_t> audio;
  MediaStatus status = MediaStatus::Ok;

 private:
  int* destroyed_;
};

RTPMediaSink makeSink() { return RTPMediaSink(std::make_unique<H264RTP>(), std::make_unique<G711ARTP>(16000)); }

// Hands `session` to the sink and keeps a typed view of it.
template <typename Session>
Session* add(RTPMediaSink& sink, std::unique_ptr<Session> session) {
  Session* view = session.get();
  EXPECT_EQ(sink.addSession(std::move(session)), view);
  return view;
}

const Bytes kSlice = makeNalUnit(0x41, 100);  // one packet
const Bytes kFrame(640, 0);

MediaStatus pushSlice(RTPMediaSink& sink) {
  return sink.pushVideo(kSlice.data(), static_cast<unsigned>(kSlice.size()), 0);
}
MediaStatus pushFrame(RTPMediaSink& sink) {
  return sink.pushAudio(kFrame.data(), static_cast<unsigned>(kFrame.size()), 0);
}

TEST(RTPMediaSink, NothingIsPacketizedWithoutSessions) {
  RTPMediaSink sink = makeSink();
  EXPECT_EQ(pushSlice(sink), MediaStatus::Ok);
  EXPECT_EQ(pushSlice(sink), MediaStatus::Ok);
  EXPECT_EQ(pushFrame(sink), MediaStatus::Ok);
  FakeSession* session = add(sink, std::make_unique<FakeSession>());
  ASSERT_EQ(pushSlice(sink), MediaStatus::Ok);
  ASSERT_EQ(pushFrame(sink), MediaStatus::Ok);
  // The first watcher continues the counters where they stopped: nothing was used.
  EXPECT_EQ(session->video, (std::vector<uint16_t>{1}));
  EXPECT_EQ(session->audio, (std::vector<uint16_t>{0}));
}

TEST(RTPMediaSink, DuplicatesAreIgnoredAndRemovalDestroys) {
  int destroyed = 0;
  RTPMediaSink sink = makeSink();
  FakeSession* first = add(sink, std::make_unique<FakeSession>(&destroyed));
  // A second owner of the same object: still one entry, and nothing destroyed.
  EXPECT_EQ(sink.addSession(std::unique_ptr<MediaSession>(first)), first);
  FakeSession* second = add(sink, std::make_unique<FakeSession>(&destroyed));
  EXPECT_EQ(sink.addSession(nullptr), nullptr);
  ASSERT_EQ(pushSlice(sink), MediaStatus::Ok);
  EXPECT_EQ(first->video.size(), 1u);  // one entry despite two adds

  FakeSession stranger;
  sink.removeSession(&stranger);  // not held: left alone
  EXPECT_EQ(destroyed, 0);
  EXPECT_TRUE(sink.hasSession(first));

  sink.removeSession(first);
  EXPECT_EQ(destroyed, 1);
  EXPECT_FALSE(sink.hasSession(first));
  ASSERT_EQ(pushSlice(sink), MediaStatus::Ok);
  EXPECT_EQ(second->video, (std::vector<uint16_t>{1, 2}));
}

TEST(RTPMediaSink, DeliveryOutlivesGrowthOfTheManagersVector) {
  // The stream manager's vector of sinks: growing it moves the owners, never
  // the sinks the packetizers' callbacks point at.
  const auto newSink = [] {
    return std::make_unique<RTPMediaSink>(std::make_unique<H264RTP>(), std::make_unique<G711ARTP>(16000));
  };
  int destroyed = 0;
  std::vector<std::unique_ptr<RTPMediaSink>> sinks;
  sinks.push_back(newSink());
  FakeSession* session = add(*sinks[0], std::make_unique<FakeSession>(&destroyed));
  const std::unique_ptr<RTPMediaSink>* before = &sinks[0];
  for (int i = 0; i < 8; ++i) sinks.push_back(newSink());  // several reallocations
  ASSERT_NE(&sinks[0], before);
  EXPECT_TRUE(sinks[0]->hasSession(session));
  ASSERT_EQ(pushSlice(*sinks[0]), MediaStatus::Ok);
  ASSERT_EQ(pushFrame(*sinks[0]), MediaStatus::Ok);
  EXPECT_EQ(session->video, (std::vector<uint16_t>{1}));
  EXPECT_EQ(session->audio, (std::vector<uint16_t>{0}));
  sinks.clear();
  EXPECT_EQ(destroyed, 1);  // owned by its sink, destroyed once
}

TEST(RTPMediaSink, FailingSessionDoesNotStopTheOthers) {
  RTPMediaSink sink = makeSink();
  std::vector<FakeSession*> sessions;
  for (int i = 0; i < 3; ++i) sessions.push_back(add(sink, std::make_unique<FakeSession>()));
  // The sink serves in address order: the first one served fails, so a result
  // that only kept the last session's status would read as success.
  (*std::min_element(sessions.begin(), sessions.end()))->status = MediaStatus::SendFailed;
  const Bytes keyFrame = makeNalUnit(0x65, 2865);  // three fragments
  EXPECT_EQ(sink.pushVideo(keyFrame.data(), static_cast<unsigned>(keyFrame.size()), 0), MediaStatus::Failed);
  EXPECT_EQ(pushFrame(sink), MediaStatus::Failed);
  for (FakeSession* session : sessions) {
    EXPECT_EQ(session->video, (std::vector<uint16_t>{1, 2, 3}));
    EXPECT_EQ(session->audio, (std::vector<uint16_t>{0}));
  }
}

TEST(RTPMediaSink, MissingPacketizerHasNoTarget) {
  RTPMediaSink sink(nullptr, nullptr);
  add(sink, std::make_unique<FakeSession>());
  EXPECT_EQ(pushSlice(sink), MediaStatus::NoTarget);
  EXPECT_EQ(pushFrame(sink), MediaStatus::NoTarget);
}

// Holds audio back until its video has seen an SPS, as the transports do: the
// video pump sets the flag while the audio pump reads it.
class GatedSession : private TestClient, public MediaSession {
 public:
  GatedSession() : MediaSession(clientMedia, nullptr), video_(0x55) {}
  MediaStatus sendVideo(PacketSpan packets, timeval&) override {
    videoPackets += packets.count - video_.nextForwarded(packets, 0);
    return MediaStatus::Ok;
  }
  MediaStatus sendAudio(PacketSpan packets, timeval&) override {
    if (video_.hasKeyFrame()) audioPackets += packets.count;
    return MediaStatus::Ok;
  }

  std::atomic<unsigned> videoPackets{0};
  std::atomic<unsigned> audioPackets{0};

 private:
  TrackState video_;
};

TEST(RTPMediaSink, VideoAndAudioPumpsDeliverConcurrently) {
  RTPMediaSink sink = makeSink();
  std::vector<GatedSession*> sessions;
  for (int i = 0; i < 3; ++i) sessions.push_back(add(sink, std::make_unique<GatedSession>()));
  const Bytes sps = makeNalUnit(0x67, 10);
  constexpr unsigned kUnits = 300;
  std::thread videoPump([&] {
    sink.pushVideo(sps.data(), static_cast<unsigned>(sps.size()), 0);
    for (unsigned i = 0; i < kUnits; ++i) pushSlice(sink);
  });
  std::thread audioPump([&] {
    for (unsigned i = 0; i < kUnits; ++i) pushFrame(sink);
  });
  videoPump.join();
  audioPump.join();
  for (GatedSession* session : sessions) {
    EXPECT_EQ(session->videoPackets, kUnits + 1);
    EXPECT_LE(session->audioPackets, kUnits);  // frames before the SPS were held back
  }
  const unsigned before = sessions[0]->audioPackets;
  pushFrame(sink);
  EXPECT_EQ(sessions[0]->audioPackets, before + 1);
}

}  // namespace
