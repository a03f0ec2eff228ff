#include "rtsp/sdp_keys.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "sdp_keys_test_support.h"

namespace {

TEST(SdpKeys, CryptoAttributeCarriesKeyThenSalt) {
  const MikeyParams params = sampleMikeyParams({0x11223344});
  const std::string line = sdpCryptoAttribute(params.masterKey);
  const std::string prefix = "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:";
  ASSERT_EQ(line.compare(0, prefix.size(), prefix), 0) << line;
  // 30 bytes are 40 base64 characters without padding, then the line end.
  ASSERT_EQ(line.size(), prefix.size() + 40 + 2) << line;
  EXPECT_EQ(line.substr(line.size() - 2), "\r\n");
  const std::vector<uint8_t> decoded = decodeBase64(line.substr(prefix.size(), 40));
  EXPECT_EQ(decoded, std::vector<uint8_t>(params.masterKey, params.masterKey + kSrtpMasterKeySize));
}

// Every byte of a message for two crypto sessions, written out field by field
// from the payload layouts of MIKEY, so that the writer is checked by more
// than one parser.
TEST(SdpKeys, MikeyMessageByHand) {
  const MikeyParams params = sampleMikeyParams({0x11223344, 0});
  std::vector<uint8_t> expected = {
      // HDR
      1,                       // version
      0,                       // data type: pre-shared key init
      5,                       // next payload: T
      0,                       // V 0, PRF MIKEY-1
      0xC5, 0xB1, 0xD0, 0x07,  // CSB ID
      2,                       // #CS
      0,                       // CS ID map type: SRTP-ID
      0, 0x11, 0x22, 0x33, 0x44, 0, 0, 0, 0,  // policy 0, SSRC, ROC 0
      0, 0, 0, 0, 0, 0, 0, 0, 0,              // policy 0, SSRC not chosen yet, ROC 0
      // T
      11,  // next payload: RAND
      0,   // NTP-UTC
      0xE9, 0xC5, 0xF1, 0xA0, 0x80, 0x00, 0x10, 0x00,
      // RAND
      10,  // next payload: SP
      16,
  };
  for (uint8_t i = 0; i < 16; ++i) expected.push_back(static_cast<uint8_t>(0xF0 + i));
  const std::vector<uint8_t> policy = {
      // SP
      1,     // next payload: KEMAC
      0,     // policy number
      0,     // SRTP
      0, 27,  // parameter bytes: nine of type, length 1, value
      0, 1, 1,    // encryption: AES-CM
      1, 1, 16,   // encryption key length
      2, 1, 1,    // authentication: HMAC-SHA-1
      3, 1, 20,   // authentication key length
      4, 1, 14,   // salt length
      7, 1, 1,    // SRTP encryption on
      8, 1, 1,    // SRTCP encryption on
      10, 1, 1,   // SRTP authentication on
      11, 1, 10,  // authentication tag length
      // KEMAC
      0,      // last payload
      0,      // encryption: NULL
      0, 34,  // encrypted data length: the Key Data sub-payload
      0,      // Key Data: last payload
      0x20,   // type TEK, KV null
      0, 30,  // key length
  };
  expected.insert(expected.end(), policy.begin(), policy.end());
  expected.insert(expected.end(), params.masterKey, params.masterKey + kSrtpMasterKeySize);
  expected.push_back(0);  // MAC: NULL
  EXPECT_EQ(mikeyMessage(params), expected);
}

TEST(SdpKeys, KeyMgmtAttributeIsTheMessageInBase64) {
  const MikeyParams params = sampleMikeyParams({0x11223344});
  const std::string line = sdpKeyMgmtAttribute(params);
  const std::string prefix = "a=key-mgmt:mikey ";
  ASSERT_EQ(line.compare(0, prefix.size(), prefix), 0) << line;
  ASSERT_EQ(line.substr(line.size() - 2), "\r\n");
  EXPECT_EQ(decodeBase64(line.substr(prefix.size(), line.size() - prefix.size() - 2)), mikeyMessage(params));
  // A message of 118 bytes, 160 in Base64: the length the answers are budgeted for.
  EXPECT_EQ(line.size(), 179u);
}

TEST(SdpKeys, MikeyNeedsOneToFourCryptoSessions) {
  EXPECT_THROW(mikeyMessage(sampleMikeyParams({})), std::invalid_argument);
  EXPECT_THROW(mikeyMessage(sampleMikeyParams({1, 2, 3, 4, 5})), std::invalid_argument);
  EXPECT_EQ(mikeyMessage(sampleMikeyParams({1, 2, 3, 4})).size(), mikeyMessage(sampleMikeyParams({1})).size() + 27);
}

}  // namespace
