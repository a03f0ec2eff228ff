// SRTP and SRTCP of one track for one client of an RTSPS connection:
// AES_CM_128_HMAC_SHA1_80 for both, under the connection's 30-byte master key
// (16 bytes key, 14 bytes salt), the one the SDP of DESCRIBE hands out.
//
// Outbound, protectRtp and protectRtcp turn the track's RTP packets and RTCP
// compounds into SRTP and SRTCP in place. Inbound, unprotectRtcp checks and
// decrypts the client's SRTCP (receiver reports) on a separate session under
// the same key that takes any SSRC.
//
// One object per track of one client: a client's video and audio senders share
// the master key and differ in SSRC. The sequence numbers of one SSRC must not
// repeat (a packet is protected once; sending it again means sending the
// protected bytes again). Each SSRC gets its own state the first time it is
// seen (outbound: on its first protected packet; inbound: on its first
// authenticated packet). This class allocates nothing per packet; Debian's
// libsrtp2 runs its ciphers on NSS, which does (some 14 heap allocations per
// protected packet, measured on the host).
//
// Threads: one thread at a time per object (the outbound and inbound sessions
// are separate, but the object holds no lock). Objects on different threads
// are independent.
#pragma once

#include <cstdint>

struct srtp_ctx_t_;

constexpr unsigned kSrtpMasterKeySize = 30;  // 16 bytes AES key, then 14 bytes salt
constexpr unsigned kSrtpAuthTagSize = 10;    // HMAC-SHA1-80 tag behind each SRTP packet
constexpr unsigned kSrtcpTrailerSize = 14;   // E flag and SRTCP index (4 bytes), then the tag

class SrtpSender {
 public:
  // Throws std::runtime_error when libsrtp refuses to set up a session. The
  // key is copied only for the call into libsrtp and wiped after it.
  explicit SrtpSender(const uint8_t (&masterKey)[kSrtpMasterKeySize]);
  ~SrtpSender();
  SrtpSender(const SrtpSender&) = delete;
  SrtpSender& operator=(const SrtpSender&) = delete;

  // Protects the RTP packet packet[0..length) in place. Returns the SRTP
  // length (length + kSrtpAuthTagSize), or 0 when capacity is below that, the
  // packet is no RTP packet or libsrtp refuses it (a sequence number seen
  // already). A short capacity leaves the packet as it was; after a refusal
  // its bytes may have changed.
  unsigned protectRtp(uint8_t* packet, unsigned length, unsigned capacity);

  // Protects the RTCP compound packet[0..length) in place. Returns the SRTCP
  // length (length + kSrtcpTrailerSize), or 0 as protectRtp does.
  unsigned protectRtcp(uint8_t* packet, unsigned length, unsigned capacity);

  // Checks and decrypts the SRTCP packet packet[0..length) from the client in
  // place. On success sets length to the RTCP compound's length and returns
  // true; returns false for anything that does not authenticate under the
  // master key or repeats an SRTCP index (length unchanged; the bytes may have changed).
  bool unprotectRtcp(uint8_t* packet, unsigned& length);

 private:
  srtp_ctx_t_* outbound_ = nullptr;
  srtp_ctx_t_* inbound_ = nullptr;
};
