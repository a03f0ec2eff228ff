/*
 * Tests the H.264 packetizer and the shared RTP base. The packetizer tests cover single NAL
 * packets versus FU-A fragmentation at the table's boundaries, zero-copy batch cutting, fixed
 * header bytes, forbidden-bit and NRI handling, empty units, send failures and the periodic yield
 * callback. The base tests cover timestamp conversion and sending with no callback. Each test
 * captures packets through a PacketRecorder or a PacketBatch and compares them byte by byte.
 */
#include "rtp/h264_packetizer.h"

#include <gtest/gtest.h>

#include <numeric>

#include "rtp/audio_packetizers.h"
#include "rtp_test_support.h"

namespace {

// Bytes 2–3 of the RTP header, big-endian.
uint16_t sequenceOf(const Bytes& packet) { return static_cast<uint16_t>((packet[2] << 8) | packet[3]); }

struct FragmentRow {
  const char* name;
  unsigned payloadSize;                // P: NAL payload behind the header byte
  std::vector<unsigned> fragments;     // payload bytes per FU-A fragment; empty = single packet
};

TEST(H264RTP, CutsUnitsIntoTheFragmentTable) {
  std::vector<unsigned> twentyOne(20, 1400);
  // A payload up to 1464 bytes goes in one packet. Beyond that, fragments are 1400 bytes, and a
  // tail of at most 64 bytes joins the previous fragment: 2864 = 1400 + 1464, but 2865 leaves a
  // 65-byte third fragment.
  twentyOne.push_back(1464);  // 29464 = 21 * 1400 + 64: the 64-byte tail is merged
  const FragmentRow rows[] = {
      {"EmptyPayload", 0, {}},
      {"LargestSingle", 1464, {}},
      {"SmallestFuA", 1465, {1400, 65}},
      {"TwoFull", 2800, {1400, 1400}},
      {"TailMerged", 2864, {1400, 1464}},
      {"TailOwnFragment", 2865, {1400, 1400, 65}},
      {"TwentyOneFragments", 29464, twentyOne},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    H264RTP packetizer;
    PacketRecorder recorder;
    packetizer.setSendCallback(recorder.callback());
    // The unit is a 4-byte start code, the header byte and the payload, which is why the
    // comparisons below skip 5 bytes.
    const Bytes unit = makeNalUnit(0x65, row.payloadSize);  // IDR slice, NRI 3
    ASSERT_EQ(packetizer.sendFrame(unit.data(), static_cast<unsigned>(unit.size()), 1000000), MediaStatus::Ok);

    if (row.fragments.empty()) {
      ASSERT_EQ(recorder.packets.size(), 1u);
      const Bytes& packet = recorder.packets[0];
      // A 12-byte RTP header, then the NAL header byte, then the payload.
      ASSERT_EQ(packet.size(), 13u + row.payloadSize);
      EXPECT_EQ(packet[1], 0xE0);  // M = 1, PT 96
      EXPECT_EQ(packet[12], 0x65);
      EXPECT_TRUE(std::equal(unit.begin() + 5, unit.end(), packet.begin() + 13));
      continue;
    }
    ASSERT_EQ(recorder.packets.size(), row.fragments.size());
    Bytes reassembled;
    for (size_t k = 0; k < row.fragments.size(); ++k) {
      SCOPED_TRACE(k);
      const Bytes& packet = recorder.packets[k];
      const bool last = k + 1 == row.fragments.size();
      // A 12-byte RTP header, then the FU indicator and FU header, then the fragment.
      ASSERT_EQ(packet.size(), 14u + row.fragments[k]);
      EXPECT_EQ(packet[1], last ? 0xE0 : 0x60);  // marker only on the last fragment
      EXPECT_EQ(sequenceOf(packet), k + 1);
      EXPECT_EQ(packet[12], 0x7C);  // FU indicator: NRI 3, type 28
      // The start bit 0x80 is on the first fragment and the end bit 0x40 on the last; the low bits
      // keep type 5 from the unit's header.
      EXPECT_EQ(packet[13], (k == 0 ? 0x80 : 0x00) | (last ? 0x40 : 0x00) | 0x05);
      reassembled.insert(reassembled.end(), packet.begin() + 14, packet.end());
    }
    // Concatenating the fragments gives back the payload without the header byte, which travels
    // only in the FU bytes.
    EXPECT_EQ(reassembled, Bytes(unit.begin() + 5, unit.end()));
  }
}

// Cut into a batch, as the sink does, a packet is its header and FU bytes in
// the batch's slot and its payload read in place from the unit: the same
// bytes as the packets cut into the scratch buffer, none of the payload copied.
TEST(H264RTP, BatchPacketsReadThePayloadInPlace) {
  for (unsigned payloadSize : {0u, 1u, 1464u, 1465u, 2864u, 2865u, 29464u}) {
    SCOPED_TRACE(payloadSize);
    const Bytes unit = makeNalUnit(0x65, payloadSize);
    const auto size = static_cast<unsigned>(unit.size());
    H264RTP copying;
    PacketRecorder recorder;
    copying.setSendCallback(recorder.callback());
    ASSERT_EQ(copying.sendFrame(unit.data(), size, 1000000), MediaStatus::Ok);

    H264RTP cutting;
    // 32 slots hold the largest case, 21 packets.
    PacketBatch batch(32, cutting.batchSlotSize());
    cutting.setSendCallback(
        [&batch](unsigned char*, unsigned int length, unsigned long long) {
          batch.commit(length);
          return MediaStatus::Ok;
        },
        &batch);
    ASSERT_EQ(cutting.sendFrame(unit.data(), size, 1000000), MediaStatus::Ok);

    const PacketSpan packets = batch.packets();
    ASSERT_EQ(packets.count, recorder.packets.size());
    for (unsigned k = 0; k < packets.count; ++k) {
      SCOPED_TRACE(k);
      const RtpPacketRef& packet = packets.packets[k];
      EXPECT_LE(packet.length, kRtpHeaderSize + kMaxPacketLead);
      Bytes whole(packet.data, packet.data + packet.length);
      if (packet.tail != nullptr) {
        EXPECT_GT(packet.tailLength, 0u);
        // The tail must lie inside the caller's unit, which proves the payload is read in place
        // rather than copied.
        EXPECT_GE(packet.tail, unit.data());
        EXPECT_LE(packet.tail + packet.tailLength, unit.data() + unit.size());
        whole.insert(whole.end(), packet.tail, packet.tail + packet.tailLength);
      }
      EXPECT_EQ(packet.payloadSize(), whole.size() - kRtpHeaderSize);
      EXPECT_EQ(whole, recorder.packets[k]);
    }
  }
}

TEST(H264RTP, WritesTheFixedHeader) {
  H264RTP packetizer;
  PacketRecorder recorder;
  packetizer.setSendCallback(recorder.callback());
  const Bytes sps = {0x00, 0x00, 0x00, 0x01, 0x67, 0x42, 0x00, 0x1F};
  ASSERT_EQ(packetizer.sendFrame(sps.data(), static_cast<unsigned>(sps.size()), 1000000), MediaStatus::Ok);
  // Sent one second later, so the second packet carries timestamp 180000 = 0x0002BF20 and sequence
  // 2.
  ASSERT_EQ(packetizer.sendFrame(sps.data(), static_cast<unsigned>(sps.size()), 2000000), MediaStatus::Ok);
  const Bytes first = {
      0x80,                    // V = 2, no padding, no extension, no CSRC
      0xE0,                    // M = 1 (also on SPS), PT 96
      0x00, 0x01,              // the first video packet carries sequence 1
      0x00, 0x01, 0x5F, 0x90,  // 1 s at 90 kHz = 90000
      0x00, 0x00, 0x01, 0xCA,  // SSRC placeholder
      0x67, 0x42, 0x00, 0x1F,  // NAL header and payload, start code dropped
  };
  const Bytes second = {0x80, 0xE0, 0x00, 0x02, 0x00, 0x02, 0xBF, 0x20, 0x00, 0x00,
                        0x01, 0xCA, 0x67, 0x42, 0x00, 0x1F};
  ASSERT_EQ(recorder.packets.size(), 2u);
  EXPECT_EQ(recorder.packets[0], first);
  EXPECT_EQ(recorder.packets[1], second);
  EXPECT_EQ(recorder.times[1], 2000000u);  // the broker time travels with the packet
}

TEST(H264RTP, ClearsTheForbiddenBitAndKeepsNri) {
  struct Row {
    const char* name;
    uint8_t nalHeader;
    unsigned payloadSize;
    uint8_t byte12;         // single NAL header or FU indicator
    uint8_t firstFuHeader;  // 0 for single packets
  };
  // The F bit 0x80 is cleared and NRI kept. 0xE5 gives 0x65 single, or indicator 0x60 | 28 = 0x7C
  // with FU header 0x80 | 5. NRI 1 gives 0x3C with 0x81, and NRI 0 gives 0x1C with 0x86.
  const Row rows[] = {
      {"SingleWithFBit", 0xE5, 10, 0x65, 0},
      {"SingleNri1", 0x21, 10, 0x21, 0},
      {"FuAWithFBit", 0xE5, 3000, 0x7C, 0x85},
      {"FuANri1", 0x21, 3000, 0x3C, 0x81},
      {"FuANri0", 0x06, 3000, 0x1C, 0x86},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    H264RTP packetizer;
    PacketRecorder recorder;
    packetizer.setSendCallback(recorder.callback());
    const Bytes unit = makeNalUnit(row.nalHeader, row.payloadSize);
    packetizer.sendFrame(unit.data(), static_cast<unsigned>(unit.size()), 0);
    ASSERT_FALSE(recorder.packets.empty());
    for (const Bytes& packet : recorder.packets) EXPECT_EQ(packet[12], row.byte12);
    if (row.firstFuHeader != 0) {
      EXPECT_EQ(recorder.packets[0][13], row.firstFuHeader);
    }
  }
}

TEST(H264RTP, StartCodeOnlyUnitIsEmptyAndKeepsTheCounter) {
  H264RTP packetizer;
  PacketRecorder recorder;
  packetizer.setSendCallback(recorder.callback());
  const Bytes startCode = {0x00, 0x00, 0x00, 0x01};
  EXPECT_EQ(packetizer.sendFrame(startCode.data(), 4, 0), MediaStatus::EmptyUnit);
  // A start code alone and a zero length both send nothing, and the next unit still gets sequence
  // 1.
  EXPECT_EQ(packetizer.sendFrame(startCode.data(), 0, 0), MediaStatus::EmptyUnit);
  EXPECT_TRUE(recorder.packets.empty());
  const Bytes unit = makeNalUnit(0x41, 20);
  packetizer.sendFrame(unit.data(), static_cast<unsigned>(unit.size()), 0);
  ASSERT_EQ(recorder.packets.size(), 1u);
  EXPECT_EQ(sequenceOf(recorder.packets[0]), 1);
}

TEST(H264RTP, FailedMiddleFragmentStillSendsTheRest) {
  H264RTP packetizer;
  PacketRecorder recorder;
  // The second of three packets fails, yet the third is still sent and the call reports Failed;
  // 0x45 is the end bit plus type 5.
  recorder.failAt = {1};
  packetizer.setSendCallback(recorder.callback());
  const Bytes unit = makeNalUnit(0x65, 2865);
  EXPECT_EQ(packetizer.sendFrame(unit.data(), static_cast<unsigned>(unit.size()), 0), MediaStatus::Failed);
  ASSERT_EQ(recorder.packets.size(), 3u);
  EXPECT_EQ(recorder.packets[2][13], 0x45);  // the end fragment went out

  // A failing single-packet send is reported as Failed too, on the same packetizer with a new
  // recorder.
  PacketRecorder single;
  single.failAt = {0};
  packetizer.setSendCallback(single.callback());
  const Bytes small = makeNalUnit(0x41, 100);
  EXPECT_EQ(packetizer.sendFrame(small.data(), static_cast<unsigned>(small.size()), 0), MediaStatus::Failed);
}

// The yield hook is a plain function that cannot capture, so it reaches the log and recorder
// through these globals.
std::vector<size_t>* yieldLog = nullptr;
PacketRecorder* yieldRecorder = nullptr;
int recordYield() {
  yieldLog->push_back(yieldRecorder->packets.size());
  return 0;
}

TEST(H264RTP, YieldsBeforeEveryTwentiethFragment) {
  std::vector<size_t> log;
  PacketRecorder recorder;
  yieldLog = &log;
  yieldRecorder = &recorder;
  H264RTP packetizer(recordYield);
  packetizer.setSendCallback(recorder.callback());
  // 56000 = 40 * 1400, so there is no tail to merge.
  const Bytes unit = makeNalUnit(0x65, 56000);  // exactly 40 fragments
  ASSERT_EQ(packetizer.sendFrame(unit.data(), static_cast<unsigned>(unit.size()), 0), MediaStatus::Ok);
  ASSERT_EQ(recorder.packets.size(), 40u);
  // Packets already sent when the processor is yielded: before fragment 20 and 40.
  EXPECT_EQ(log, (std::vector<size_t>{19, 39}));
}

TEST(RTP, ConvertsBrokerTimeToRoundedClockUnits) {
  struct Row {
    const char* name;
    uint32_t clockRate;
    unsigned long long timestampUs;
    uint32_t expected;
  };
  // 62 µs at 8000 Hz is 0.496 units, which gives 0, and 63 µs is 0.504, which gives 1. 50 µs at 90
  // kHz is 4.5 and rounds up to 5, and 47721858846 µs is 4294967296.14 units, which wraps to 0.
  const Row rows[] = {
      {"OneSecondVideo", 90000, 1000000, 90000},
      {"RoundsDown0_496", 8000, 62, 0},
      {"RoundsUp0_504", 8000, 63, 1},
      {"HalfRoundsUp", 90000, 50, 5},  // 4.5 units
      {"WrapsModulo2To32", 90000, 47721858846ull, 0},  // 4294967296.14 units
      // 2027 in microseconds since 1970: 90000 * t leaves 64 bits; the exact
      // 162000000000000 modulo 2^32 is 0x90742000.
      {"ProductPast64Bits", 90000, 1800000000000000ull, 0x90742000u},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Any subclass reaches the base conversion; PCM16RTP takes the clock rate as its argument.
    PCM16RTP packetizer(row.clockRate);
    EXPECT_EQ(packetizer.toRtpTimestamp(row.timestampUs), row.expected);
  }
}

TEST(RTP, SendWithoutCallbackHasNoTarget) {
  H264RTP packetizer;
  unsigned char packet[16] = {};
  // No send callback was set, so the packet has no target.
  EXPECT_EQ(packetizer.sendPacket(packet, sizeof packet, 0), MediaStatus::NoTarget);
}

}  // namespace
