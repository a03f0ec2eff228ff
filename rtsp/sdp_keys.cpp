#include "rtsp/sdp_keys.h"

#include <cstring>
#include <stdexcept>

#include "common/base64.h"
#include "common/byte_order.h"

namespace {

// MIKEY values (RFC 3830, section 6) this writer uses.
constexpr uint8_t kMikeyVersion = 1;
constexpr uint8_t kDataTypePskInit = 0;  // the initiator's message with a pre-shared key
constexpr uint8_t kPrfMikey1 = 0;        // low 7 bits of the byte whose top bit is V (0: no answer wanted)
constexpr uint8_t kMapTypeSrtpId = 0;    // crypto sessions named by SRTP policy, SSRC and ROC

// Payload types, as each payload's "next payload" field names its successor.
constexpr uint8_t kLastPayload = 0;
constexpr uint8_t kPayloadKemac = 1;
constexpr uint8_t kPayloadT = 5;
constexpr uint8_t kPayloadSp = 10;
constexpr uint8_t kPayloadRand = 11;

constexpr uint8_t kTsTypeNtpUtc = 0;
constexpr uint8_t kProtTypeSrtp = 0;
constexpr uint8_t kSrtpPolicyNo = 0;

// Security policy parameters of SRTP: type, then the value byte.
constexpr uint8_t kSpEncAlg = 0;
constexpr uint8_t kSpEncKeyLen = 1;
constexpr uint8_t kSpAuthAlg = 2;
constexpr uint8_t kSpAuthKeyLen = 3;
constexpr uint8_t kSpSaltKeyLen = 4;
constexpr uint8_t kSpSrtpEnc = 7;
constexpr uint8_t kSpSrtcpEnc = 8;
constexpr uint8_t kSpSrtpAuth = 10;
constexpr uint8_t kSpAuthTagLen = 11;
constexpr uint8_t kEncAlgAesCm = 1;
constexpr uint8_t kAuthAlgHmacSha1 = 1;
constexpr uint8_t kOn = 1;
constexpr uint8_t kSrtpPolicy[][2] = {
    {kSpEncAlg, kEncAlgAesCm},  {kSpEncKeyLen, 16},        {kSpAuthAlg, kAuthAlgHmacSha1},
    {kSpAuthKeyLen, 20},        {kSpSaltKeyLen, 14},       {kSpSrtpEnc, kOn},
    {kSpSrtcpEnc, kOn},         {kSpSrtpAuth, kOn},        {kSpAuthTagLen, kSrtpAuthTagSize},
};
constexpr size_t kSpParamSize = 3;  // type, length 1, value
constexpr size_t kSpParamsSize = sizeof kSrtpPolicy / sizeof kSrtpPolicy[0] * kSpParamSize;

// KEMAC without encryption or MAC around one Key Data sub-payload: a TEK
// that is the whole master key, key then salt. (Clients hand the key data on
// as the SRTP master key as it is; a separate salt field would be dropped.)
constexpr uint8_t kEncAlgNull = 0;
constexpr uint8_t kMacAlgNull = 0;
constexpr uint8_t kKeyTypeTek = 2;  // high nibble; the low nibble is KV 0: no validity data

constexpr size_t kHdrFixedSize = 10;  // up to the CS ID map info
constexpr size_t kSrtpIdEntrySize = 9;  // policy no, SSRC, ROC
constexpr size_t kTSize = 2 + 8;
constexpr size_t kRandPayloadSize = 2 + kMikeyRandSize;
constexpr size_t kSpSize = 5 + kSpParamsSize;
constexpr size_t kKeyDataSize = 4 + kSrtpMasterKeySize;
constexpr size_t kKemacSize = 4 + kKeyDataSize + 1;
constexpr size_t kMikeyMessageCap = kHdrFixedSize + kSrtpIdEntrySize * kMikeyMaxCryptoSessions + kTSize +
                                    kRandPayloadSize + kSpSize + kKemacSize;

// Appends to a fixed buffer of kMikeyMessageCap bytes; the sizes above make
// every message fit.
class Writer {
 public:
  void u8(uint8_t v) { take(1)[0] = v; }
  void be16(uint16_t v) { writeBe16(take(2), v); }
  void be32(uint32_t v) { writeBe32(take(4), v); }
  void be64(uint64_t v) { writeBe64(take(8), v); }
  void bytes(const uint8_t* p, size_t n) { std::memcpy(take(n), p, n); }
  std::vector<uint8_t> result() const { return std::vector<uint8_t>(buffer_, buffer_ + size_); }

 private:
  uint8_t* take(size_t n) {
    if (n > sizeof buffer_ - size_) throw std::logic_error("MIKEY message over its cap");
    uint8_t* p = buffer_ + size_;
    size_ += n;
    return p;
  }
  uint8_t buffer_[kMikeyMessageCap] = {};
  size_t size_ = 0;
};

}  // namespace

std::string sdpCryptoAttribute(const uint8_t (&masterKey)[kSrtpMasterKeySize]) {
  return "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:" + b64encode(masterKey, sizeof masterKey) + "\r\n";
}

std::vector<uint8_t> mikeyMessage(const MikeyParams& params) {
  if (params.ssrcs.empty() || params.ssrcs.size() > kMikeyMaxCryptoSessions)
    throw std::invalid_argument("MIKEY: 1 to 4 crypto sessions");
  Writer w;
  // HDR
  w.u8(kMikeyVersion);
  w.u8(kDataTypePskInit);
  w.u8(kPayloadT);
  w.u8(kPrfMikey1);
  w.be32(params.csbId);
  w.u8(static_cast<uint8_t>(params.ssrcs.size()));
  w.u8(kMapTypeSrtpId);
  for (const uint32_t ssrc : params.ssrcs) {
    w.u8(kSrtpPolicyNo);
    w.be32(ssrc);
    w.be32(0);  // ROC
  }
  // T
  w.u8(kPayloadRand);
  w.u8(kTsTypeNtpUtc);
  w.be64(params.ntpUtc);
  // RAND
  w.u8(kPayloadSp);
  w.u8(static_cast<uint8_t>(kMikeyRandSize));
  w.bytes(params.rand, kMikeyRandSize);
  // SP
  w.u8(kPayloadKemac);
  w.u8(kSrtpPolicyNo);
  w.u8(kProtTypeSrtp);
  w.be16(static_cast<uint16_t>(kSpParamsSize));
  for (const auto& param : kSrtpPolicy) {
    w.u8(param[0]);
    w.u8(1);
    w.u8(param[1]);
  }
  // KEMAC with its Key Data sub-payload
  w.u8(kLastPayload);
  w.u8(kEncAlgNull);
  w.be16(static_cast<uint16_t>(kKeyDataSize));
  w.u8(kLastPayload);
  w.u8(kKeyTypeTek << 4);
  w.be16(static_cast<uint16_t>(kSrtpMasterKeySize));
  w.bytes(params.masterKey, kSrtpMasterKeySize);
  w.u8(kMacAlgNull);
  return w.result();
}

std::string sdpKeyMgmtAttribute(const MikeyParams& params) {
  const std::vector<uint8_t> message = mikeyMessage(params);
  return "a=key-mgmt:mikey " + b64encode(message.data(), message.size()) + "\r\n";
}
