// Shared inputs of the SDP key tests and a base64 decoder to read their output.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "rtsp/sdp_keys.h"

// Key bytes 0x41.. (the salt follows at 0x51..), CSB ID 0xC5B1D007,
// NTP-UTC 0xE9C5F1A0.80001000, RAND 0xF0..0xFF.
inline MikeyParams sampleMikeyParams(std::initializer_list<uint32_t> ssrcs) {
  MikeyParams params;
  for (unsigned i = 0; i < kSrtpMasterKeySize; ++i) params.masterKey[i] = static_cast<uint8_t>(0x41 + i);
  params.csbId = 0xC5B1D007;
  params.ssrcs = ssrcs;
  params.ntpUtc = 0xE9C5F1A080001000ull;
  for (unsigned i = 0; i < kMikeyRandSize; ++i) params.rand[i] = static_cast<uint8_t>(0xF0 + i);
  return params;
}

// Standard alphabet with "=" padding; an empty result for anything else.
inline std::vector<uint8_t> decodeBase64(const std::string& text) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::vector<uint8_t> out;
  if (text.size() % 4 != 0) return {};
  uint32_t bits = 0;
  unsigned count = 0;
  size_t padding = 0;
  for (const char c : text) {
    if (c == '=') {
      ++padding;
      continue;
    }
    const char* at = std::strchr(kAlphabet, c);
    if (at == nullptr || c == '\0' || padding != 0) return {};
    bits = (bits << 6) | static_cast<uint32_t>(at - kAlphabet);
    if (++count == 4) {
      out.push_back(static_cast<uint8_t>(bits >> 16));
      out.push_back(static_cast<uint8_t>(bits >> 8));
      out.push_back(static_cast<uint8_t>(bits));
      bits = 0;
      count = 0;
    }
  }
  if (padding > 2) return {};
  if (count == 2) out.push_back(static_cast<uint8_t>(bits >> 4));
  if (count == 3) {
    out.push_back(static_cast<uint8_t>(bits >> 10));
    out.push_back(static_cast<uint8_t>(bits >> 2));
  }
  return out;
}
