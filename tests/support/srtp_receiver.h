// The independent SRTP peer of the RTSPS tests and the fan-out load client: a
// libsrtp receiver of the AES_CM_128_HMAC_SHA1_80 master key that an SDP's
// a=crypto line offers inline, for whatever SSRC the stream has.
//
// Thread: the owner's.
#pragma once

#include <srtp2/srtp.h>

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

class SrtpReceiver {
 public:
  // `inlineKey`: the base64 text after "inline:", 40 characters for the 30
  // bytes of master key and salt. Throws std::runtime_error when it is no such
  // key or libsrtp refuses it.
  explicit SrtpReceiver(std::string_view inlineKey);
  ~SrtpReceiver();
  SrtpReceiver(const SrtpReceiver&) = delete;
  SrtpReceiver& operator=(const SrtpReceiver&) = delete;

  // Authenticates and decrypts an SRTP packet (with `rtcp`, an SRTCP packet)
  // in place; `length` becomes the clear length. False when it does not
  // authenticate or replays one already taken; the bytes are undefined then.
  bool unprotect(uint8_t* packet, size_t& length, bool rtcp);
  // The same on a whole packet, cut to its clear length.
  bool unprotect(std::vector<uint8_t>& packet, bool rtcp);

 private:
  srtp_t session_ = nullptr;
};
