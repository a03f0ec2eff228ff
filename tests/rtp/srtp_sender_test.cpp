// SrtpSender on its own: the published AES counter-mode and key derivation
// vectors, the packet index it refuses, the gathered variant, the client's
// SRTCP and what it refuses. srtp_interop_test.cpp checks the packets against
// an independent implementation on the host.
#include "rtp/srtp_sender.h"

#include <gtest/gtest.h>
#include <nettle/hmac.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "common/byte_order.h"
#include "srtp_test_packets.h"

namespace {

using namespace srtp_test;

Bytes fromHex(const std::string& hex) {
  Bytes bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

Bytes block(const Bytes& bytes, size_t number) {
  return Bytes(bytes.begin() + number * AES_BLOCK_SIZE, bytes.begin() + (number + 1) * AES_BLOCK_SIZE);
}

TEST(SrtpCipher, CounterModeKeyStreamMatchesThePublishedVectors) {
  // Session key and salt of the vectors, SSRC and packet index 0.
  const Bytes sessionKey = fromHex("2B7E151628AED2A6ABF7158809CF4F3C");
  const uint8_t salt[srtp::kSaltSize] = {0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6,
                                         0xF7, 0xF8, 0xF9, 0xFA, 0xFB, 0xFC, 0xFD};
  uint8_t counter[AES_BLOCK_SIZE];
  srtp::firstCounter(salt, 0, 0, counter);
  EXPECT_EQ(Bytes(counter, counter + sizeof counter), fromHex("F0F1F2F3F4F5F6F7F8F9FAFBFCFD0000"));

  aes128_ctx cipher;
  aes128_set_encrypt_key(&cipher, sessionKey.data());
  Bytes keyStream(0xFF02 * AES_BLOCK_SIZE, 0);
  srtp::counterMode(cipher, counter, keyStream.data(), keyStream.data(), keyStream.size());
  struct Row {
    size_t block;
    const char* expected;
  };
  const Row rows[] = {
      {0x0000, "E03EAD0935C95E80E166B16DD92B4EB4"}, {0x0001, "D23513162B02D0F72A43A2FE4A5F97AB"},
      {0x0002, "41E95B3BB0A2E8DD477901E4FCA894C0"}, {0xFEFF, "EC8CDF7398607CB0F2D21675EA9EA1E4"},
      {0xFF00, "362B7C3C6773516318A077D7FC5073AE"}, {0xFF01, "6A2CC3787889374FBEB4C81B17BA6C44"},
  };
  for (const Row& row : rows) EXPECT_EQ(block(keyStream, row.block), fromHex(row.expected)) << "block " << row.block;

  // Out of place, from an odd offset, gives the same bytes.
  const Bytes zeros(100, 0);
  Bytes out(100, 0xCC);
  srtp::counterMode(cipher, counter, zeros.data() + 3, out.data(), 97);
  EXPECT_TRUE(std::equal(out.begin(), out.begin() + 97, keyStream.begin()));
  EXPECT_EQ(out[97], 0xCC);
}

TEST(SrtpCipher, FirstCounterPlacesTheSsrcAndTheIndex) {
  const uint8_t salt[srtp::kSaltSize] = {};
  uint8_t counter[AES_BLOCK_SIZE];
  srtp::firstCounter(salt, 0x01020304, 0xA1B2C3D4E5F6, counter);
  EXPECT_EQ(Bytes(counter, counter + sizeof counter), fromHex("0000000001020304A1B2C3D4E5F60000"));
}

TEST(SrtpCipher, KeyDerivationMatchesThePublishedVectors) {
  struct Row {
    const char* name;
    uint8_t label;
    const char* expected;
  };
  const Row rows[] = {
      {"cipher key", 0, "C61E7A93744F39EE10734AFE3FF7A087"},
      {"cipher salt", 2, "30CBBC08863D8C85D49DB34A9AE1"},
      {"authentication key, 94 bytes", 1,
       "CEBE321F6FF7716B6FD4AB49AF256A156D38BAA48F0A0ACF3C34E2359E6CDBCE"
       "E049646C43D9327AD175578EF72270986371C10C9A369AC2F94A8C5FBCDDDC25"
       "6D6E919A48B610EF17C2041E474035766B68642C59BBFC2F34DB60DBDFB2"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Bytes expected = fromHex(row.expected);
    Bytes derived(expected.size());
    srtp::deriveSessionKey(kKey, row.label, derived.data(), derived.size());
    EXPECT_EQ(derived, expected);
  }
}

TEST(SrtpSender, RefusesAnIndexThatIsNotNewer) {
  SrtpSender sender(kKey);
  struct Step {
    const char* name;
    uint16_t sequence;
    bool accepted;
  };
  const Step steps[] = {
      {"first", 1000, true},
      {"the same again", 1000, false},
      {"one behind", 999, false},
      {"half the sequence space ahead", 1000 + 0x8000, false},
      {"next", 1001, true},
      {"just under half the space ahead", 1001 + 0x7FFF, true},
      {"behind now", 1001, false},
      {"last before the wrap", 65535, true},
      {"wrapped", 0, true},
      {"behind the wrap", 65535, false},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    const Bytes clear = rtpPacket(step.sequence);
    const Bytes packet = protectInBuffer(sender, &SrtpSender::protectRtp, clear);
    EXPECT_EQ(packet.size(), step.accepted ? clear.size() + kSrtpAuthTagSize : 0u);
  }
}

TEST(SrtpSender, EachSsrcHasItsOwnIndexUpToTheTable) {
  SrtpSender sender(kKey);
  for (uint32_t i = 0; i < kSrtpMaxSsrcs; ++i) {
    EXPECT_FALSE(protectInBuffer(sender, &SrtpSender::protectRtp, rtpPacket(500, kSsrc + i)).empty()) << i;
  }
  // Older numbers of an SSRC seen are refused, newer ones taken; a further
  // SSRC finds no room.
  EXPECT_TRUE(protectInBuffer(sender, &SrtpSender::protectRtp, rtpPacket(499, kSsrc + 1)).empty());
  EXPECT_FALSE(protectInBuffer(sender, &SrtpSender::protectRtp, rtpPacket(501, kSsrc + 1)).empty());
  EXPECT_TRUE(protectInBuffer(sender, &SrtpSender::protectRtp, rtpPacket(500, kSsrc + kSrtpMaxSsrcs)).empty());
}

TEST(SrtpSender, GatheredEqualsInPlaceByteForByte) {
  SrtpSender inPlace(kKey);
  SrtpSender gathered(kKey);
  struct Row {
    uint16_t sequence;
    unsigned csrcs;
    unsigned extensionWords;
  };
  const Row rows[] = {{65534, 0, 0}, {65535, 2, 0}, {0, 0, 2}, {1, 3, 1}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.sequence);
    const Bytes clear = rtpPacket(row.sequence, kSsrc, row.csrcs, row.extensionWords);
    const unsigned header = static_cast<unsigned>(clear.size() - kPayloadSize);
    const Bytes expected = protectInBuffer(inPlace, &SrtpSender::protectRtp, clear);
    ASSERT_EQ(expected.size(), clear.size() + kSrtpAuthTagSize);

    const Bytes headerBytes(clear.begin(), clear.begin() + header);
    const Bytes payload = payloadBytes();
    Bytes out(expected.size() + kRoom, 0xCC);
    // A header cut short of its CSRCs or extension is no RTP header.
    if (header > kRtpHeaderSize) {
      EXPECT_EQ(gathered.protectRtp(headerBytes.data(), kRtpHeaderSize, payload.data(), kPayloadSize, out.data(),
                                    static_cast<unsigned>(out.size())),
                0u);
    }
    // One byte short of room.
    EXPECT_EQ(gathered.protectRtp(headerBytes.data(), header, payload.data(), kPayloadSize, out.data(),
                                  static_cast<unsigned>(expected.size() - 1)),
              0u);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t b) { return b == 0xCC; }));
    ASSERT_EQ(gathered.protectRtp(headerBytes.data(), header, payload.data(), kPayloadSize, out.data(),
                                  static_cast<unsigned>(out.size())),
              expected.size());
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), out.begin()));
    EXPECT_TRUE(std::all_of(out.begin() + expected.size(), out.end(), [](uint8_t b) { return b == 0xCC; }));
    EXPECT_EQ(payload, payloadBytes());  // the source payload is only read
  }
}

TEST(SrtpSender, RefusesWhatIsNoRtpOrDoesNotFit) {
  Bytes badVersion = rtpPacket(7);
  badVersion[0] = 0x40;
  Bytes csrcsBeyond = rtpPacket(7);
  csrcsBeyond.resize(kRtpHeaderSize + 20);
  csrcsBeyond[0] = 0x8F;  // 15 CSRCs, 60 bytes
  Bytes extensionBeyond = rtpPacket(7, kSsrc, 0, 1);
  writeBe16(&extensionBeyond[kRtpHeaderSize + 2], 0xFFFF);
  Bytes overLong = rtpPacket(7);
  overLong.resize(kRtpHeaderSize + 0x10000 * AES_BLOCK_SIZE + 1);  // more blocks than the counter numbers
  struct Row {
    const char* name;
    Bytes packet;
    unsigned (SrtpSender::*protect)(uint8_t*, unsigned, unsigned);
    unsigned capacity;  // 0: the packet's length plus the growth
  };
  const Row rows[] = {
      {"version 1", badVersion, &SrtpSender::protectRtp, 0},
      {"CSRCs beyond the packet", csrcsBeyond, &SrtpSender::protectRtp, 0},
      {"extension beyond the packet", extensionBeyond, &SrtpSender::protectRtp, 0},
      {"shorter than an RTP header", Bytes(11, 0x80), &SrtpSender::protectRtp, 0},
      {"payload over 1 MiB", overLong, &SrtpSender::protectRtp, 0},
      {"no room for the tag", rtpPacket(7), &SrtpSender::protectRtp, kRtpHeaderSize + kPayloadSize + kSrtpAuthTagSize - 1},
      {"shorter than an RTCP header", Bytes(7, 0x80), &SrtpSender::protectRtcp, 0},
      {"no room for the trailer", rtcpCompound(200), &SrtpSender::protectRtcp, 8 + 20 + 12 + kPayloadSize + 13},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SrtpSender sender(kKey);
    Bytes buffer = row.packet;
    buffer.resize(row.packet.size() + kSrtcpTrailerSize + kRoom, 0xCC);
    const unsigned length = static_cast<unsigned>(row.packet.size());
    const unsigned capacity = row.capacity != 0 ? row.capacity : static_cast<unsigned>(buffer.size());
    EXPECT_EQ((sender.*row.protect)(buffer.data(), length, capacity), 0u);
    EXPECT_TRUE(std::equal(row.packet.begin(), row.packet.end(), buffer.begin()));
    EXPECT_TRUE(std::all_of(buffer.begin() + length, buffer.end(), [](uint8_t b) { return b == 0xCC; }));
  }
}

// SRTCP from a client, made here by a second object under the same key.
class SrtpSenderInbound : public ::testing::Test {
 protected:
  // Protects a receiver report of `ssrc` under the client's next SRTCP index.
  Bytes nextReport(uint32_t ssrc = kSsrc) {
    Bytes clear = rtcpCompound(201);
    writeBe32(&clear[4], ssrc);
    return protectInBuffer(client_, &SrtpSender::protectRtcp, clear);
  }
  bool receive(Bytes packet, Bytes* clear = nullptr) {
    unsigned length = static_cast<unsigned>(packet.size());
    const Bytes sent = packet;
    if (!server_.unprotectRtcp(packet.data(), length)) {
      EXPECT_EQ(length, sent.size());
      EXPECT_EQ(packet, sent);  // a refusal leaves the packet
      return false;
    }
    packet.resize(length);
    if (clear != nullptr) *clear = packet;
    return true;
  }

  SrtpSender client_{kKey};
  SrtpSender server_{kKey};
};

TEST_F(SrtpSenderInbound, DecryptsAndRefusesReplaysInA64IndexWindow) {
  std::vector<Bytes> reports;
  for (unsigned i = 0; i <= 70; ++i) reports.push_back(nextReport());
  Bytes clear;
  ASSERT_TRUE(receive(reports[70], &clear));
  EXPECT_EQ(clear, rtcpCompound(201));
  struct Step {
    unsigned index;
    bool accepted;
  };
  const Step steps[] = {{70, false}, {10, true}, {10, false}, {7, true}, {6, false}, {69, true}, {0, false}};
  for (const Step& step : steps) EXPECT_EQ(receive(reports[step.index]), step.accepted) << "index " << step.index;
}

TEST_F(SrtpSenderInbound, EachSsrcHasItsOwnWindowUpToTheTable) {
  for (uint32_t i = 0; i < kSrtpMaxSsrcs; ++i) EXPECT_TRUE(receive(nextReport(kSsrc + i))) << i;
  EXPECT_FALSE(receive(nextReport(kSsrc + kSrtpMaxSsrcs)));
  EXPECT_TRUE(receive(nextReport(kSsrc)));
}

TEST_F(SrtpSenderInbound, RefusesWhatDoesNotAuthenticate) {
  uint8_t wrongKey[kSrtpMasterKeySize];
  std::memcpy(wrongKey, kKey, sizeof wrongKey);
  wrongKey[3] ^= 0x40;
  SrtpSender stranger(wrongKey);
  const Bytes wrong = protectInBuffer(stranger, &SrtpSender::protectRtcp, rtcpCompound(201));
  Bytes truncated = nextReport();
  truncated.pop_back();
  Bytes flipped = nextReport();
  flipped[20] ^= 0x08;

  // Authentic but not encrypted: E flag clear, tagged here with the SRTCP
  // authentication key.
  Bytes unencrypted = rtcpCompound(201);
  unencrypted.insert(unencrypted.end(), {0x00, 0x00, 0x00, 0x05});
  uint8_t authKey[20];
  srtp::deriveSessionKey(kKey, 4, authKey, sizeof authKey);
  hmac_sha1_ctx hmac;
  hmac_sha1_set_key(&hmac, sizeof authKey, authKey);
  hmac_sha1_update(&hmac, unencrypted.size(), unencrypted.data());
  uint8_t tag[kSrtpAuthTagSize];
  hmac_sha1_digest(&hmac, sizeof tag, tag);
  unencrypted.insert(unencrypted.end(), tag, tag + sizeof tag);
  Bytes encryptedFlag = unencrypted;  // the same with the E flag set no longer authenticates
  encryptedFlag[encryptedFlag.size() - kSrtcpTrailerSize] |= 0x80;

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
      {"flipped bit", flipped},
      {"not encrypted", unencrypted},
      {"E flag set after tagging", encryptedFlag},
      {"clear compound", rtcpCompound(201)},
      {"garbage", garbage},
      {"shorter than a trailer", Bytes(garbage.begin(), garbage.begin() + 13)},
      {"an RTCP header and a trailer less one byte", Bytes(garbage.begin(), garbage.begin() + 21)},
      {"one byte", Bytes(1, 0x80)},
      {"empty", Bytes()},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_FALSE(receive(row.packet));
  }
  EXPECT_TRUE(receive(nextReport()));  // the refusals above were the faults
}

}  // namespace
