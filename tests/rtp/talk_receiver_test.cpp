// TalkReceiver driven as the server drives it: packets at their arrival
// times, play() on the timer it asks for (and again after a packet while no
// spurt plays), frames recorded with the time they were handed over.
#include "rtp/talk_receiver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "common/byte_order.h"
#include "rtp/g711.h"
#include "rtp/rtcp_packet.h"
#include "rtp/srtp_sender.h"
#include "rtp_test_support.h"

namespace {

constexpr uint32_t kTalkerSsrc = 0x7A1C0001;
constexpr uint32_t kOwnSsrc = 0x5EED0007;
constexpr uint64_t kStartUs = 1000000;
constexpr uint64_t kPacketUs = 20000;
constexpr double kPi = 3.14159265358979323846;
constexpr uint8_t kKey[kSrtpMasterKeySize] = {0xE1, 0xF9, 0x7A, 0x0D, 0x3E, 0x01, 0x8B, 0xE0, 0xD6, 0x4F,
                                              0xA3, 0x2C, 0x06, 0xDE, 0x41, 0x39, 0x0E, 0xC6, 0x75, 0xAD,
                                              0x49, 0x8A, 0xFE, 0xEB, 0xB6, 0x96, 0x0B, 0x3A, 0xAB, 0xE6};

struct Recorder : SpeakerOutput {
  void playFrame(const int16_t* samples) override {
    frames.emplace_back(samples, samples + kSpeakerFrameSamples);
    times.push_back(nowUs);
  }
  std::vector<std::vector<int16_t>> frames;
  std::vector<uint64_t> times;
  uint64_t nowUs = 0;
};

// An RTP packet with kSrtpMaxOverhead bytes of room behind it for SRTP.
Bytes rtpPacket(uint8_t payloadType, uint16_t sequence, uint32_t timestamp, const Bytes& payload,
                uint32_t ssrc = kTalkerSsrc) {
  Bytes packet(kRtpHeaderSize + payload.size());
  packet[0] = 0x80;
  packet[1] = payloadType;
  writeBe16(&packet[2], sequence);
  writeBe32(&packet[4], timestamp);
  writeBe32(&packet[8], ssrc);
  std::copy(payload.begin(), payload.end(), packet.begin() + kRtpHeaderSize);
  return packet;
}

// `count` samples of the tone from sample `first` on, at `rate`, encoded for `payloadType`.
Bytes tonePayload(uint8_t payloadType, uint32_t rate, unsigned first, unsigned count, double hz = 440,
                  double amplitude = 8000) {
  Bytes payload;
  for (unsigned n = first; n < first + count; ++n) {
    const auto sample = static_cast<int16_t>(std::lround(amplitude * std::sin(2 * kPi * hz * n / rate)));
    if (payloadType == kTalkPayloadPcmu) {
      payload.push_back(linearToUlaw(sample));
    } else if (payloadType == kTalkPayloadPcma) {
      payload.push_back(linearToAlaw(sample));
    } else {
      payload.push_back(static_cast<uint8_t>(static_cast<uint16_t>(sample) >> 8));
      payload.push_back(static_cast<uint8_t>(sample));
    }
  }
  return payload;
}

// L16 samples all of one level.
Bytes levelPayload(int16_t level, unsigned count) {
  Bytes payload;
  for (unsigned i = 0; i < count; ++i) {
    payload.push_back(static_cast<uint8_t>(static_cast<uint16_t>(level) >> 8));
    payload.push_back(static_cast<uint8_t>(level));
  }
  return payload;
}

struct Arrival {
  Bytes packet;
  uint64_t atUs;
};

// The server's side of the loop: the frames due before each arrival, the
// packet, the timer restarted after a packet when no spurt played, and at the
// end the frames until the receiver falls silent.
class Driver {
 public:
  explicit Driver(TalkReceiver& receiver) : receiver_(receiver) {}

  TalkPacket deliver(Bytes packet, uint64_t atUs) {
    playUntil(atUs);
    const TalkPacket result = receiver_.receive(packet.data(), static_cast<unsigned>(packet.size()), atUs);
    if (dueUs_ == 0 && result == TalkPacket::Taken) {
      speaker.nowUs = atUs;
      dueUs_ = receiver_.play(atUs, speaker);
    }
    return result;
  }
  std::vector<TalkPacket> deliver(const std::vector<Arrival>& arrivals) {
    std::vector<TalkPacket> results;
    for (const Arrival& arrival : arrivals) results.push_back(deliver(arrival.packet, arrival.atUs));
    return results;
  }
  void playUntil(uint64_t atUs) {
    while (dueUs_ != 0 && dueUs_ <= atUs) {
      speaker.nowUs = dueUs_;
      dueUs_ = receiver_.play(dueUs_, speaker);
    }
  }
  void finish() { playUntil(UINT64_MAX); }

  Recorder speaker;

 private:
  TalkReceiver& receiver_;
  uint64_t dueUs_ = 0;
};

unsigned zeroCrossings(const std::vector<int16_t>& samples) {
  unsigned crossings = 0;
  for (size_t i = 1; i < samples.size(); ++i) crossings += (samples[i - 1] < 0) != (samples[i] < 0);
  return crossings;
}

bool silent(const std::vector<int16_t>& frame) {
  for (int16_t sample : frame)
    if (sample != 0) return false;
  return true;
}

TEST(TalkReceiver, ToneComesOutAt16kHzWithItsLengthAndPitch) {
  struct Row {
    const char* name;
    uint8_t payloadType;
    uint32_t rate;
  };
  const Row rows[] = {
      {"PCMU", kTalkPayloadPcmu, 8000},
      {"PCMA", kTalkPayloadPcma, 8000},
      {"L16", kTalkPayloadL16, 16000},
  };
  constexpr unsigned kPackets = 50;  // one second
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TalkReceiver receiver(kOwnSsrc, nullptr);
    Driver driver(receiver);
    const unsigned perPacket = row.rate / 50;
    for (unsigned k = 0; k < kPackets; ++k) {
      const Bytes packet = rtpPacket(row.payloadType, static_cast<uint16_t>(300 + k), 90000 + k * perPacket,
                                     tonePayload(row.payloadType, row.rate, k * perPacket, perPacket));
      ASSERT_EQ(driver.deliver(packet, kStartUs + k * kPacketUs), TalkPacket::Taken) << k;
    }
    driver.finish();
    const auto& frames = driver.speaker.frames;
    // The second of tone, then the silence until the talker counts as gone.
    ASSERT_GT(frames.size(), kPackets);
    EXPECT_TRUE(silent(frames.back()));
    EXPECT_FALSE(silent(frames[kPackets - 1]));
    std::vector<int16_t> tone;
    double energy = 0;
    for (unsigned f = 2; f < kPackets - 1; ++f) {  // past the resampler's start, before its tail
      tone.insert(tone.end(), frames[f].begin(), frames[f].end());
      for (int16_t sample : frames[f]) energy += static_cast<double>(sample) * sample;
    }
    // 440 Hz crosses zero 880 times a second: 47 frames of 20 ms give 827.2.
    EXPECT_NEAR(zeroCrossings(tone), 827, 3);
    EXPECT_NEAR(std::sqrt(energy / tone.size()), 8000 / std::sqrt(2.0), 300);  // the tone's RMS
    EXPECT_EQ(receiver.stats().taken, kPackets);
    EXPECT_EQ(receiver.stats().frames, frames.size());
    EXPECT_EQ(receiver.stats().concealed, 0u);
    EXPECT_EQ(receiver.stats().lost, 0u);
  }
}

// Every packet a stranger slips in among the talker's L16 packets (of level
// 1000) is refused for its reason and none of its loud samples is played.
TEST(TalkReceiver, SpoofedPacketsDoNotReachTheSpeaker) {
  struct Row {
    const char* name;
    Bytes (*make)(uint16_t sequence, uint32_t timestamp);
    TalkPacket expected;
  };
  static const Bytes kLoud = levelPayload(30000, 320);
  const Row rows[] = {
      {"another SSRC", [](uint16_t s, uint32_t t) { return rtpPacket(kTalkPayloadL16, s, t, kLoud, 0xBAD); },
       TalkPacket::WrongSsrc},
      {"PCMU while L16 plays",
       [](uint16_t s, uint32_t t) { return rtpPacket(kTalkPayloadPcmu, s, t, Bytes(160, 0x80)); },
       TalkPacket::WrongPayloadType},
      {"payload type not offered", [](uint16_t s, uint32_t t) { return rtpPacket(96, s, t, kLoud); },
       TalkPacket::WrongPayloadType},
      {"longer than 1500 bytes",
       [](uint16_t s, uint32_t t) { return rtpPacket(kTalkPayloadL16, s, t, levelPayload(30000, 745)); },
       TalkPacket::Oversize},
      {"version 1",
       [](uint16_t s, uint32_t t) {
         Bytes p = rtpPacket(kTalkPayloadL16, s, t, kLoud);
         p[0] = 0x40;
         return p;
       },
       TalkPacket::Malformed},
      {"padding beyond the payload",
       [](uint16_t s, uint32_t t) {
         Bytes p = rtpPacket(kTalkPayloadL16, s, t, {0x75, 0x30, 0x00, 0x05});  // 5 bytes of padding in 4
         p[0] |= 0x20;
         return p;
       },
       TalkPacket::Malformed},
      {"padding that is the whole payload",
       [](uint16_t s, uint32_t t) {
         Bytes p = rtpPacket(kTalkPayloadL16, s, t, {0x75, 0x30, 0x00, 0x04});
         p[0] |= 0x20;
         return p;
       },
       TalkPacket::Malformed},
      {"extension past the end",
       [](uint16_t s, uint32_t t) {
         Bytes p = rtpPacket(kTalkPayloadL16, s, t, kLoud);
         p[0] |= 0x10;
         writeBe16(&p[kRtpHeaderSize + 2], 200);  // 800 bytes of extension in 640 bytes
         return p;
       },
       TalkPacket::Malformed},
      {"CSRCs past the end",
       [](uint16_t s, uint32_t t) {
         Bytes p = rtpPacket(kTalkPayloadL16, s, t, Bytes(56, 0x75));
         p[0] |= 0x0F;  // 60 bytes of CSRCs in 56
         return p;
       },
       TalkPacket::Malformed},
      {"header only", [](uint16_t s, uint32_t t) { return rtpPacket(kTalkPayloadL16, s, t, Bytes()); },
       TalkPacket::Malformed},
      {"odd L16 payload", [](uint16_t s, uint32_t t) { return rtpPacket(kTalkPayloadL16, s, t, Bytes(641, 0x75)); },
       TalkPacket::Malformed},
      {"truncated header",
       [](uint16_t s, uint32_t t) {
         Bytes p = rtpPacket(kTalkPayloadL16, s, t, kLoud);
         p.resize(kRtpHeaderSize - 1);
         return p;
       },
       TalkPacket::Malformed},
  };

  TalkReceiver receiver(kOwnSsrc, nullptr);
  Driver driver(receiver);
  const unsigned kSpoofs = sizeof rows / sizeof rows[0];
  for (unsigned k = 0; k <= kSpoofs; ++k) {
    const uint16_t sequence = static_cast<uint16_t>(7 + k);
    const uint32_t timestamp = 320 * k;
    ASSERT_EQ(driver.deliver(rtpPacket(kTalkPayloadL16, sequence, timestamp, levelPayload(1000, 320)),
                             kStartUs + k * kPacketUs),
              TalkPacket::Taken)
        << k;
    if (k == kSpoofs) break;
    // The stranger takes the talker's next place: had it been taken, the
    // talker's own packet would be a duplicate.
    SCOPED_TRACE(rows[k].name);
    EXPECT_EQ(driver.deliver(rows[k].make(static_cast<uint16_t>(sequence + 1), timestamp + 320),
                             kStartUs + k * kPacketUs + 1000),
              rows[k].expected);
  }
  driver.finish();
  for (const auto& frame : driver.speaker.frames)
    for (int16_t sample : frame) ASSERT_TRUE(sample == 1000 || sample == 0) << sample;
  EXPECT_EQ(receiver.stats().dropped, kSpoofs);
  EXPECT_EQ(receiver.stats().taken, kSpoofs + 1);
}

// On RTSPS the packets come as SRTP under the client's key.
TEST(TalkReceiver, SrtpOnlyUnderTheKeyAndOnlyOnce) {
  SrtpSender server(kKey);
  SrtpSender client(kKey);
  uint8_t otherKey[kSrtpMasterKeySize];
  std::memcpy(otherKey, kKey, sizeof otherKey);
  otherKey[0] ^= 0x01;
  SrtpSender stranger(otherKey);
  TalkReceiver receiver(kOwnSsrc, &server);
  Driver driver(receiver);

  auto protect = [](SrtpSender& sender, Bytes packet) {
    const size_t clear = packet.size();
    packet.resize(clear + kSrtpMaxOverhead);
    packet.resize(sender.protectRtp(packet.data(), static_cast<unsigned>(clear), static_cast<unsigned>(packet.size())));
    EXPECT_FALSE(packet.empty());
    return packet;
  };
  const Bytes first = protect(client, rtpPacket(kTalkPayloadL16, 1, 0, levelPayload(1000, 320)));
  EXPECT_EQ(driver.deliver(first, kStartUs), TalkPacket::Taken);
  // Plain RTP, the stranger's key, a flipped bit, a replay.
  EXPECT_EQ(driver.deliver(rtpPacket(kTalkPayloadL16, 2, 320, levelPayload(30000, 320)), kStartUs + 1000),
            TalkPacket::NotAuthentic);
  EXPECT_EQ(driver.deliver(protect(stranger, rtpPacket(kTalkPayloadL16, 2, 320, levelPayload(30000, 320))),
                           kStartUs + 2000),
            TalkPacket::NotAuthentic);
  Bytes flipped = protect(client, rtpPacket(kTalkPayloadL16, 2, 320, levelPayload(1000, 320)));
  const Bytes second = flipped;
  flipped[40] ^= 0x04;
  EXPECT_EQ(driver.deliver(flipped, kStartUs + 3000), TalkPacket::NotAuthentic);
  EXPECT_EQ(driver.deliver(second, kStartUs + kPacketUs), TalkPacket::Taken);
  EXPECT_EQ(driver.deliver(first, kStartUs + kPacketUs + 1000), TalkPacket::NotAuthentic);

  // The client's SRTCP sender report: authentic once.
  Bytes report(kSenderReportSize + kSrtcpMaxTrailer);
  writeSenderReport(report.data(), SenderReport{kTalkerSsrc, 0xE9C5F1A0, 0x80001000, 320, 2, 1280});
  report.resize(client.protectRtcp(report.data(), kSenderReportSize, static_cast<unsigned>(report.size())));
  ASSERT_FALSE(report.empty());
  Bytes replay = report;
  unsigned length = static_cast<unsigned>(report.size());
  EXPECT_TRUE(receiver.receiveReport(report.data(), length, kStartUs + kPacketUs));
  EXPECT_EQ(length, kSenderReportSize);
  length = static_cast<unsigned>(replay.size());
  EXPECT_FALSE(receiver.receiveReport(replay.data(), length, kStartUs + kPacketUs));

  driver.finish();
  for (const auto& frame : driver.speaker.frames)
    for (int16_t sample : frame) ASSERT_TRUE(sample == 1000 || sample == 0) << sample;
  EXPECT_EQ(receiver.stats().taken, 2u);
  EXPECT_EQ(receiver.stats().dropped, 4u);
}

TEST(TalkReceiver, TooFastPastEitherCap) {
  struct Row {
    const char* name;
    unsigned payloadBytes;  // PCMU
    uint64_t intervalUs;
    unsigned firstRefused;  // 0-based
  };
  const Row rows[] = {
      // 2.5 ms packets: 400 a second; the 201st within the second is one too many.
      {"packets", 20, 2500, 200},
      // 1400-byte packets every 20 ms: 45 make 63000 bytes, 46 make 64400.
      {"bytes", 1388, 20000, 45},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TalkReceiver receiver(kOwnSsrc, nullptr);
    for (unsigned k = 0;; ++k) {
      Bytes packet = rtpPacket(kTalkPayloadPcmu, static_cast<uint16_t>(k), k * row.payloadBytes,
                               Bytes(row.payloadBytes, 0xFF));
      const TalkPacket result =
          receiver.receive(packet.data(), static_cast<unsigned>(packet.size()), kStartUs + k * row.intervalUs);
      if (k < row.firstRefused) {
        ASSERT_EQ(result, TalkPacket::Taken) << k;
        continue;
      }
      EXPECT_EQ(result, TalkPacket::TooFast);
      break;
    }
  }
  // A talker at the speaker's own pace is far from both.
  TalkReceiver receiver(kOwnSsrc, nullptr);
  for (unsigned k = 0; k < 150; ++k) {
    Bytes packet = rtpPacket(kTalkPayloadL16, static_cast<uint16_t>(k), k * 320, levelPayload(1, 320));
    ASSERT_EQ(receiver.receive(packet.data(), static_cast<unsigned>(packet.size()), kStartUs + k * kPacketUs),
              TalkPacket::Taken)
        << k;
  }
}

// In-order packets with a few milliseconds of jitter, as on loopback: each
// packet's samples start playing within 60 ms of its arrival.
TEST(TalkReceiver, AddedDelayStaysSmallOnAQuietNetwork) {
  TalkReceiver receiver(kOwnSsrc, nullptr);
  Driver driver(receiver);
  const int jitterUs[] = {0, 3000, -2000, 1000, 4000, -3000, 2000, -1000};
  std::vector<uint64_t> arrivals;
  for (unsigned k = 0; k < 250; ++k) {  // five seconds
    const uint64_t atUs = kStartUs + k * kPacketUs + jitterUs[k % 8] + 3000;
    arrivals.push_back(atUs);
    ASSERT_EQ(driver.deliver(rtpPacket(kTalkPayloadL16, static_cast<uint16_t>(k), k * 320,
                                       levelPayload(static_cast<int16_t>(k + 1), 320)),
                             atUs),
              TalkPacket::Taken)
        << k;
    EXPECT_LE(receiver.delayUs(), 60000u);
  }
  driver.finish();
  unsigned next = 0;
  for (size_t f = 0; f < driver.speaker.frames.size() && next < arrivals.size(); ++f) {
    if (driver.speaker.frames[f][0] != static_cast<int16_t>(next + 1)) continue;
    EXPECT_LE(driver.speaker.times[f] - arrivals[next], 60000u) << "packet " << next;
    ++next;
  }
  EXPECT_EQ(next, arrivals.size());  // every packet played, in order
  EXPECT_EQ(receiver.stats().late, 0u);
  EXPECT_EQ(receiver.stats().concealed, 0u);
}

// Receiver report after a known loss pattern across the sequence wrap, with
// the client's sender report 1.5 s before.
TEST(TalkReceiver, ReceiverReportAfterKnownLosses) {
  TalkReceiver receiver(kOwnSsrc, nullptr);
  uint8_t out[128];
  EXPECT_EQ(receiver.writeReport(out, sizeof out, kStartUs), 0u);  // nothing received yet

  // Sequence numbers 65530 to 9 (wrapping after 65535), of which 65533,
  // 65534 and 2 never come; 8 comes 5 ms late (40 timestamp units at 8 kHz).
  for (unsigned k = 0; k < 16; ++k) {
    const uint16_t sequence = static_cast<uint16_t>(65530 + k);
    if (sequence == 65533 || sequence == 65534 || sequence == 2) continue;
    Bytes packet = rtpPacket(kTalkPayloadPcma, sequence, 7000 + 160 * k, Bytes(160, 0xD5));
    const uint64_t atUs = kStartUs + k * kPacketUs + (sequence == 8 ? 5000 : 0);
    ASSERT_EQ(receiver.receive(packet.data(), static_cast<unsigned>(packet.size()), atUs), TalkPacket::Taken) << k;
  }
  EXPECT_EQ(receiver.stats().lost, 3u);

  Bytes senderReport(kSenderReportSize);
  writeSenderReport(senderReport.data(), SenderReport{kTalkerSsrc, 0xE9C5F1A0, 0x80001000, 9400, 13, 2080});
  unsigned length = static_cast<unsigned>(senderReport.size());
  ASSERT_TRUE(receiver.receiveReport(senderReport.data(), length, kStartUs + 400000));
  Bytes notRtcp = {0x80, 0x60, 0x00, 0x01};
  length = 4;
  EXPECT_FALSE(receiver.receiveReport(notRtcp.data(), length, kStartUs + 400000));

  const Bytes expected = {
      0x81, 201, 0x00, 0x07,   // V=2, RC=1, RR, length 7
      0x5E, 0xED, 0x00, 0x07,  // our SSRC
      0x7A, 0x1C, 0x00, 0x01,  // the talker
      48,   0x00, 0x00, 0x03,  // 3 of 16 lost: 48/256; 3 in all
      0x00, 0x01, 0x00, 0x09,  // one wrap, highest 9
      0x00, 0x00, 0x00, 0x04,  // jitter: 40 units in (40 - 0), then 40 - 3 more, /16: 4
      0xF1, 0xA0, 0x80, 0x00,  // LSR: the middle of the sender report's NTP time
      0x00, 0x01, 0x80, 0x00,  // DLSR: 1.5 s in 1/65536 s
      0x81, 202, 0x00, 0x04,   // V=2, SC=1, SDES, length 4
      0x5E, 0xED, 0x00, 0x07,  // our SSRC
      1,    8,    '5',  'e',   // CNAME, 8 bytes: our SSRC in hex
      'e',  'd',  '0',  '0',  '0', '7', 0x00, 0x00,  // END, padding
  };
  ASSERT_EQ(receiver.writeReport(out, static_cast<unsigned>(expected.size()) - 1, kStartUs + 1900000), 0u);
  ASSERT_EQ(receiver.writeReport(out, sizeof out, kStartUs + 1900000), expected.size());
  EXPECT_EQ(Bytes(out, out + expected.size()), expected);
  EXPECT_EQ(validateRtcpCompound(out, expected.size()), RtcpCompoundStatus::kValid);

  // Nothing lost since: the fraction goes back to 0, the total stays.
  for (unsigned k = 16; k < 20; ++k) {
    Bytes packet = rtpPacket(kTalkPayloadPcma, static_cast<uint16_t>(65530 + k), 7000 + 160 * k, Bytes(160, 0xD5));
    ASSERT_EQ(receiver.receive(packet.data(), static_cast<unsigned>(packet.size()), kStartUs + k * kPacketUs),
              TalkPacket::Taken);
  }
  ASSERT_EQ(receiver.writeReport(out, sizeof out, kStartUs + 2500000), expected.size());
  EXPECT_EQ(out[12], 0);
  EXPECT_EQ(readBe32(out + 12) & 0xFFFFFF, 3u);
  EXPECT_EQ(readBe32(out + 16), 0x0001000Du);
}

// One talker at a time: another SSRC is taken once the first has been silent
// long enough, and starts a new spurt and new statistics.
TEST(TalkReceiver, AnotherTalkerTakesOverOnlyAfterSilence) {
  TalkReceiver receiver(kOwnSsrc, nullptr);
  Driver driver(receiver);
  auto packet = [](uint32_t ssrc, unsigned k, int16_t level) {
    return rtpPacket(kTalkPayloadL16, static_cast<uint16_t>(1000 * ssrc + k), 320 * k, levelPayload(level, 320), ssrc);
  };
  for (unsigned k = 0; k < 5; ++k) ASSERT_EQ(driver.deliver(packet(1, k, 100), kStartUs + k * kPacketUs), TalkPacket::Taken);
  const uint64_t lastUs = kStartUs + 4 * kPacketUs;
  EXPECT_EQ(driver.deliver(packet(2, 0, 200), lastUs + kTalkSpurtEndUs - 1000), TalkPacket::WrongSsrc);
  EXPECT_EQ(driver.deliver(packet(2, 1, 200), lastUs + kTalkSpurtEndUs), TalkPacket::Taken);
  EXPECT_EQ(driver.deliver(packet(1, 5, 100), lastUs + kTalkSpurtEndUs + 1000), TalkPacket::WrongSsrc);
  driver.finish();
  EXPECT_EQ(receiver.lastPacketUs(), lastUs + kTalkSpurtEndUs);
  uint8_t out[128];
  ASSERT_GT(receiver.writeReport(out, sizeof out, lastUs + kTalkSpurtEndUs), 0u);
  EXPECT_EQ(readBe32(out + 8), 2u);  // the report is about the new talker
  // The first talker's five frames of 100, then the second's of 200.
  std::vector<int16_t> levels;
  for (const auto& frame : driver.speaker.frames)
    if (frame[0] != 0 && (levels.empty() || levels.back() != frame[0])) levels.push_back(frame[0]);
  EXPECT_EQ(levels, (std::vector<int16_t>{100, 200}));
}

}  // namespace
