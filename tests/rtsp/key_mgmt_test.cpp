/*
 * Tests the MIKEY parsing that pulls an SRTP master key, MKI and SSRCs out of a key-mgmt message.
 * parseMikey reads raw bytes built by ClientMessage or by the server's own mikeyMessage, and
 * parseKeyMgmt reads header values carrying the message in base64. Each ClientMessage field
 * changes one part of an otherwise accepted message, so each case varies only what it tests, and
 * the result's status tells Accepted, Unsupported and Malformed apart.
 */
#include "rtsp/key_mgmt.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/base64.h"
#include "sdp_keys_test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A client's message as the clients seen in the field write it: HDR with one
// crypto session, T, RAND, SP, then a KEMAC whose key data is a TEK (key and
// salt in one, or TEK+SALT apart) with an optional SPI/MKI.
struct ClientMessage {
  // Written as the header's second byte; the public-key case sets it to 2.
  uint8_t dataType = 0;
  uint32_t ssrc = 0xCAFE0001;
  // Written after the SSRC in the header's crypto-session entry; a non-zero value is refused as a
  // stream already under way.
  uint32_t roc = 0;
  uint8_t encryption = 0;  // KEMAC encryption algorithm
  uint8_t mac = 0;         // KEMAC MAC algorithm
  bool separateSalt = false;
  Bytes mki;
  // Read as type, length and value triples, as the refused cases show by replacing it with a
  // single triple.
  Bytes policy = {0, 1, 1, 2, 1, 1, 11, 1, 10};  // AES-CM, HMAC-SHA1, tag of 10 bytes

  Bytes bytes() const {
    // The first byte is the version; EveryCutMessageIsRefused sets it to 2 to get Malformed.
    Bytes m = {1, dataType, 5, 0, 0x12, 0x34, 0x56, 0x78, 1, 0, 0};
    for (int shift = 24; shift >= 0; shift -= 8) m.push_back(static_cast<uint8_t>(ssrc >> shift));
    for (int shift = 24; shift >= 0; shift -= 8) m.push_back(static_cast<uint8_t>(roc >> shift));
    m.insert(m.end(), {11, 0, 0xE9, 0xC5, 0xF1, 0xA0, 0x80, 0, 0x10, 0});  // T: NTP-UTC
    m.insert(m.end(), {10, 16});                                             // RAND
    for (int i = 0; i < 16; ++i) m.push_back(static_cast<uint8_t>(0xF0 + i));
    m.insert(m.end(), {1, 0, 0, 0, static_cast<uint8_t>(policy.size())});  // SP
    m.insert(m.end(), policy.begin(), policy.end());
    // In the type byte, the high nibble selects TEK (2) or TEK+SALT (3), and the low nibble is 1
    // when an MKI follows. The lengths 30, or 16 then 14 for a separate salt, cover the
    // kSrtpMasterKeySize key bytes the loop writes.
    Bytes keyData = {0, static_cast<uint8_t>((separateSalt ? 3 : 2) << 4 | (mki.empty() ? 0 : 1)), 0,
                     static_cast<uint8_t>(separateSalt ? 16 : 30)};
    for (unsigned i = 0; i < kSrtpMasterKeySize; ++i) {
      if (separateSalt && i == 16) keyData.insert(keyData.end(), {0, 14});
      // The same bytes sampleKey returns, so the parsed key can be compared with it.
      keyData.push_back(static_cast<uint8_t>(0x41 + i));
    }
    if (!mki.empty()) {
      // One length byte, then the MKI itself.
      keyData.push_back(static_cast<uint8_t>(mki.size()));
      keyData.insert(keyData.end(), mki.begin(), mki.end());
    }
    // The KEMAC header carries the encryption algorithm and, in one byte, the length of the key
    // data.
    m.insert(m.end(), {0, encryption, 0, static_cast<uint8_t>(keyData.size())});  // KEMAC
    m.insert(m.end(), keyData.begin(), keyData.end());
    m.push_back(mac);
    // With MAC algorithm 1, 20 bytes of 0xAA follow; the parser accepts them without a matching
    // key, as the "unverifiable HMAC" case shows.
    if (mac == 1) m.insert(m.end(), 20, 0xAA);
    return m;
  }
};

Bytes sampleKey() {
  Bytes key;
  for (unsigned i = 0; i < kSrtpMasterKeySize; ++i) key.push_back(static_cast<uint8_t>(0x41 + i));
  return key;
}

// Parses the whole vector.
MikeyKey parse(const Bytes& message) { return parseMikey(message.data(), message.size()); }

// Four message shapes must all yield the same master key, their own MKI, and the single SSRC from
// the header.
TEST(KeyMgmt, TakesTheKeyAndMkiOfWhatClientsSend) {
  struct Case {
    const char* what;
    ClientMessage message;
  };
  // cases[0] keeps every default, the plainest accepted message.
  std::vector<Case> cases(4);
  cases[0].what = "TEK, no MKI";
  cases[1] = {"TEK with a 4-byte MKI", {}};
  cases[1].message.mki = {0xDE, 0xAD, 0xBE, 0xEF};
  cases[2] = {"TEK+SALT with a 1-byte MKI", {}};
  cases[2].message.separateSalt = true;
  cases[2].message.mki = {7};
  cases[3] = {"an unverifiable HMAC", {}};
  cases[3].message.mac = 1;
  for (const Case& c : cases) {
    const MikeyKey key = parse(c.message.bytes());
    ASSERT_EQ(key.status, MikeyStatus::Accepted) << c.what;
    EXPECT_EQ(Bytes(key.masterKey, key.masterKey + kSrtpMasterKeySize), sampleKey()) << c.what;
    EXPECT_EQ(Bytes(key.mki, key.mki + key.mkiLength), c.message.mki) << c.what;
    ASSERT_EQ(key.ssrcCount, 1u) << c.what;
    EXPECT_EQ(key.ssrcs[0], 0xCAFE0001u) << c.what;
  }
}

// A message from mikeyMessage with two SSRCs and no MKI must read back with the same key and both
// SSRCs.
TEST(KeyMgmt, ReadsTheServersOwnMessage) {
  const MikeyParams params = sampleMikeyParams({0x11223344, 0x55667788});
  const MikeyKey key = parse(mikeyMessage(params));
  ASSERT_EQ(key.status, MikeyStatus::Accepted);
  EXPECT_EQ(Bytes(key.masterKey, key.masterKey + kSrtpMasterKeySize),
            Bytes(params.masterKey, params.masterKey + kSrtpMasterKeySize));
  EXPECT_EQ(key.mkiLength, 0u);
  ASSERT_EQ(key.ssrcCount, 2u);
  EXPECT_EQ(key.ssrcs[1], 0x55667788u);
}

// Each case changes one field of an otherwise accepted message; all of them are well formed, so
// they are reported as Unsupported, not Malformed.
TEST(KeyMgmt, RefusesWhatTheServiceDoesNotSpeak) {
  struct Case {
    const char* what;
    ClientMessage message;
  };
  std::vector<Case> cases(7);
  cases[0] = {"a public-key message", {}};
  cases[0].message.dataType = 2;
  cases[1] = {"an encrypted key", {}};
  cases[1].message.encryption = 1;
  cases[2] = {"AES-F8", {}};
  cases[2].message.policy = {0, 1, 2};
  cases[3] = {"a 4-byte tag", {}};
  cases[3].message.policy = {11, 1, 4};
  cases[4] = {"SRTP unencrypted", {}};
  cases[4].message.policy = {7, 1, 0};
  cases[5] = {"an MKI over 4 bytes", {}};
  cases[5].message.mki = {1, 2, 3, 4, 5};
  cases[6] = {"a stream already under way", {}};
  cases[6].message.roc = 3;
  for (const Case& c : cases) EXPECT_EQ(parse(c.message.bytes()).status, MikeyStatus::Unsupported) << c.what;
}

TEST(KeyMgmt, EveryCutMessageIsRefused) {
  ClientMessage client;
  client.mki = {0xDE, 0xAD, 0xBE, 0xEF};
  const Bytes whole = client.bytes();
  // Every prefix shorter than the whole message is refused, and mkiLength stays 0, so no part of
  // an MKI is reported.
  for (size_t length = 0; length < whole.size(); ++length) {
    const MikeyKey key = parseMikey(whole.data(), length);
    EXPECT_NE(key.status, MikeyStatus::Accepted) << length;
    EXPECT_EQ(key.mkiLength, 0u) << length;
  }
  Bytes wrongVersion = whole;
  wrongVersion[0] = 2;
  EXPECT_EQ(parse(wrongVersion).status, MikeyStatus::Malformed);
}

// An MKI of {0, 0, 0, 1} is used so that the accepted cases can be checked for the exact bytes
// taken from the base64 data.
TEST(KeyMgmt, HeaderValueForms) {
  ClientMessage client;
  client.mki = {0, 0, 0, 1};
  const Bytes message = client.bytes();
  const std::string data = b64encode(message.data(), message.size());
  struct Case {
    std::string value;
    MikeyStatus status;
  };
  // Both the uri parameter and a missing space after the semicolon are accepted. Of several
  // comma-separated protocols, the mikey one is picked. Dropping the first base64 character,
  // giving no mikey data, or exceeding kMaxKeyMgmtValue makes the value Malformed.
  const Case cases[] = {
      {"prot=mikey; uri=\"rtsp://10.0.0.2:322/channel1/track=0\"; data=\"" + data + "\"", MikeyStatus::Accepted},
      {"prot=mikey;data=\"" + data + "\"", MikeyStatus::Accepted},
      {"prot=other; data=\"AAAA\", prot=mikey; data=\"" + data + "\"", MikeyStatus::Accepted},
      {"prot=mikey; data=\"" + data.substr(1) + "\"", MikeyStatus::Malformed},
      {"prot=other; data=\"" + data + "\"", MikeyStatus::Malformed},
      {"prot=mikey", MikeyStatus::Malformed},
      {"", MikeyStatus::Malformed},
      {"prot=mikey; data=\"" + std::string(kMaxKeyMgmtValue, 'A') + "\"", MikeyStatus::Malformed},
  };
  for (const Case& c : cases) {
    const MikeyKey key = parseKeyMgmt(c.value);
    EXPECT_EQ(key.status, c.status) << c.value;
    if (key.status == MikeyStatus::Accepted) {
      EXPECT_EQ(Bytes(key.mki, key.mki + key.mkiLength), client.mki);
    }
  }
}

}  // namespace
