#include "rtp/rtcp.h"

#include <gtest/gtest.h>
#include <sys/time.h>
#include <syslog.h>
#include <unistd.h>

#include <string>

#include "common/byte_order.h"
#include "rtp_test_support.h"
#include "tests/support/log_capture.h"

namespace {

TEST(RtcpPacket, NtpTimeOfTheLastPacket) {
  struct Row {
    const char* name;
    uint32_t microseconds;
    uint32_t fraction;
  };
  // The fraction counts one microsecond late: 1 us is 4294.97 units.
  const Row rows[] = {
      {"StartOfSecond", 0, 4294},
      {"HalfSecond", 500000, 2147487942u},
      {"LastMicrosecondSaturates", 999999, 4294967295u},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(ntpFraction(row.microseconds), row.fraction);
  }
  EXPECT_EQ(ntpSeconds(0), 2208988800u);
  EXPECT_EQ(ntpSeconds(1700000000), 3908988800u);
  EXPECT_EQ(ntpSeconds(2085978496), 0u);  // 7 Feb 2036: the NTP era wraps
}

// The cumulative loss is a signed 24-bit field: more duplicates than losses
// make it negative, and it saturates both ways.
TEST(RtcpPacket, ReceiverReportCumulativeLossIsSigned24Bits) {
  struct Row {
    int32_t lost;
    uint32_t word;  // fraction lost 0x40, then the field
  };
  const Row rows[] = {
      {0, 0x40000000},        {3, 0x40000003},         {-1, 0x40FFFFFF},
      {8388607, 0x407FFFFF},  {9000000, 0x407FFFFF},   // saturated
      {-8388608, 0x40800000}, {-9000000, 0x40800000},  // saturated
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.lost);
    uint8_t report[kReceiverReportSize];
    writeReceiverReport(report, 0x11223344, ReportBlock{0x55667788, 0x40, row.lost, 0x0001FFFF, 7, 0xF1A08000, 0x18000});
    EXPECT_EQ(readBe32(report + 12), row.word);
    EXPECT_EQ(readBe32(report + 8), 0x55667788u);
    EXPECT_EQ(readBe32(report + 28), 0x18000u);
  }
}

// The client's sender report is found by its SSRC anywhere in the compound,
// and not in a packet that overruns it.
TEST(RtcpPacket, FindsTheSenderReportOfOneSsrc) {
  Bytes compound(2 * kSenderReportSize);
  writeSenderReport(compound.data(), SenderReport{0x0A, 0xE9C5F1A0, 0x80001000, 0, 0, 0});
  writeSenderReport(compound.data() + kSenderReportSize, SenderReport{0x0B, 0x00001234, 0x56780000, 0, 0, 0});
  uint32_t middle = 0;
  EXPECT_TRUE(findSenderReport(compound.data(), compound.size(), 0x0B, middle));
  EXPECT_EQ(middle, 0x12345678u);
  EXPECT_TRUE(findSenderReport(compound.data(), compound.size(), 0x0A, middle));
  EXPECT_EQ(middle, 0xF1A08000u);
  EXPECT_FALSE(findSenderReport(compound.data(), compound.size(), 0x0C, middle));
  EXPECT_FALSE(findSenderReport(compound.data(), compound.size() - 1, 0x0B, middle));
}

TEST(RtcpPacket, WritesSenderReportAndTmmbn) {
  uint8_t report[kSenderReportSize];
  writeSenderReport(report, SenderReport{0x11223344, 0xE9C5F1A0, 0x80001000, 0xAABBCCDD, 3, 300});
  const Bytes expectedReport = {
      0x80, 0xC8, 0x00, 0x06,  // V 2, RC 0, PT 200, length 6
      0x11, 0x22, 0x33, 0x44,  // SSRC
      0xE9, 0xC5, 0xF1, 0xA0,  // NTP seconds
      0x80, 0x00, 0x10, 0x00,  // NTP fraction
      0xAA, 0xBB, 0xCC, 0xDD,  // RTP timestamp
      0x00, 0x00, 0x00, 0x03,  // packet count
      0x00, 0x00, 0x01, 0x2C,  // octet count
  };
  EXPECT_EQ(Bytes(report, report + sizeof report), expectedReport);

  const Bytes tmmbr = {
      0x83, 0xCD, 0x00, 0x04,  // FMT 3 (TMMBR), PT 205, length 4
      0xDE, 0xAD, 0xBE, 0xEF,  // client SSRC
      0x00, 0x00, 0x00, 0x00,  // media source
      0x11, 0x22, 0x33, 0x44,  // FCI: our SSRC
      0x14, 0x07, 0xD0, 0x28,  // MxTBR exponent 5, mantissa 8000, overhead 40
  };
  uint8_t tmmbn[kTmmbnSize];
  writeTmmbn(tmmbn, 0x11223344, tmmbr.data());
  const Bytes expectedTmmbn = {
      0x84, 0xCD, 0x00, 0x04,  // FMT 4 (TMMBN), PT 205, length 4
      0x11, 0x22, 0x33, 0x44,  // sender SSRC
      0x11, 0x22, 0x33, 0x44,  // media source SSRC
      0x11, 0x22, 0x33, 0x44,  // FCI SSRC
      0x14, 0x07, 0xD0, 0x28,  // copied from the request
  };
  EXPECT_EQ(Bytes(tmmbn, tmmbn + sizeof tmmbn), expectedTmmbn);
}

// A 112-byte RTP packet (100 payload bytes) with the given timestamp and SSRC.
Bytes rtpPacket(uint32_t timestamp, uint32_t ssrc) {
  Bytes packet(112, 0x5A);
  const uint8_t header[] = {0x80, 0x60, 0x00, 0x01,
                            static_cast<uint8_t>(timestamp >> 24), static_cast<uint8_t>(timestamp >> 16),
                            static_cast<uint8_t>(timestamp >> 8), static_cast<uint8_t>(timestamp),
                            static_cast<uint8_t>(ssrc >> 24), static_cast<uint8_t>(ssrc >> 16),
                            static_cast<uint8_t>(ssrc >> 8), static_cast<uint8_t>(ssrc)};
  std::copy(std::begin(header), std::end(header), packet.begin());
  return packet;
}

uint32_t be32(const Bytes& bytes, size_t offset) {
  return (uint32_t{bytes[offset]} << 24) | (uint32_t{bytes[offset + 1]} << 16) |
         (uint32_t{bytes[offset + 2]} << 8) | bytes[offset + 3];
}

// Microseconds from now until the RTCP handler's pending report.
int64_t reportDelayUs(const RTCP& rtcp) {
  return static_cast<int64_t>(rtcp.reportTimer() >> 16) - static_cast<int64_t>(EventLoop::nowUs());
}

class RtcpTest : public ::testing::Test {
 protected:
  void SetUp() override { rtcp_.setSendCallback(sent_.callback()); }

  EventLoop loop_;
  RTCP::Counts counts_;
  RTCP rtcp_{loop_, counts_};
  PacketRecorder sent_;
};

TEST_F(RtcpTest, FirstPacketSendsAReportAndArmsTheTimer) {
  EXPECT_TRUE(sent_.packets.empty());  // a track that sends nothing reports nothing
  EXPECT_EQ(rtcp_.reportTimer(), 0u);

  timeval before{};
  gettimeofday(&before, nullptr);
  const Bytes packet = rtpPacket(0xAABBCCDD, 0x11223344);
  EXPECT_EQ(rtcp_.onPacketSent(packet.data(), static_cast<unsigned>(packet.size())), MediaStatus::Ok);
  timeval after{};
  gettimeofday(&after, nullptr);

  ASSERT_EQ(sent_.packets.size(), 1u);
  const Bytes& report = sent_.packets[0];
  ASSERT_EQ(report.size(), 28u);
  EXPECT_EQ(Bytes(report.begin(), report.begin() + 8), (Bytes{0x80, 0xC8, 0x00, 0x06, 0x11, 0x22, 0x33, 0x44}));
  EXPECT_GE(be32(report, 8), static_cast<uint32_t>(before.tv_sec) + 2208988800u);
  EXPECT_LE(be32(report, 8), static_cast<uint32_t>(after.tv_sec) + 2208988800u);
  EXPECT_EQ(be32(report, 16), 0xAABBCCDDu);
  EXPECT_EQ(be32(report, 20), 0u);  // the first report counts nothing yet
  EXPECT_EQ(be32(report, 24), 0u);
  EXPECT_EQ(sent_.times[0], 0u);

  // No packet was counted when the timer was armed: the fixed 5 s.
  ASSERT_NE(rtcp_.reportTimer(), 0u);
  EXPECT_GT(reportDelayUs(rtcp_), 4000000);
  EXPECT_LE(reportDelayUs(rtcp_), 5000000);

  const Bytes later = rtpPacket(0x01020304, 0x11223344);
  rtcp_.onPacketSent(later.data(), static_cast<unsigned>(later.size()));
  rtcp_.onPacketSent(later.data(), static_cast<unsigned>(later.size()));
  EXPECT_EQ(sent_.packets.size(), 1u);  // only the first packet reports at once
  ASSERT_EQ(rtcp_.sendReport(), MediaStatus::Ok);
  ASSERT_EQ(sent_.packets.size(), 2u);
  EXPECT_EQ(be32(sent_.packets[1], 16), 0x01020304u);
  EXPECT_EQ(be32(sent_.packets[1], 20), 3u);
  EXPECT_EQ(be32(sent_.packets[1], 24), 300u);
  // Randomised over [0.5, 1.5) * 5 s / 1.21828.
  EXPECT_GT(reportDelayUs(rtcp_), 1900000);
  EXPECT_LE(reportDelayUs(rtcp_), 6160000);
}

TEST_F(RtcpTest, PayloadFreePacketsDoNotStallReports) {
  // Header-only packets leave no bandwidth to divide by; the interval is capped
  // at 60 s (randomised over 24.6 to 73.9 s) instead of becoming infinite.
  const Bytes packet = rtpPacket(1, 2);
  rtcp_.onPacketSent(packet.data(), 12);
  rtcp_.onPacketSent(packet.data(), 12);
  ASSERT_EQ(rtcp_.sendReport(), MediaStatus::Ok);
  EXPECT_GT(reportDelayUs(rtcp_), 24000000);
  EXPECT_LE(reportDelayUs(rtcp_), 73900000);
}

TEST_F(RtcpTest, ShortPacketIsNotCounted) {
  const Bytes packet = rtpPacket(1, 2);
  EXPECT_EQ(rtcp_.onPacketSent(packet.data(), 11), MediaStatus::Failed);
  EXPECT_TRUE(sent_.packets.empty());
  EXPECT_EQ(rtcp_.reportTimer(), 0u);
}

// Regression: a report that could not be written (an interleaved connection
// with a tail pending) ended the track's reports for the rest of the session.
TEST_F(RtcpTest, FailedReportStillArmsTheNextOne) {
  sent_.failAt = {0, 1};
  const Bytes packet = rtpPacket(1, 2);
  rtcp_.onPacketSent(packet.data(), static_cast<unsigned>(packet.size()));
  ASSERT_EQ(sent_.packets.size(), 1u);
  EXPECT_NE(rtcp_.reportTimer(), 0u);
  EXPECT_NE(rtcp_.sendReport(), MediaStatus::Ok);  // the timer's report fails too
  EXPECT_NE(rtcp_.reportTimer(), 0u);
  EXPECT_EQ(rtcp_.sendReport(), MediaStatus::Ok);
  EXPECT_NE(rtcp_.reportTimer(), 0u);
}

// A transport that continues a client's SSRC continues its counts, which
// belong to the client's track: the first report already carries them, and
// they grow from there.
TEST_F(RtcpTest, CarriedCountsGoOnInTheReports) {
  counts_ = {7, 700};
  const Bytes packet = rtpPacket(1, 2);
  rtcp_.onPacketSent(packet.data(), static_cast<unsigned>(packet.size()));
  ASSERT_EQ(rtcp_.sendReport(), MediaStatus::Ok);
  ASSERT_EQ(sent_.packets.size(), 2u);
  EXPECT_EQ(be32(sent_.packets[0], 20), 7u);
  EXPECT_EQ(be32(sent_.packets[0], 24), 700u);
  EXPECT_EQ(be32(sent_.packets[1], 20), 8u);
  EXPECT_EQ(be32(sent_.packets[1], 24), 800u);
  EXPECT_EQ(counts_.packets, 8u);
  EXPECT_EQ(counts_.octets, 800u);
}

// Captures what syslog copies to stderr (LOG_PERROR).
TEST_F(RtcpTest, ValidatesCompoundsAndLogsFeedback) {
  const Bytes rr = {0x80, 0xC9, 0x00, 0x01, 0xDE, 0xAD, 0xBE, 0xEF};  // RR, no report blocks
  auto withRr = [&rr](Bytes tail) {
    Bytes compound = rr;
    compound.insert(compound.end(), tail.begin(), tail.end());
    return compound;
  };
  struct Row {
    const char* name;
    Bytes compound;
    MediaStatus status;
    const char* log;  // expected line, or "" for none
  };
  const Row rows[] = {
      {"SdesFirst", {0x81, 0xCA, 0x00, 0x01, 0xDE, 0xAD, 0xBE, 0xEF}, MediaStatus::EmptyUnit,
       "[E] packet is invalid!"},
      {"PaddingFirst", {0xA0, 0xC9, 0x00, 0x01, 0xDE, 0xAD, 0xBE, 0xEF}, MediaStatus::EmptyUnit,
       "[E] packet is invalid!"},
      {"ShorterThanAHeader", {0x80, 0xC9, 0x00}, MediaStatus::EmptyUnit, "[E] packet is invalid!"},
      {"Empty", {}, MediaStatus::EmptyUnit, "[E] packet is invalid!"},
      {"RrThenVersion1", withRr({0x41, 0xCA, 0x00, 0x00}), MediaStatus::EmptyUnit, "[E] packet is invalid 2!"},
      {"RrLengthPastTheEnd", {0x80, 0xC9, 0x00, 0x05, 0xDE, 0xAD, 0xBE, 0xEF}, MediaStatus::EmptyUnit,
       "[E] packet is invalid 2!"},
      {"TruncatedTail", withRr({0x81, 0xCA}), MediaStatus::EmptyUnit, ""},
      {"RrAndSdes", withRr({0x81, 0xCA, 0x00, 0x02, 0xDE, 0xAD, 0xBE, 0xEF, 0x01, 0x01, 0x41, 0x00}), MediaStatus::Ok,
       ""},
      {"RrAndBye", withRr({0x81, 0xCB, 0x00, 0x01, 0xDE, 0xAD, 0xBE, 0xEF}), MediaStatus::Ok, ""},
      {"RrAndPli", withRr({0x81, 0xCE, 0x00, 0x02, 0xDE, 0xAD, 0xBE, 0xEF, 0x11, 0x22, 0x33, 0x44}), MediaStatus::Ok,
       "[I] PSFB received! len = 12 FMT = 1"},
      {"RrAndNack",
       withRr({0x81, 0xCD, 0x00, 0x03, 0xDE, 0xAD, 0xBE, 0xEF, 0x11, 0x22, 0x33, 0x44, 0x00, 0x05, 0x00, 0x00}),
       MediaStatus::Ok,
       "[I] RTPFB received! len = 16 FMT = 1"},
      {"TmmbrWithoutFci", withRr({0x83, 0xCD, 0x00, 0x02, 0xDE, 0xAD, 0xBE, 0xEF, 0x11, 0x22, 0x33, 0x44}),
       MediaStatus::Ok,
       "[I] RTPFB received! len = 12 FMT = 3"},
      {"SenderReport", {0x80, 0xC8, 0x00, 0x06, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18,
                        19, 20, 21, 22, 23, 24},
       MediaStatus::Ok, "[E] Can't route unknown PT = 200"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Exactly sized copy, so that ASan sees any read past the compound.
    std::unique_ptr<unsigned char[]> data(new unsigned char[row.compound.size() + 1]);
    std::copy(row.compound.begin(), row.compound.end(), data.get());
    LogCapture capture;
    EXPECT_EQ(rtcp_.onReceive(data.get(), static_cast<unsigned>(row.compound.size())), row.status);
    const std::string log = capture.text();
    if (*row.log == '\0') {
      EXPECT_EQ(log, "");
    } else {
      EXPECT_NE(log.find(std::string(row.log) + "\n"), std::string::npos) << log;
    }
  }
  EXPECT_TRUE(sent_.packets.empty());  // nothing received triggers a report
}

uint32_t frozenClock() { return 123456; }

// An RR and 500 header-only packets (2008 bytes) once wrote a line each; a
// client repeating it kept the loop busy logging while every viewer stalled.
TEST_F(RtcpTest, HostileCompoundWritesOneLinePerKind) {
  Bytes compound = {0x80, 0xC9, 0x00, 0x01, 0xDE, 0xAD, 0xBE, 0xEF};  // RR, no report blocks
  const Bytes tiny[] = {
      {0x81, 0xCE, 0x00, 0x00},  // PSFB, FMT 1 (PLI), length 0: 4 bytes
      {0x81, 0xCD, 0x00, 0x00},  // RTPFB, FMT 1 (NACK), length 0
      {0x80, 0xC4, 0x00, 0x00},  // PT 196: unknown
      {0x80, 0xC8, 0x00, 0x00},  // SR after the first packet: not routed either
  };
  for (int i = 0; i < 500; ++i) compound.insert(compound.end(), tiny[i % 4].begin(), tiny[i % 4].end());
  ASSERT_EQ(compound.size(), 2008u);

  RTCP::Counts otherCounts;
  RTCP otherClient(loop_, otherCounts);
  setLogClock(frozenClock);  // the whole burst falls in one window
  LogCapture capture;
  const MediaStatus first = rtcp_.onReceive(compound.data(), 2008);
  // The same again within the second, from this client and another: nothing more.
  for (int i = 0; i < 50; ++i) {
    rtcp_.onReceive(compound.data(), 2008);
    otherClient.onReceive(compound.data(), 2008);
  }
  const std::string log = capture.text();
  setLogClock(nullptr);
  EXPECT_EQ(first, MediaStatus::Ok);
  EXPECT_EQ(log,
            "Rtsp: [I] PSFB received! len = 4 FMT = 1\n"
            "Rtsp: [I] RTPFB received! len = 4 FMT = 1\n"
            "Rtsp: [E] Can't route unknown PT = 196\n");
}

TEST_F(RtcpTest, TmmbrIsAnsweredOnceBehindTheNextReport) {
  const Bytes packet = rtpPacket(7, 0x11223344);
  rtcp_.onPacketSent(packet.data(), static_cast<unsigned>(packet.size()));
  const Bytes compound = {
      0x80, 0xC9, 0x00, 0x01, 0xDE, 0xAD, 0xBE, 0xEF,  // RR
      0x83, 0xCD, 0x00, 0x04, 0xDE, 0xAD, 0xBE, 0xEF,  // TMMBR from the client
      0x00, 0x00, 0x00, 0x00, 0x11, 0x22, 0x33, 0x44,  // media source, FCI SSRC
      0x14, 0x07, 0xD0, 0x28,                          // MxTBR
  };
  Bytes second = compound;
  second[27] = 0x99;  // a later request before the report: not answered separately
  ASSERT_EQ(rtcp_.onReceive(compound.data(), static_cast<unsigned>(compound.size())), MediaStatus::Ok);
  ASSERT_EQ(rtcp_.onReceive(second.data(), static_cast<unsigned>(second.size())), MediaStatus::Ok);

  ASSERT_EQ(rtcp_.sendReport(), MediaStatus::Ok);
  ASSERT_EQ(sent_.packets.size(), 2u);
  const Bytes& report = sent_.packets[1];
  ASSERT_EQ(report.size(), 48u);
  EXPECT_EQ(Bytes(report.begin() + 28, report.end()),
            (Bytes{0x84, 0xCD, 0x00, 0x04, 0x11, 0x22, 0x33, 0x44, 0x11, 0x22, 0x33, 0x44, 0x11, 0x22, 0x33, 0x44,
                   0x14, 0x07, 0xD0, 0x28}));
  ASSERT_EQ(rtcp_.sendReport(), MediaStatus::Ok);
  EXPECT_EQ(sent_.packets[2].size(), 28u);  // answered once
}

// Real time is the subject here: the first report re-arms for 5 s on the loop.
TEST(RtcpTimer, ReportsRunOnTheLoopAndStopWithTheHandler) {
  EventLoop loop;
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  loop.addSocket(pipeFds[0], [] {}, [] {});  // runOnce waits only while a socket is registered

  PacketRecorder destroyedSent;
  RTCP::Counts destroyedCounts;
  auto destroyed = std::make_unique<RTCP>(loop, destroyedCounts);
  destroyed->setSendCallback(destroyedSent.callback());
  PacketRecorder sent;
  RTCP::Counts counts;
  RTCP rtcp(loop, counts);
  rtcp.setSendCallback(sent.callback());
  const Bytes packet = rtpPacket(9, 0x0A0B0C0D);
  // The destroyed handler's timer is due first: if it survived, it would run
  // (on freed memory) in the pass that runs the live one.
  destroyed->onPacketSent(packet.data(), static_cast<unsigned>(packet.size()));
  rtcp.onPacketSent(packet.data(), static_cast<unsigned>(packet.size()));
  destroyed.reset();

  const uint64_t start = EventLoop::nowUs();
  while (sent.packets.size() < 2 && EventLoop::nowUs() - start < 20000000) loop.runOnce(1000000);
  ASSERT_EQ(sent.packets.size(), 2u);
  EXPECT_GE(EventLoop::nowUs() - start, 4000000u);
  EXPECT_EQ(be32(sent.packets[1], 20), 1u);  // the packet counted after the first report
  EXPECT_EQ(destroyedSent.packets.size(), 1u);
  EXPECT_NE(rtcp.reportTimer(), 0u);  // and the cycle goes on
  close(pipeFds[0]);
  close(pipeFds[1]);
}

}  // namespace
