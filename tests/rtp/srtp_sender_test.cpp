#include "rtp/srtp_sender.h"

#include <gtest/gtest.h>
#include <srtp2/srtp.h>

#include <algorithm>
#include <cstring>

#include "common/byte_order.h"
#include "rtp/rtp_header.h"
#include "rtp_test_support.h"

namespace {

constexpr uint8_t kKey[kSrtpMasterKeySize] = {0xE1, 0xF9, 0x7A, 0x0D, 0x3E, 0x01, 0x8B, 0xE0, 0xD6, 0x4F,
                                              0xA3, 0x2C, 0x06, 0xDE, 0x41, 0x39, 0x0E, 0xC6, 0x75, 0xAD,
                                              0x49, 0x8A, 0xFE, 0xEB, 0xB6, 0x96, 0x0B, 0x3A, 0xAB, 0xE6};
constexpr uint32_t kSsrc = 0x5EED0001;
constexpr unsigned kPayloadSize = 200;
constexpr unsigned kRoom = 64;  // buffer space behind each packet

// A libsrtp2 session of the other side, set up here from the master key
// alone: a receiver of our SRTP and SRTCP, or a sender of the client's SRTCP.
class Peer {
 public:
  Peer(srtp_ssrc_type_t direction, const uint8_t (&masterKey)[kSrtpMasterKeySize]) {
    uint8_t key[kSrtpMasterKeySize];
    std::memcpy(key, masterKey, sizeof key);
    srtp_policy_t policy;
    std::memset(&policy, 0, sizeof policy);
    srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtp);
    srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtcp);
    policy.ssrc.type = direction;
    policy.key = key;
    policy.window_size = 128;
    EXPECT_EQ(srtp_create(&session_, &policy), srtp_err_status_ok);
  }
  ~Peer() { srtp_dealloc(session_); }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  bool unprotectRtp(Bytes& packet) { return call(srtp_unprotect, packet); }
  bool unprotectRtcp(Bytes& packet) { return call(srtp_unprotect_rtcp, packet); }
  bool protectRtcp(Bytes& packet) {
    packet.resize(packet.size() + SRTP_MAX_TRAILER_LEN + 4);
    return call(srtp_protect_rtcp, packet, packet.size() - SRTP_MAX_TRAILER_LEN - 4);
  }

 private:
  template <typename Function>
  bool call(Function function, Bytes& packet, size_t length = 0) {
    int size = static_cast<int>(length != 0 ? length : packet.size());
    if (function(session_, packet.data(), &size) != srtp_err_status_ok) return false;
    packet.resize(static_cast<size_t>(size));
    return true;
  }
  srtp_t session_ = nullptr;
};

// The payload bytes count up by 7 from 3: no eight of them repeat in 200.
Bytes payloadBytes() {
  Bytes payload(kPayloadSize);
  for (unsigned i = 0; i < kPayloadSize; ++i) payload[i] = static_cast<uint8_t>(i * 7 + 3);
  return payload;
}

Bytes rtpPacket(uint16_t sequence) {
  Bytes packet(kRtpHeaderSize);
  packet[0] = 0x80;
  packet[1] = 96;
  writeBe16(&packet[2], sequence);
  writeBe32(&packet[4], sequence * 3600u);
  writeBe32(&packet[8], kSsrc);
  const Bytes payload = payloadBytes();
  packet.insert(packet.end(), payload.begin(), payload.end());
  return packet;
}

// A sender report (28 bytes) followed by the payload as an APP packet's data.
Bytes rtcpCompound(uint8_t packetType) {
  Bytes packet(8 + 20);
  packet[0] = 0x80;
  packet[1] = packetType;
  writeBe16(&packet[2], 6);
  writeBe32(&packet[4], kSsrc);
  for (unsigned i = 8; i < packet.size(); ++i) packet[i] = static_cast<uint8_t>(0xA0 + i);
  const Bytes payload = payloadBytes();
  Bytes app = {0x80, 204, 0, 0};
  writeBe16(&app[2], static_cast<uint16_t>((8 + payload.size()) / 4 - 1));
  app.insert(app.end(), {0x5E, 0xED, 0x00, 0x01, 'T', 'E', 'S', 'T'});
  app.insert(app.end(), payload.begin(), payload.end());
  packet.insert(packet.end(), app.begin(), app.end());
  return packet;
}

// True when some 8 bytes of the clear payload still stand in `bytes`.
bool holdsClearRun(const Bytes& bytes) {
  const Bytes payload = payloadBytes();
  for (size_t i = 0; i + 8 <= payload.size(); ++i) {
    if (std::search(bytes.begin(), bytes.end(), payload.begin() + i, payload.begin() + i + 8) != bytes.end()) return true;
  }
  return false;
}

// What differs between SRTP and SRTCP for these tests.
struct Kind {
  const char* name;
  unsigned (SrtpSender::*protect)(uint8_t*, unsigned, unsigned);
  bool (Peer::*unprotect)(Bytes&);
  unsigned growth;
  unsigned clearHeader;  // bytes that stay in the clear at the front
};
const Kind kKinds[] = {
    {"Srtp", &SrtpSender::protectRtp, &Peer::unprotectRtp, kSrtpAuthTagSize, 12},
    {"Srtcp", &SrtpSender::protectRtcp, &Peer::unprotectRtcp, kSrtcpTrailerSize, 8},
};

Bytes clearPacket(const Kind& kind, uint16_t sequence) {
  return kind.protect == &SrtpSender::protectRtp ? rtpPacket(sequence) : rtcpCompound(200);
}

// Protects `clear` in a buffer with kRoom bytes of room behind it.
Bytes protect(SrtpSender& sender, const Kind& kind, const Bytes& clear) {
  Bytes buffer(clear);
  buffer.resize(clear.size() + kRoom, 0xCC);
  const unsigned length = (sender.*kind.protect)(buffer.data(), static_cast<unsigned>(clear.size()),
                                                 static_cast<unsigned>(buffer.size()));
  EXPECT_EQ(length, clear.size() + kind.growth);
  // Nothing written behind the trailer.
  EXPECT_TRUE(std::all_of(buffer.begin() + length, buffer.end(), [](uint8_t b) { return b == 0xCC; }));
  buffer.resize(length);
  return buffer;
}

TEST(SrtpSender, RoundTripsThroughAnIndependentReceiverAcrossSequenceRollOver) {
  for (const Kind& kind : kKinds) {
    SCOPED_TRACE(kind.name);
    SrtpSender sender(kKey);
    Peer receiver(ssrc_any_inbound, kKey);
    // RTP sequence numbers from 65530 wrap to 0 on the seventh packet.
    for (unsigned i = 0; i < 12; ++i) {
      const Bytes clear = clearPacket(kind, static_cast<uint16_t>(65530 + i));
      Bytes packet = protect(sender, kind, clear);
      EXPECT_TRUE(std::equal(clear.begin(), clear.begin() + kind.clearHeader, packet.begin()));
      EXPECT_FALSE(holdsClearRun(packet));
      ASSERT_TRUE((receiver.*kind.unprotect)(packet)) << "packet " << i;
      EXPECT_EQ(packet, clear);
    }
  }
}

TEST(SrtpSender, FlippedBitFailsAuthentication) {
  for (const Kind& kind : kKinds) {
    SCOPED_TRACE(kind.name);
    SrtpSender sender(kKey);
    Peer receiver(ssrc_any_inbound, kKey);
    const Bytes clear = clearPacket(kind, 1000);
    const Bytes packet = protect(sender, kind, clear);
    struct Flip {
      const char* where;
      size_t offset;
    };
    const Flip flips[] = {
        {"first byte", 0},
        {"SSRC", 7},
        {"encrypted payload", clear.size() - 1},
        {"trailer", packet.size() - kind.growth},
        {"tag", packet.size() - 1},
    };
    for (const Flip& flip : flips) {
      SCOPED_TRACE(flip.where);
      Bytes tampered = packet;
      tampered[flip.offset] ^= 0x01;
      EXPECT_FALSE((receiver.*kind.unprotect)(tampered));
    }
    Bytes intact = packet;
    ASSERT_TRUE((receiver.*kind.unprotect)(intact));  // the refusals above were the flips
    EXPECT_EQ(intact, clear);
  }
}

TEST(SrtpSender, RefusesWhenTheTrailerDoesNotFit) {
  for (const Kind& kind : kKinds) {
    SCOPED_TRACE(kind.name);
    SrtpSender sender(kKey);
    const Bytes clear = clearPacket(kind, 7);
    Bytes buffer = clear;
    buffer.resize(clear.size() + kind.growth - 1);
    const unsigned length = static_cast<unsigned>(clear.size());
    EXPECT_EQ((sender.*kind.protect)(buffer.data(), length, static_cast<unsigned>(buffer.size())), 0u);
    EXPECT_TRUE(std::equal(clear.begin(), clear.end(), buffer.begin()));
    // Too short to be a packet at all.
    EXPECT_EQ((sender.*kind.protect)(buffer.data(), 4, static_cast<unsigned>(buffer.size())), 0u);
  }
}

TEST(SrtpSender, UnprotectsTheClientsSrtcp) {
  SrtpSender sender(kKey);
  Peer client(ssrc_any_outbound, kKey);
  const Bytes clear = rtcpCompound(201);  // receiver report and APP
  Bytes packet = clear;
  ASSERT_TRUE(client.protectRtcp(packet));
  ASSERT_EQ(packet.size(), clear.size() + kSrtcpTrailerSize);

  Bytes received = packet;
  unsigned length = static_cast<unsigned>(received.size());
  ASSERT_TRUE(sender.unprotectRtcp(received.data(), length));
  ASSERT_EQ(length, clear.size());
  EXPECT_TRUE(std::equal(clear.begin(), clear.end(), received.begin()));

  // The same SRTCP index again is a replay.
  received = packet;
  length = static_cast<unsigned>(received.size());
  EXPECT_FALSE(sender.unprotectRtcp(received.data(), length));
  EXPECT_EQ(length, packet.size());

  // The next report still passes.
  Bytes next = clear;
  ASSERT_TRUE(client.protectRtcp(next));
  length = static_cast<unsigned>(next.size());
  EXPECT_TRUE(sender.unprotectRtcp(next.data(), length));
}

TEST(SrtpSender, UnprotectRtcpRefusesWhatDoesNotAuthenticate) {
  SrtpSender sender(kKey);
  uint8_t wrongKey[kSrtpMasterKeySize];
  std::memcpy(wrongKey, kKey, sizeof wrongKey);
  wrongKey[3] ^= 0x40;
  Peer stranger(ssrc_any_outbound, wrongKey);
  Bytes wrong = rtcpCompound(201);
  ASSERT_TRUE(stranger.protectRtcp(wrong));
  Peer client(ssrc_any_outbound, kKey);
  Bytes truncated = rtcpCompound(201);
  ASSERT_TRUE(client.protectRtcp(truncated));
  truncated.pop_back();

  Bytes garbage(300);
  for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<uint8_t>(i * 131 + 17);
  garbage[0] = 0x80;
  garbage[1] = 201;
  struct Row {
    const char* name;
    Bytes packet;
  };
  const Row rows[] = {
      {"wrong key", wrong},
      {"truncated tag", truncated},
      {"clear compound", rtcpCompound(201)},
      {"garbage", garbage},
      {"shorter than a trailer", Bytes(garbage.begin(), garbage.begin() + 13)},
      {"one byte", Bytes(1, 0x80)},
      {"empty", Bytes()},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Bytes packet = row.packet;
    unsigned length = static_cast<unsigned>(packet.size());
    const unsigned before = length;
    EXPECT_FALSE(sender.unprotectRtcp(packet.data(), length));
    EXPECT_EQ(length, before);
  }
}

}  // namespace
