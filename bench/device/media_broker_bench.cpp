// Cost of the media broker per delivered batch: the producer's write into the
// ring and a subscriber's checked copy out of it.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "device/media_broker_producer.h"
#include "platform/media_broker.h"

namespace {

// One access unit of `bytes` slice data behind an SPS and a PPS, as a key frame.
void BM_PublishAndPopVideo(benchmark::State& state) {
  // The instance name carries this process's id, so each benchmark process names its own broker
  // instance.
  const std::string instance = "Bench" + std::to_string(getpid());
  setMediaBrokerInstance(instance.c_str());
  auto producer = MediaBrokerProducer::openVideo(2);
  const int32_t params[2] = {2, 16000};
  TVideoSubscriber* sub = AddVideoSubscriber("bench", params, kMediaBrokerLive);
  ResumeVideo(sub);
  const uint8_t sps[] = {0x67, 0x42, 0xC0, 0x1E, 0xD9};
  const uint8_t pps[] = {0x68, 0xCE, 0x3C, 0x80};
  std::vector<uint8_t> slice(static_cast<size_t>(state.range(0)), 0x5A);
  // Byte 0 is the slice's NAL header: 0x65 & 0x1F = 5, an IDR slice, as 0x67 gives 7 (SPS) and
  // 0x68 gives 8 (PPS) in the arrays above.
  slice[0] = 0x65;
  const MediaBrokerNal nals[] = {{sps, sizeof sps}, {pps, sizeof pps}, {slice.data(), static_cast<uint32_t>(slice.size())}};
  uint64_t ts = 0;
  for (auto _ : state) {
    // Each iteration advances the timestamp by 40000, so the first published frame carries 40000,
    // not 0.
    producer->publishVideo(nals, 3, ts += 40000);
    const TVideoFrameBatch* batch = nullptr;
    const TVideoFrameUnit* units = nullptr;
    uint8_t* data = nullptr;
    // One publish must leave exactly one batch ready for the live subscriber; no event, or no
    // frames to pop, marks the run as lost.
    if (HasVideoEvent(sub) == 0 || PopVideoFrames(sub->handle, &batch, &units, &data) == 0) state.SkipWithError("lost");
    ReleaseVideoEvent(sub);
    benchmark::DoNotOptimize(data);
  }
  // Only slice bytes are counted, not the SPS and PPS: at Arg(4000), 1000 iterations report
  // 4,000,000 bytes.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
  RemoveVideoSubscriber(sub);
  // The producer is closed before its stream 2 is removed, the same number openVideo was given.
  producer.reset();
  MediaBrokerProducer::remove(StreamKind::Video, 2);
}
BENCHMARK(BM_PublishAndPopVideo)->Arg(4000)->Arg(40000)->Arg(400000);

void BM_PublishAndPopAudio(benchmark::State& state) {
  const std::string instance = "Bench" + std::to_string(getpid());
  setMediaBrokerInstance(instance.c_str());
  auto producer = MediaBrokerProducer::openAudioIn();
  const int32_t rate = 16000;
  TAudioInSubscriber* sub = AddAudioInSubscriber("bench", &rate, kMediaBrokerLive);
  ResumeAudioIn(sub);
  uint8_t samples[kAudioInFrameBytes] = {};
  uint64_t ts = 0;
  for (auto _ : state) {
    // Every audio frame is one zeroed kAudioInFrameBytes buffer, stamped 20000 after the previous
    // one.
    producer->publishAudio(samples, sizeof samples, ts += 20000);
    const TAudioInFrame* frame = nullptr;
    uint8_t* out = nullptr;
    if (HasAudioInEvent(sub) == 0 || PopAudioInFrame(sub->handle, &frame, &out) == 0) state.SkipWithError("lost");
    ReleaseAudioInEvent(sub);
    benchmark::DoNotOptimize(out);
  }
  RemoveAudioInSubscriber(sub);
  producer.reset();
  MediaBrokerProducer::remove(StreamKind::AudioIn, 0);
}
BENCHMARK(BM_PublishAndPopAudio);

}  // namespace
