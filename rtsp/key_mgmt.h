// The client's side of the key exchange of an RTSPS connection: the KeyMgmt
// header of SETUP (RFC 4567) with a MIKEY message (RFC 3830) that carries, in
// the clear, the SRTP master key of the streams the client names. Only what
// the service speaks is accepted: an unencrypted pre-shared-key message with
// one key for AES_CM_128_HMAC_SHA1_80, with or without an MKI.
//
// Pure functions over views with named caps; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "rtp/rtp_constants.h"
#include "rtsp/sdp_keys.h"

// The longest KeyMgmt value looked at; longer ones are refused unread.
constexpr size_t kMaxKeyMgmtValue = 1024;
// The longest MIKEY message decoded from it.
constexpr size_t kMaxMikeyMessage = 512;

enum class MikeyStatus : uint8_t {
  Accepted,
  Malformed,    // not a MIKEY message, or one cut short
  Unsupported,  // a MIKEY message the service does not speak (encrypted, another cipher...)
};

struct MikeyKey {
  MikeyStatus status = MikeyStatus::Malformed;
  uint8_t masterKey[kSrtpMasterKeySize] = {};  // 16 bytes key, then 14 bytes salt
  uint8_t mki[kSrtpMaxMkiSize] = {};
  size_t mkiLength = 0;                        // 0: the packets carry no MKI
  uint32_t ssrcs[kMikeyMaxCryptoSessions] = {};  // the streams the key is for (0: not named yet)
  size_t ssrcCount = 0;
};

// The MIKEY message alone.
MikeyKey parseMikey(const uint8_t* message, size_t length);

// The value of a KeyMgmt header: the first key-mgmt-spec whose prot is
// "mikey", its data decoded from base64 and parsed. Malformed when there is
// none or the value is over kMaxKeyMgmtValue.
MikeyKey parseKeyMgmt(std::string_view value);
