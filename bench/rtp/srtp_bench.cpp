// SRTP of one 1400-byte RTP packet (12-byte header, 1388 bytes payload), per
// viewer and packet on the RTSPS media path: in place, and gathered from a
// shared payload into a send buffer.
// Host figures (x86_64, RelWithDebInfo, 2026-12-13): 1.3 us CPU (1.9 us wall on
// the shared 2-core machine) per packet either way, no allocation; the former
// transform, libsrtp2 on NSS, took ~17 us and 14 allocations per packet.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "common/byte_order.h"
#include "rtp/srtp_sender.h"

namespace {

constexpr unsigned kPacketSize = 1400;
constexpr unsigned kHeaderSize = 12;
constexpr uint8_t kKey[kSrtpMasterKeySize] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,
                                              16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30};

std::vector<uint8_t> rtpPacket() {
  std::vector<uint8_t> packet(kPacketSize + kSrtpAuthTagSize);
  packet[0] = 0x80;
  packet[1] = 96;
  writeBe32(&packet[8], 0x5EED0001);
  for (unsigned i = kHeaderSize; i < kPacketSize; ++i) packet[i] = static_cast<uint8_t>(i * 31);
  return packet;
}

void BM_SrtpProtectRtpInPlace(benchmark::State& state) {
  SrtpSender sender(kKey);
  std::vector<uint8_t> packet = rtpPacket();
  uint16_t sequence = 0;
  for (auto _ : state) {
    writeBe16(&packet[2], ++sequence);  // each packet newer than the last, as on a track
    benchmark::DoNotOptimize(sender.protectRtp(packet.data(), kPacketSize, static_cast<unsigned>(packet.size())));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kPacketSize);
}
BENCHMARK(BM_SrtpProtectRtpInPlace);

void BM_SrtpProtectRtpGathered(benchmark::State& state) {
  SrtpSender sender(kKey);
  std::vector<uint8_t> packet = rtpPacket();
  std::vector<uint8_t> out(packet.size());
  uint16_t sequence = 0;
  for (auto _ : state) {
    writeBe16(&packet[2], ++sequence);
    benchmark::DoNotOptimize(sender.protectRtp(packet.data(), kHeaderSize, packet.data() + kHeaderSize,
                                               kPacketSize - kHeaderSize, out.data(),
                                               static_cast<unsigned>(out.size())));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kPacketSize);
}
BENCHMARK(BM_SrtpProtectRtpGathered);

}  // namespace
