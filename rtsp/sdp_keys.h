// The SDP attributes that hand a client of an RTSPS connection the SRTP master
// key of its media sections (AES_CM_128_HMAC_SHA1_80), in the two forms that
// clients read: a=crypto (SDES, RFC 4568) and a=key-mgmt:mikey (RFC 4567) with
// an unencrypted MIKEY message (RFC 3830) inside. Both carry the key in the
// clear, so they belong only in an SDP sent inside TLS.
//
// Pure functions: the caller passes the key, the time and the random bytes.
// Any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "rtp/rtp_constants.h"

// "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:<base64 of key || salt>\r\n"
std::string sdpCryptoAttribute(const uint8_t (&masterKey)[kSrtpMasterKeySize]);

constexpr size_t kMikeyRandSize = 16;
constexpr size_t kMikeyMaxCryptoSessions = 4;

struct MikeyParams {
  uint8_t masterKey[kSrtpMasterKeySize] = {};  // 16 bytes key, then 14 bytes salt
  uint32_t csbId = 0;                          // names this key exchange; random
  // One crypto session per SSRC the key covers (the track's sender SSRC), all
  // with roll-over counter 0. 0 stands for an SSRC not chosen yet: a client
  // uses the entry only to look up a stream's roll-over counter, which is 0.
  std::vector<uint32_t> ssrcs;
  uint64_t ntpUtc = 0;  // time of the message: NTP seconds (high 32 bits) and fraction
  uint8_t rand[kMikeyRandSize] = {};
};

// The MIKEY message alone, before base64 (what a=key-mgmt carries). Throws
// std::invalid_argument when ssrcs is empty or longer than kMikeyMaxCryptoSessions.
std::vector<uint8_t> mikeyMessage(const MikeyParams& params);

// "a=key-mgmt:mikey <base64 of mikeyMessage(params)>\r\n"
std::string sdpKeyMgmtAttribute(const MikeyParams& params);
