// SrtpSender against an independent implementation: libsrtp2 sessions set up
// from the master key alone receive our SRTP and SRTCP and send the client's
// SRTP and SRTCP (host only: libsrtp2 is a test dependency of the host build).
#include <gtest/gtest.h>
#include <srtp2/srtp.h>

#include <algorithm>
#include <cstring>

#include "rtp/srtp_sender.h"
#include "srtp_test_packets.h"

namespace {

using namespace srtp_test;

// A libsrtp2 session of the other side: a receiver of our SRTP and SRTCP, or a
// sender of the client's SRTCP.
// With an MKI, every packet carries it and the peer checks it.
class Peer {
 public:
  Peer(srtp_ssrc_type_t direction, const uint8_t (&masterKey)[kSrtpMasterKeySize], const Bytes& mki = {})
      : mki_(mki), useMki_(mki.empty() ? 0 : 1) {
    static const srtp_err_status_t initialised = srtp_init();
    EXPECT_EQ(initialised, srtp_err_status_ok);
    std::memcpy(key_, masterKey, sizeof key_);
    srtp_policy_t policy;
    std::memset(&policy, 0, sizeof policy);
    srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtp);
    srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtcp);
    policy.ssrc.type = direction;
    if (mki_.empty()) {
      policy.key = key_;
    } else {
      master_ = {key_, mki_.data(), static_cast<unsigned>(mki_.size())};
      keys_[0] = &master_;
      policy.keys = keys_;
      policy.num_master_keys = 1;
    }
    policy.window_size = 128;
    EXPECT_EQ(srtp_create(&session_, &policy), srtp_err_status_ok);
  }
  ~Peer() { srtp_dealloc(session_); }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  bool unprotectRtp(Bytes& packet) {
    return call(packet, 0, [this](int* size, Bytes& p) { return srtp_unprotect_mki(session_, p.data(), size, useMki_); });
  }
  bool unprotectRtcp(Bytes& packet) {
    return call(packet, 0,
                [this](int* size, Bytes& p) { return srtp_unprotect_rtcp_mki(session_, p.data(), size, useMki_); });
  }
  bool protectRtp(Bytes& packet) {
    const size_t clear = packet.size();
    packet.resize(clear + SRTP_MAX_TRAILER_LEN + mki_.size());
    return call(packet, clear,
                [this](int* size, Bytes& p) { return srtp_protect_mki(session_, p.data(), size, useMki_, 0); });
  }
  bool protectRtcp(Bytes& packet) {
    const size_t clear = packet.size();
    packet.resize(clear + SRTP_MAX_TRAILER_LEN + 4 + mki_.size());
    return call(packet, clear,
                [this](int* size, Bytes& p) { return srtp_protect_rtcp_mki(session_, p.data(), size, useMki_, 0); });
  }

 private:
  template <typename Function>
  bool call(Bytes& packet, size_t length, Function function) {
    int size = static_cast<int>(length != 0 ? length : packet.size());
    if (function(&size, packet) != srtp_err_status_ok) return false;
    packet.resize(static_cast<size_t>(size));
    return true;
  }
  uint8_t key_[kSrtpMasterKeySize] = {};
  Bytes mki_;
  unsigned useMki_;
  srtp_master_key_t master_{};
  srtp_master_key_t* keys_[1] = {};
  srtp_t session_ = nullptr;
};

// What differs between SRTP and SRTCP for these tests.
struct Kind {
  const char* name;
  unsigned (SrtpSender::*protect)(uint8_t*, unsigned, unsigned);
  bool (Peer::*unprotect)(Bytes&);
  unsigned growth;
  unsigned clearHeader;  // bytes that stay in the clear at the front
  bool rtp;
};
const Kind kKinds[] = {
    {"Srtp", &SrtpSender::protectRtp, &Peer::unprotectRtp, kSrtpAuthTagSize, kRtpHeaderSize, true},
    {"Srtcp", &SrtpSender::protectRtcp, &Peer::unprotectRtcp, kSrtcpTrailerSize, 8, false},
};

Bytes clearPacket(const Kind& kind, uint16_t sequence) {
  return kind.rtp ? rtpPacket(sequence) : rtcpCompound(200);
}

TEST(SrtpInterop, RoundTripsThroughAnIndependentReceiverAcrossSequenceRollOver) {
  for (const Kind& kind : kKinds) {
    SCOPED_TRACE(kind.name);
    SrtpSender sender(kKey);
    Peer receiver(ssrc_any_inbound, kKey);
    // RTP sequence numbers from 65530 wrap to 0 on the seventh packet: the
    // receiver accepts what follows only under the rollover counter 1.
    for (unsigned i = 0; i < 12; ++i) {
      const Bytes clear = clearPacket(kind, static_cast<uint16_t>(65530 + i));
      Bytes packet = protectInBuffer(sender, kind.protect, clear);
      ASSERT_EQ(packet.size(), clear.size() + kind.growth);
      EXPECT_TRUE(std::equal(clear.begin(), clear.begin() + kind.clearHeader, packet.begin()));
      EXPECT_FALSE(holdsClearRun(packet));
      ASSERT_TRUE((receiver.*kind.unprotect)(packet)) << "packet " << i;
      EXPECT_EQ(packet, clear);
    }
  }
}

TEST(SrtpInterop, CsrcsAndHeaderExtensionStayInTheClear) {
  struct Row {
    const char* name;
    unsigned csrcs;
    unsigned extensionWords;
  };
  const Row rows[] = {{"two CSRCs", 2, 0}, {"extension", 0, 3}, {"both", 15, 1}};
  SrtpSender sender(kKey);
  Peer receiver(ssrc_any_inbound, kKey);
  uint16_t sequence = 100;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Bytes clear = rtpPacket(sequence++, kSsrc, row.csrcs, row.extensionWords);
    const size_t header = clear.size() - kPayloadSize;
    Bytes packet = protectInBuffer(sender, &SrtpSender::protectRtp, clear);
    ASSERT_EQ(packet.size(), clear.size() + kSrtpAuthTagSize);
    EXPECT_TRUE(std::equal(clear.begin(), clear.begin() + header, packet.begin()));
    EXPECT_FALSE(holdsClearRun(packet));
    ASSERT_TRUE(receiver.unprotectRtp(packet));
    EXPECT_EQ(packet, clear);
  }
}

TEST(SrtpInterop, GatheredPacketsReachTheReceiver) {
  SrtpSender sender(kKey);
  Peer receiver(ssrc_any_inbound, kKey);
  const Bytes payload = payloadBytes();
  for (unsigned i = 0; i < 4; ++i) {
    const Bytes clear = rtpPacket(static_cast<uint16_t>(65534 + i));
    Bytes out(clear.size() + kSrtpAuthTagSize);
    ASSERT_EQ(sender.protectRtp(clear.data(), kRtpHeaderSize, payload.data(), kPayloadSize, out.data(),
                                static_cast<unsigned>(out.size())),
              out.size());
    ASSERT_TRUE(receiver.unprotectRtp(out)) << "packet " << i;
    EXPECT_EQ(out, clear);
  }
}

TEST(SrtpInterop, FlippedBitFailsAuthentication) {
  for (const Kind& kind : kKinds) {
    SCOPED_TRACE(kind.name);
    SrtpSender sender(kKey);
    Peer receiver(ssrc_any_inbound, kKey);
    const Bytes clear = clearPacket(kind, 1000);
    const Bytes packet = protectInBuffer(sender, kind.protect, clear);
    ASSERT_EQ(packet.size(), clear.size() + kind.growth);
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

// A client that gives its own key with an MKI: what goes out to it is under
// that key with the MKI in every packet, and its reports are checked under it.
TEST(SrtpInterop, ClientKeyWithMkiInBothDirections) {
  uint8_t clientKey[kSrtpMasterKeySize];
  for (unsigned i = 0; i < sizeof clientKey; ++i) clientKey[i] = static_cast<uint8_t>(0xA0 + i);
  const Bytes mki = {0x41, 0x06, 0x4C, 0xB8};
  SrtpSender sender(kKey);
  sender.sendUnder(clientKey, mki.data(), static_cast<unsigned>(mki.size()));
  sender.receiveUnder(clientKey, mki.data(), static_cast<unsigned>(mki.size()));
  EXPECT_EQ(sender.overhead(), kSrtpAuthTagSize + 4);

  Peer receiver(ssrc_any_inbound, clientKey, mki);
  for (const Kind& kind : kKinds) {
    SCOPED_TRACE(kind.name);
    const Bytes clear = clearPacket(kind, 7);
    Bytes packet = protectInBuffer(sender, kind.protect, clear);
    ASSERT_EQ(packet.size(), clear.size() + kind.growth + mki.size());
    // The MKI sits in front of the tag, in the clear.
    EXPECT_TRUE(std::equal(mki.begin(), mki.end(), packet.end() - kSrtpAuthTagSize - mki.size()));
    ASSERT_TRUE((receiver.*kind.unprotect)(packet));
    EXPECT_EQ(packet, clear);
  }

  Peer client(ssrc_any_outbound, clientKey, mki);
  const Bytes report = rtcpCompound(201);
  Bytes packet = report;
  ASSERT_TRUE(client.protectRtcp(packet));
  ASSERT_EQ(packet.size(), report.size() + kSrtcpTrailerSize + mki.size());
  Bytes otherMki = packet;
  otherMki[report.size() + 4] ^= 0x01;
  unsigned length = static_cast<unsigned>(otherMki.size());
  EXPECT_FALSE(sender.unprotectRtcp(otherMki.data(), length));
  length = static_cast<unsigned>(packet.size());
  ASSERT_TRUE(sender.unprotectRtcp(packet.data(), length));
  EXPECT_TRUE(std::equal(report.begin(), report.end(), packet.begin()));
  EXPECT_EQ(length, report.size());
}

// A client's own key for its reports alone (no MKI): the media stays under
// the connection's key.
TEST(SrtpInterop, ClientKeyForItsReportsOnly) {
  uint8_t clientKey[kSrtpMasterKeySize];
  for (unsigned i = 0; i < sizeof clientKey; ++i) clientKey[i] = static_cast<uint8_t>(0x10 + i);
  SrtpSender sender(kKey);
  sender.receiveUnder(clientKey, nullptr, 0);
  Peer receiver(ssrc_any_inbound, kKey);
  const Bytes clear = rtpPacket(3);
  Bytes packet = protectInBuffer(sender, &SrtpSender::protectRtp, clear);
  ASSERT_TRUE(receiver.unprotectRtp(packet));

  const Bytes report = rtcpCompound(201);
  Peer underConnectionKey(ssrc_any_outbound, kKey);
  Bytes stale = report;
  ASSERT_TRUE(underConnectionKey.protectRtcp(stale));
  unsigned length = static_cast<unsigned>(stale.size());
  EXPECT_FALSE(sender.unprotectRtcp(stale.data(), length));
  Peer client(ssrc_any_outbound, clientKey);
  Bytes fresh = report;
  ASSERT_TRUE(client.protectRtcp(fresh));
  length = static_cast<unsigned>(fresh.size());
  EXPECT_TRUE(sender.unprotectRtcp(fresh.data(), length));
}

TEST(SrtpInterop, UnprotectsTheClientsSrtcp) {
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
  EXPECT_EQ(received, packet);

  // The next reports still pass.
  for (unsigned i = 0; i < 3; ++i) {
    Bytes next = clear;
    ASSERT_TRUE(client.protectRtcp(next));
    length = static_cast<unsigned>(next.size());
    ASSERT_TRUE(sender.unprotectRtcp(next.data(), length)) << "report " << i;
    EXPECT_TRUE(std::equal(clear.begin(), clear.end(), next.begin()));
  }
}

// The client's talk-back SRTP, with and without an MKI of its own key:
// across the sequence number wrap (the rollover counter moves on) and with a
// packet from before the wrap arriving after the first one behind it.
TEST(SrtpInterop, UnprotectsTheClientsSrtpAcrossRollOver) {
  uint8_t clientKey[kSrtpMasterKeySize];
  for (unsigned i = 0; i < sizeof clientKey; ++i) clientKey[i] = static_cast<uint8_t>(0x30 + 3 * i);
  struct Row {
    const char* name;
    Bytes mki;
  };
  const Row rows[] = {{"connection key, no MKI", {}}, {"client key with MKI", {0x00, 0x00, 0x01, 0x2C}}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SrtpSender sender(kKey);
    if (!row.mki.empty()) sender.receiveUnder(clientKey, row.mki.data(), static_cast<unsigned>(row.mki.size()));
    Peer client(ssrc_any_outbound, row.mki.empty() ? kKey : clientKey, row.mki);
    std::vector<Bytes> clear;
    std::vector<Bytes> sent;
    for (unsigned i = 0; i < 12; ++i) {  // 65530 to 5
      clear.push_back(rtpPacket(static_cast<uint16_t>(65530 + i)));
      Bytes packet = clear.back();
      ASSERT_TRUE(client.protectRtp(packet));
      ASSERT_EQ(packet.size(), clear.back().size() + kSrtpAuthTagSize + row.mki.size());
      sent.push_back(packet);
    }
    // 0 (rollover 1) overtakes 65535 (rollover 0).
    const unsigned order[] = {0, 1, 2, 3, 4, 6, 5, 7, 8, 9, 10, 11};
    for (unsigned i : order) {
      Bytes packet = sent[i];
      unsigned length = static_cast<unsigned>(packet.size());
      ASSERT_TRUE(sender.unprotectRtp(packet.data(), length)) << "packet " << i;
      ASSERT_EQ(length, clear[i].size());
      EXPECT_TRUE(std::equal(clear[i].begin(), clear[i].end(), packet.begin())) << "packet " << i;
    }
  }
}

TEST(SrtpInterop, RefusesTamperedReplayedAndForeignSrtp) {
  SrtpSender sender(kKey);
  Peer client(ssrc_any_outbound, kKey);
  std::vector<Bytes> sent;
  for (unsigned i = 0; i < 80; ++i) {
    Bytes packet = rtpPacket(static_cast<uint16_t>(1000 + i));
    ASSERT_TRUE(client.protectRtp(packet));
    sent.push_back(packet);
  }
  auto receive = [&sender](Bytes packet) {
    const Bytes before = packet;
    unsigned length = static_cast<unsigned>(packet.size());
    const bool taken = sender.unprotectRtp(packet.data(), length);
    if (!taken) {
      EXPECT_EQ(packet, before);  // a refusal leaves the packet
      EXPECT_EQ(length, before.size());
    }
    return taken;
  };

  const Bytes& packet = sent[79];
  struct Flip {
    const char* where;
    size_t offset;
  };
  const Flip flips[] = {
      {"first byte", 0},
      {"sequence number", 3},
      {"SSRC", 11},
      {"encrypted payload", kRtpHeaderSize + 50},
      {"tag", packet.size() - 1},
  };
  for (const Flip& flip : flips) {
    SCOPED_TRACE(flip.where);
    Bytes tampered = packet;
    tampered[flip.offset] ^= 0x01;
    EXPECT_FALSE(receive(tampered));
  }
  Bytes cut = packet;
  cut.pop_back();
  EXPECT_FALSE(receive(cut));

  uint8_t otherKey[kSrtpMasterKeySize];
  std::memcpy(otherKey, kKey, sizeof otherKey);
  otherKey[29] ^= 0x80;  // the salt alone
  Peer stranger(ssrc_any_outbound, otherKey);
  Bytes foreign = rtpPacket(5000);
  ASSERT_TRUE(stranger.protectRtp(foreign));
  EXPECT_FALSE(receive(foreign));

  // The replay window: 64 packets up to the newest.
  ASSERT_TRUE(receive(sent[79]));
  EXPECT_FALSE(receive(sent[79]));
  EXPECT_TRUE(receive(sent[16]));   // 63 behind
  EXPECT_FALSE(receive(sent[16]));
  EXPECT_FALSE(receive(sent[15]));  // 64 behind: too old to tell
  EXPECT_TRUE(receive(sent[78]));

  // A client key with an MKI: a packet without it, or with another, is refused.
  uint8_t clientKey[kSrtpMasterKeySize];
  for (unsigned i = 0; i < sizeof clientKey; ++i) clientKey[i] = static_cast<uint8_t>(0x90 + i);
  const Bytes mki = {0x41, 0x06, 0x4C, 0xB8};
  sender.receiveUnder(clientKey, mki.data(), static_cast<unsigned>(mki.size()));
  Peer withoutMki(ssrc_any_outbound, clientKey);
  Bytes bare = rtpPacket(1);
  ASSERT_TRUE(withoutMki.protectRtp(bare));
  EXPECT_FALSE(receive(bare));
  Peer otherMki(ssrc_any_outbound, clientKey, {0x41, 0x06, 0x4C, 0xB9});
  Bytes wrongMki = rtpPacket(1);
  ASSERT_TRUE(otherMki.protectRtp(wrongMki));
  EXPECT_FALSE(receive(wrongMki));
  Peer withMki(ssrc_any_outbound, clientKey, mki);
  Bytes right = rtpPacket(1);
  ASSERT_TRUE(withMki.protectRtp(right));
  EXPECT_TRUE(receive(right));
  EXPECT_FALSE(receive(sent[79]));  // the connection key no longer applies
}

}  // namespace
