// Proves the media path allocates nothing per packet or per unit: this test
// binary replaces the global allocation functions with counting ones.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "rtp/audio_packetizers.h"
#include "rtp/h264_packetizer.h"
#include "rtp/key_frame_cache.h"
#include "rtp/key_frame_replay.h"
#include "rtp/rtcp.h"
#include "rtp/rtp_media_sink.h"
#include "rtp/track_state.h"
#include "rtp_test_support.h"

namespace {
std::atomic<unsigned long> allocations{0};

void* countedAllocation(std::size_t size) {
  ++allocations;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
}  // namespace

// Once these are inlined into a caller of the library's operator new, GCC
// cannot see that the pair is replaced together and warns of a mismatch.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) { return countedAllocation(size); }
void* operator new[](std::size_t size) { return countedAllocation(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  ++allocations;
  return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  ++allocations;
  return std::malloc(size == 0 ? 1 : size);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

// Behaves like a real transport on the shared batch: copies the header with its SSRC, waits
// for the SPS, counts the packet for its RTCP reports, "sends" by checksumming.
class StampingSession : private TestClient, public MediaSession {
 public:
  StampingSession(EventLoop& loop, uint32_t ssrc)
      : MediaSession(clientMedia, nullptr),
        video_(ssrc),
        audio_(ssrc + 1),
        videoRtcp_(loop, videoCounts_),
        audioRtcp_(loop, audioCounts_) {
    videoRtcp_.setSendCallback([](unsigned char*, unsigned int, unsigned long long) { return MediaStatus::Ok; });
    audioRtcp_.setSendCallback([](unsigned char*, unsigned int, unsigned long long) { return MediaStatus::Ok; });
  }
  MediaStatus sendVideo(PacketSpan packets, timeval& now) override {
    for (unsigned i = video_.nextForwarded(packets, 0); i < packets.count; ++i)
      send(video_, videoRtcp_, packets.packets[i], now);
    return MediaStatus::Ok;
  }
  MediaStatus sendAudio(PacketSpan packets, timeval& now) override {
    if (!video_.hasKeyFrame()) return MediaStatus::Ok;
    for (unsigned i = 0; i < packets.count; ++i) send(audio_, audioRtcp_, packets.packets[i], now);
    return MediaStatus::Ok;
  }

  unsigned long checksum = 0;

 private:
  void send(TrackState& track, RTCP& rtcp, const RtpPacketRef& packet, const timeval& now) {
    unsigned char header[12];
    track.copyHeader(packet.data, header);
    rtcp.onPacketsSent(header, 1, packet.payloadSize(), now);
    checksum += (packet.tail != nullptr ? packet.tail[packet.tailLength - 1] : packet.data[packet.length - 1]) +
                packet.payloadSize();
  }

  TrackState video_;
  TrackState audio_;
  RTCP::Counts videoCounts_;
  RTCP::Counts audioCounts_;
  RTCP videoRtcp_;
  RTCP audioRtcp_;
};

TEST(MediaPathAllocations, LargeUnitFansOutWithoutAllocating) {
  EventLoop loop;
  RTPMediaSink sink(std::make_unique<H264RTP>(), std::make_unique<G711URTP>(16000));
  std::vector<StampingSession*> sessions;
  for (uint32_t i = 0; i < 4; ++i) {
    auto session = std::make_unique<StampingSession>(loop, 0x1000 + i);
    sessions.push_back(session.get());
    sink.addSession(std::move(session));
  }
  const Bytes sps = makeNalUnit(0x67, 12);
  const Bytes keyFrame = makeNalUnit(0x65, 100 * 1024);  // 74 fragments
  const Bytes slice = makeNalUnit(0x41, 900);
  const Bytes audioFrame(640, 0x11);
  // Warm-up: the first packet of each track sends its first report and arms a timer.
  ASSERT_EQ(sink.pushVideo(sps.data(), static_cast<unsigned>(sps.size()), 0), MediaStatus::Ok);
  ASSERT_EQ(sink.pushAudio(audioFrame.data(), static_cast<unsigned>(audioFrame.size()), 0), MediaStatus::Ok);

  const unsigned long before = allocations.load();
  ASSERT_EQ(sink.pushVideo(keyFrame.data(), static_cast<unsigned>(keyFrame.size()), 40000), MediaStatus::Ok);
  ASSERT_EQ(sink.pushVideo(slice.data(), static_cast<unsigned>(slice.size()), 80000), MediaStatus::Ok);
  ASSERT_EQ(sink.pushAudio(audioFrame.data(), static_cast<unsigned>(audioFrame.size()), 20000), MediaStatus::Ok);
  EXPECT_EQ(allocations.load() - before, 0u);

  for (StampingSession* session : sessions) EXPECT_GT(session->checksum, 100u * 1024u);  // all were served
}

// The pump keeps each key frame and a client that starts gets it: once the
// cache has grown to the key frame's size, neither allocates.
TEST(MediaPathAllocations, KeyFrameIsKeptAndSentWithoutAllocating) {
  EventLoop loop;
  const BrokerBatch keyFrame({{makeNalUnit(0x67, 12), 7}, {makeNalUnit(0x65, 100 * 1024), 5}}, 1000000);
  KeyFrameCache cache;
  cache.reset(0);
  KeyFrameReplay replay;
  StampingSession first(loop, 0x2000);
  // Warm-up: the cache's buffer grows; the client's first report arms a timer.
  cache.noteBatch(keyFrame.units.data(), 2, keyFrame.data.data(), true, 0);
  timeval now{};
  gettimeofday(&now, nullptr);
  ASSERT_EQ(replay.send(cache, first, now), MediaStatus::Ok);

  const unsigned long before = allocations.load();
  cache.noteBatch(keyFrame.units.data(), 2, keyFrame.data.data(), true, 1000);
  ASSERT_EQ(replay.send(cache, first, now), MediaStatus::Ok);
  EXPECT_EQ(allocations.load() - before, 0u);
  EXPECT_GT(first.checksum, 2u * 100u * 1024u);
}

TEST(MediaPathAllocations, CounterSeesAllocations) {
  // Guards the proof above: the replacement is really in use.
  const unsigned long before = allocations.load();
  auto probe = std::make_unique<Bytes>(64);
  EXPECT_GE(allocations.load() - before, 2u);
}

}  // namespace
