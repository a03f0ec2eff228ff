// Hot path figures: one key frame fanned out to N clients, the G.711 encoders,
// and the RTCP receive path.
#include <benchmark/benchmark.h>
#include <syslog.h>

#include <memory>
#include <vector>

#include "rtp/audio_packetizers.h"
#include "rtp/h264_packetizer.h"
#include "rtp/rtcp.h"
#include "rtp/rtp_media_sink.h"
#include "rtp/track_state.h"

namespace {

// What a transport does with the shared batch before the socket: copy the header
// with its SSRC, note the SPS, touch the bytes it would hand to the kernel.
// The client it stands for, built before its MediaSession base takes it.
struct BenchClient {
  ClientMedia clientMedia{0, 1};
};

class StampingSession : private BenchClient, public MediaSession {
 public:
  explicit StampingSession(uint32_t ssrc) : MediaSession(clientMedia, nullptr), track_(ssrc) {}
  MediaStatus sendVideo(PacketSpan packets, timeval&) override {
    for (unsigned i = track_.nextForwarded(packets, 0); i < packets.count; ++i) touch(packets.packets[i]);
    return MediaStatus::Ok;
  }
  MediaStatus sendAudio(PacketSpan packets, timeval&) override {
    for (unsigned i = 0; i < packets.count; ++i) touch(packets.packets[i]);
    return MediaStatus::Ok;
  }

 private:
  void touch(const RtpPacketRef& packet) {
    unsigned char header[12];
    track_.copyHeader(packet.data, header);
    benchmark::DoNotOptimize(header);
    benchmark::DoNotOptimize(packet.tail != nullptr ? packet.tail[packet.tailLength - 1] : packet.data[packet.length - 1]);
  }

  TrackState track_;
};

std::vector<unsigned char> nalUnit(unsigned char header, unsigned payload) {
  std::vector<unsigned char> unit = {0, 0, 0, 1, header};
  for (unsigned i = 0; i < payload; ++i) unit.push_back(static_cast<unsigned char>(i * 31));
  return unit;
}

void BM_H264KeyFrameFanOut(benchmark::State& state) {
  RTPMediaSink sink(std::make_unique<H264RTP>(), nullptr);
  for (int i = 0; i < state.range(0); ++i) sink.addSession(std::make_unique<StampingSession>(0x100 + i));
  const auto keyFrame = nalUnit(0x65, 100 * 1024);
  for (auto _ : state)
    benchmark::DoNotOptimize(sink.pushVideo(keyFrame.data(), static_cast<unsigned>(keyFrame.size()), 0));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(keyFrame.size()));
}
BENCHMARK(BM_H264KeyFrameFanOut)->Arg(1)->Arg(8)->Arg(32);

std::vector<unsigned char> speechFrame() {
  std::vector<unsigned char> frame(640);
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<unsigned char>(i * 131 + 17);
  return frame;
}

template <typename Encoder>
void BM_G711Encode(benchmark::State& state) {
  Encoder encoder(16000);
  const auto frame = speechFrame();
  unsigned char out[320];
  for (auto _ : state) {
    benchmark::DoNotOptimize(encoder.encode(frame.data(), out, static_cast<unsigned>(frame.size())));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 320);  // samples
}
BENCHMARK_TEMPLATE(BM_G711Encode, G711ARTP);
BENCHMARK_TEMPLATE(BM_G711Encode, G711URTP);

void BM_RtcpOnReceive(benchmark::State& state) {
  setlogmask(LOG_MASK(LOG_EMERG));  // feedback lines would time syslog, not the parser
  EventLoop loop;
  RTCP::Counts counts;
  RTCP rtcp(loop, counts);
  // A typical receiver compound: RR with one report block + SDES CNAME.
  const std::vector<unsigned char> compound = {
      0x81, 0xC9, 0x00, 0x07, 0xDE, 0xAD, 0xBE, 0xEF, 0x12, 0x34, 0x56, 0x78, 0x00, 0x00, 0x00, 0x00,
      0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
      0x81, 0xCA, 0x00, 0x03, 0xDE, 0xAD, 0xBE, 0xEF, 0x01, 0x06, 'c',  'l',  'i',  'e',  'n',  't',
  };
  for (auto _ : state) benchmark::DoNotOptimize(rtcp.onReceive(compound.data(), static_cast<unsigned>(compound.size())));
}
BENCHMARK(BM_RtcpOnReceive);

}  // namespace
