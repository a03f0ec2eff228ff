#include "rtsp/key_mgmt.h"

#include <cstring>

#include "common/base64.h"
#include "common/byte_order.h"

namespace {

// MIKEY values (RFC 3830, section 6) this reader knows.
constexpr uint8_t kMikeyVersion = 1;
constexpr uint8_t kDataTypePskInit = 0;
constexpr uint8_t kMapTypeSrtpId = 0;
constexpr uint8_t kMapTypeEmpty = 1;  // RFC 4563: no crypto session named

constexpr uint8_t kLastPayload = 0;
constexpr uint8_t kPayloadKemac = 1;
constexpr uint8_t kPayloadT = 5;
constexpr uint8_t kPayloadId = 6;
constexpr uint8_t kPayloadSp = 10;
constexpr uint8_t kPayloadRand = 11;
constexpr uint8_t kPayloadGeneralExt = 21;

constexpr uint8_t kTsNtpUtc = 0;
constexpr uint8_t kTsNtp = 1;
constexpr uint8_t kTsCounter = 2;

constexpr uint8_t kProtTypeSrtp = 0;
constexpr uint8_t kEncAlgNull = 0;
constexpr uint8_t kMacAlgNull = 0;
constexpr uint8_t kMacAlgHmacSha1 = 1;
constexpr size_t kHmacSha1MacSize = 20;

constexpr uint8_t kKeyTypeTek = 2;
constexpr uint8_t kKeyTypeTekSalt = 3;
constexpr uint8_t kKvNull = 0;
constexpr uint8_t kKvSpi = 1;
constexpr size_t kSrtpKeySize = 16;
constexpr size_t kSrtpSaltSize = kSrtpMasterKeySize - kSrtpKeySize;

// SRTP security policy parameters: type, and the only value this service
// speaks (RFC 3830, section 6.10.1; an absent parameter takes its default,
// which is that value). The authentication key length (3) is not looked at:
// HMAC-SHA1 session keys are 160 bits whatever it says, and clients in the
// field send the tag length there.
struct PolicyValue {
  uint8_t type;
  uint8_t value;
};
constexpr PolicyValue kSrtpPolicy[] = {
    {0, 1},                 // encryption: AES-CM
    {1, kSrtpKeySize},      // encryption key length
    {2, 1},                 // authentication: HMAC-SHA1
    {4, kSrtpSaltSize},     // salt key length
    {5, 0},                 // PRF: AES-CM
    {6, 0},                 // key derivation rate: 0
    {7, 1},                 // SRTP encryption on
    {8, 1},                 // SRTCP encryption on
    {10, 1},                // SRTP authentication on
    {11, kSrtpAuthTagSize}, // authentication tag length
    {12, 0},                // SRTP prefix length
};

// Reads big-endian fields from a view, remembering whether it ran short.
class Reader {
 public:
  Reader(const uint8_t* data, size_t length) : data_(data), left_(length) {}
  bool ok() const { return ok_; }
  size_t left() const { return left_; }
  uint8_t u8() { return take(1) ? data_[-1] : 0; }
  uint16_t be16() { return take(2) ? readBe16(data_ - 2) : 0; }
  uint32_t be32() { return take(4) ? readBe32(data_ - 4) : 0; }
  // The next n bytes, or null when fewer are left.
  const uint8_t* bytes(size_t n) { return take(n) ? data_ - n : nullptr; }

 private:
  bool take(size_t n) {
    if (!ok_ || n > left_) {
      ok_ = false;
      return false;
    }
    data_ += n;
    left_ -= n;
    return true;
  }
  const uint8_t* data_;
  size_t left_;
  bool ok_ = true;
};

MikeyStatus checkPolicy(Reader& r) {
  r.u8();  // policy number: the crypto sessions all use the one policy given
  const uint8_t protocol = r.u8();
  const uint16_t length = r.be16();
  const uint8_t* params = r.bytes(length);
  if (params == nullptr) return MikeyStatus::Malformed;
  if (protocol != kProtTypeSrtp) return MikeyStatus::Unsupported;
  Reader p(params, length);
  while (p.left() != 0) {
    const uint8_t type = p.u8();
    const uint8_t size = p.u8();
    const uint8_t* value = p.bytes(size);
    if (value == nullptr) return MikeyStatus::Malformed;
    for (const PolicyValue& known : kSrtpPolicy) {
      if (known.type == type && (size != 1 || value[0] != known.value)) return MikeyStatus::Unsupported;
    }
  }
  return MikeyStatus::Accepted;
}

// The Key Data sub-payloads of an unencrypted KEMAC: the first key is taken.
MikeyStatus readKeyData(const uint8_t* data, size_t length, MikeyKey& key) {
  Reader r(data, length);
  r.u8();  // next payload: further keys are not used
  const uint8_t typeAndKv = r.u8();
  const uint8_t type = typeAndKv >> 4;
  const uint8_t kv = typeAndKv & 0x0F;
  const uint16_t keyLength = r.be16();
  const uint8_t* keyBytes = r.bytes(keyLength);
  if (!r.ok()) return MikeyStatus::Malformed;
  if (type == kKeyTypeTekSalt) {
    const uint16_t saltLength = r.be16();
    const uint8_t* salt = r.bytes(saltLength);
    if (!r.ok()) return MikeyStatus::Malformed;
    if (keyLength != kSrtpKeySize || saltLength != kSrtpSaltSize) return MikeyStatus::Unsupported;
    std::memcpy(key.masterKey, keyBytes, kSrtpKeySize);
    std::memcpy(key.masterKey + kSrtpKeySize, salt, kSrtpSaltSize);
  } else if (type == kKeyTypeTek) {
    // Key and salt as one master key.
    if (keyLength != kSrtpMasterKeySize) return MikeyStatus::Unsupported;
    std::memcpy(key.masterKey, keyBytes, kSrtpMasterKeySize);
  } else {
    return MikeyStatus::Unsupported;  // a TGK would need MIKEY's own key derivation
  }
  if (kv == kKvSpi) {
    const uint8_t mkiLength = r.u8();
    const uint8_t* mki = r.bytes(mkiLength);
    if (mki == nullptr) return MikeyStatus::Malformed;
    if (mkiLength > kSrtpMaxMkiSize) return MikeyStatus::Unsupported;
    std::memcpy(key.mki, mki, mkiLength);
    key.mkiLength = mkiLength;
  } else if (kv != kKvNull) {
    return MikeyStatus::Unsupported;  // a key valid only for an interval of indexes
  }
  return MikeyStatus::Accepted;
}

MikeyStatus readKemac(Reader& r, MikeyKey& key) {
  const uint8_t encryption = r.u8();
  const uint16_t length = r.be16();
  const uint8_t* data = r.bytes(length);
  const uint8_t mac = r.u8();
  if (!r.ok()) return MikeyStatus::Malformed;
  // The MAC is keyed with a secret shared beforehand, which this service
  // does not have: the key's sender is known from the TLS connection instead.
  if (mac == kMacAlgHmacSha1) r.bytes(kHmacSha1MacSize);
  else if (mac != kMacAlgNull) return MikeyStatus::Unsupported;
  if (!r.ok()) return MikeyStatus::Malformed;
  if (encryption != kEncAlgNull) return MikeyStatus::Unsupported;
  return readKeyData(data, length, key);
}

MikeyKey fail(MikeyStatus status) {
  MikeyKey key;
  key.status = status;
  return key;
}

}  // namespace

MikeyKey parseMikey(const uint8_t* message, size_t length) {
  MikeyKey key;
  Reader r(message, length);
  const uint8_t version = r.u8();
  const uint8_t dataType = r.u8();
  uint8_t next = r.u8();
  r.u8();    // V flag and PRF: no verification message is sent back
  r.be32();  // CSB ID
  const uint8_t sessions = r.u8();
  const uint8_t mapType = r.u8();
  if (!r.ok()) return fail(MikeyStatus::Malformed);
  if (version != kMikeyVersion) return fail(MikeyStatus::Malformed);
  if (dataType != kDataTypePskInit) return fail(MikeyStatus::Unsupported);
  if (mapType == kMapTypeSrtpId) {
    if (sessions > kMikeyMaxCryptoSessions) return fail(MikeyStatus::Unsupported);
    for (uint8_t i = 0; i < sessions; ++i) {
      r.u8();  // policy number
      key.ssrcs[i] = r.be32();
      if (r.be32() != 0) return fail(MikeyStatus::Unsupported);  // a stream already under way
    }
    key.ssrcCount = sessions;
  } else if (mapType != kMapTypeEmpty) {
    return fail(MikeyStatus::Unsupported);
  }

  bool haveKey = false;
  while (r.ok() && next != kLastPayload) {
    const uint8_t payload = next;
    next = r.u8();
    MikeyStatus status = MikeyStatus::Accepted;
    switch (payload) {
      case kPayloadT: {
        const uint8_t type = r.u8();
        if (type == kTsNtpUtc || type == kTsNtp) r.bytes(8);
        else if (type == kTsCounter) r.bytes(4);
        else status = MikeyStatus::Unsupported;
        break;
      }
      case kPayloadRand:
        r.bytes(r.u8());
        break;
      case kPayloadId:
      case kPayloadGeneralExt:
        r.u8();  // type
        r.bytes(r.be16());
        break;
      case kPayloadSp:
        status = checkPolicy(r);
        break;
      case kPayloadKemac:
        status = haveKey ? MikeyStatus::Unsupported : readKemac(r, key);
        haveKey = true;
        break;
      default:
        status = MikeyStatus::Unsupported;  // certificates, Diffie-Hellman, signatures
        break;
    }
    if (status != MikeyStatus::Accepted) return fail(status);
  }
  if (!r.ok() || !haveKey) return fail(MikeyStatus::Malformed);
  key.status = MikeyStatus::Accepted;
  return key;
}

MikeyKey parseKeyMgmt(std::string_view value) {
  if (value.size() > kMaxKeyMgmtValue) return fail(MikeyStatus::Malformed);
  // key-mgmt-spec *("," key-mgmt-spec), each "prot=..." ";" ["uri=" quoted ";"] "data=" quoted.
  while (!value.empty()) {
    const size_t comma = value.find(',');
    std::string_view spec = value.substr(0, comma);
    value = comma == std::string_view::npos ? std::string_view() : value.substr(comma + 1);
    std::string_view protocol;
    std::string_view data;
    while (!spec.empty()) {
      const size_t semicolon = spec.find(';');
      std::string_view param = spec.substr(0, semicolon);
      spec = semicolon == std::string_view::npos ? std::string_view() : spec.substr(semicolon + 1);
      while (!param.empty() && (param.front() == ' ' || param.front() == '\t')) param.remove_prefix(1);
      while (!param.empty() && (param.back() == ' ' || param.back() == '\t')) param.remove_suffix(1);
      const size_t equals = param.find('=');
      if (equals == std::string_view::npos) continue;
      const std::string_view name = param.substr(0, equals);
      std::string_view text = param.substr(equals + 1);
      if (text.size() >= 2 && text.front() == '"' && text.back() == '"') text = text.substr(1, text.size() - 2);
      if (name == "prot") protocol = text;
      else if (name == "data") data = text;
    }
    if (protocol != "mikey") continue;
    uint8_t message[kMaxMikeyMessage];
    size_t length = 0;
    if (!b64decode(data, message, sizeof message, length)) return fail(MikeyStatus::Malformed);
    MikeyKey key = parseMikey(message, length);
    explicit_bzero(message, sizeof message);
    return key;
  }
  return fail(MikeyStatus::Malformed);
}
