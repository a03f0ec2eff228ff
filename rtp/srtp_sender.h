// SRTP and SRTCP of one track for one client of an RTSPS connection:
// AES_CM_128_HMAC_SHA1_80 for both, under 30-byte master keys (16 bytes key,
// 14 bytes salt). Built on nettle's AES-128 and HMAC-SHA1 (RFC 3711, key
// derivation rate 0).
//
// Outbound, protectRtp and protectRtcp turn the track's RTP packets and RTCP
// compounds into SRTP and SRTCP, in place or (RTP) gathered from a header and
// a payload into a send buffer. Inbound, unprotectRtcp checks and decrypts the
// client's SRTCP (receiver reports), unprotectRtp the client's SRTP (the
// talk-back audio it sends).
//
// Both directions start under the connection's master key, the one the SDP
// of DESCRIBE hands out, without a master key identifier (MKI). A client
// that hands over keys of its own in SETUP moves a direction to them
// (sendUnder, receiveUnder): the packets of that direction then carry the
// key's MKI, if it has one, in front of the tag.
//
// One object per track of one client, for the whole connection: a client's
// video and audio senders share the master key and differ in SSRC. The packet
// index of an SSRC only moves forward: a packet whose index is not newer than
// the last one protected is refused, as a key stream must never be used twice
// (sending a packet again means sending its protected bytes again). Each SSRC
// gets its own state in a fixed table of kSrtpMaxSsrcs entries the first time
// it is seen (outbound: on its first protected packet; inbound: on its first
// authenticated packet); SSRCs beyond a full table are refused.
//
// The object holds its session keys and state in itself: nothing on the heap,
// no allocation per packet, keys wiped on destruction.
//
// Threads: one thread at a time per object (no lock). Objects on different
// threads are independent.
#pragma once

#include <nettle/aes.h>
#include <nettle/hmac.h>

#include <cstddef>
#include <cstdint>

#include "rtp/rtp_constants.h"


// The cipher steps under SrtpSender, open to the tests of the published vectors.
namespace srtp {

constexpr unsigned kSaltSize = 14;

// XORs the AES counter-mode key stream that starts at the counter block
// `counter` over in[0..length) into out[0..length); out may be in.
void counterMode(const aes128_ctx& cipher, const uint8_t (&counter)[AES_BLOCK_SIZE], const uint8_t* in, uint8_t* out,
                 size_t length);

// Writes the first `length` bytes of the session key `label` (0 to 5) derived
// from the master key (16 bytes key, 14 bytes salt) to out.
void deriveSessionKey(const uint8_t (&masterKey)[kSrtpMasterKeySize], uint8_t label, uint8_t* out, size_t length);

// The first counter block of a packet: (salt << 16) ^ (ssrc << 64) ^ (index << 16),
// index being the 48-bit SRTP packet index or the 31-bit SRTCP index.
void firstCounter(const uint8_t (&salt)[kSaltSize], uint32_t ssrc, uint64_t index, uint8_t (&counter)[AES_BLOCK_SIZE]);

}  // namespace srtp

class SrtpSender {
 public:
  explicit SrtpSender(const uint8_t (&masterKey)[kSrtpMasterKeySize]);
  ~SrtpSender();
  SrtpSender(const SrtpSender&) = delete;
  SrtpSender& operator=(const SrtpSender&) = delete;

  // What goes out from now on is protected under `masterKey` and carries
  // mki[0..mkiLength) (at most kSrtpMaxMkiSize bytes; none when 0). The
  // packet indexes run on: a new key has key streams of its own.
  void sendUnder(const uint8_t (&masterKey)[kSrtpMasterKeySize], const uint8_t* mki, unsigned mkiLength);
  // What comes in from now on (SRTP and SRTCP) must authenticate under
  // `masterKey` and carry mki[0..mkiLength); the replay windows start afresh.
  void receiveUnder(const uint8_t (&masterKey)[kSrtpMasterKeySize], const uint8_t* mki, unsigned mkiLength);
  // Bytes an outbound SRTP packet grows by: the MKI, then the tag (at most
  // kSrtpMaxOverhead). SRTCP grows by 4 more, the E flag and index.
  unsigned overhead() const { return sentMkiLength_ + kSrtpAuthTagSize; }

  // Protects the RTP packet packet[0..length) in place. Returns the SRTP
  // length (length + overhead()), or 0 when capacity is below that, the
  // packet is no RTP packet (version 2, its CSRCs and extension within
  // length), its index is not newer than the last of its SSRC, its SSRC
  // finds no room or its payload exceeds 1 MiB (the counter's block numbers).
  // A refused packet is left as it was.
  unsigned protectRtp(uint8_t* packet, unsigned length, unsigned capacity);

  // The same, gathered: writes header[0..headerLength) in the clear, then
  // payload[0..payloadLength) encrypted, then the tag to out[0..capacity).
  // header holds the fixed header with its CSRCs and extension, exactly.
  // out may be header and payload may be out + headerLength (in place); no
  // other overlap. Returns headerLength + payloadLength + overhead(),
  // or 0 as above (out untouched).
  unsigned protectRtp(const uint8_t* header, unsigned headerLength, const uint8_t* payload, unsigned payloadLength,
                      uint8_t* out, unsigned capacity);

  // Protects the RTCP compound packet[0..length) in place under the next
  // SRTCP index of this object. Returns the SRTCP length (length + 4 +
  // overhead()), or 0 when capacity is below that, the compound is
  // shorter than an RTCP header with its SSRC, longer than 1 MiB behind it
  // or the 2^31 indexes are spent.
  unsigned protectRtcp(uint8_t* packet, unsigned length, unsigned capacity);

  // Checks and decrypts the SRTCP packet packet[0..length) from the client in
  // place. On success sets length to the RTCP compound's length and returns
  // true; returns false, with packet and length unchanged, for anything that
  // does not authenticate under the inbound key or carry its MKI, is not encrypted, repeats an
  // SRTCP index or is older than the 64 indexes behind the newest of its SSRC.
  bool unprotectRtcp(uint8_t* packet, unsigned& length);

  // Checks and decrypts the SRTP packet packet[0..length) from the client in
  // place. The packet index is estimated from the sequence number and the
  // rollover counter of its SSRC (RFC 3711 section 3.3.1: the one nearest the
  // newest index taken); the first packet of an SSRC starts it at rollover 0.
  // On success sets length to the RTP packet's length and returns true;
  // returns false, with packet and length unchanged, for anything that is no
  // RTP packet with a payload, does not authenticate under the inbound key or
  // carry its MKI, repeats a packet index or is older than the 64 indexes
  // behind the newest of its SSRC, or whose SSRC finds no room.
  bool unprotectRtp(uint8_t* packet, unsigned& length);

 private:
  // Session keys of one of SRTP and SRTCP.
  struct SessionKeys {
    aes128_ctx cipher;
    hmac_sha1_ctx auth;  // keyed; each digest leaves it keyed again
    uint8_t salt[srtp::kSaltSize];
  };
  // The last protected packet index of an outbound SSRC.
  struct SentIndex {
    bool used;
    uint32_t ssrc;
    uint64_t last;  // rollover counter << 16 | sequence number
  };
  // The replay window of an inbound SSRC: the newest SRTCP index and a bit
  // for each of the 64 up to it (bit 0: the newest).
  struct ReplayWindow {
    bool used;
    uint32_t ssrc;
    uint32_t newest;
    uint64_t seen;
  };
  // The same for SRTP: the newest packet index (rollover counter << 16 |
  // sequence number), which also gives the rollover counter.
  struct RtpReplayWindow {
    bool used;
    uint32_t ssrc;
    uint64_t newest;
    uint64_t seen;
  };

  static void setKeys(SessionKeys& keys, const uint8_t (&masterKey)[kSrtpMasterKeySize], uint8_t firstLabel);
  SentIndex* sentIndex(uint32_t ssrc);
  ReplayWindow* replayWindow(uint32_t ssrc);
  RtpReplayWindow* rtpReplayWindow(uint32_t ssrc);

  SessionKeys rtp_;
  SessionKeys rtcp_;
  SessionKeys receivedRtp_;   // the client's SRTP: under rtp_'s master key until receiveUnder
  SessionKeys receivedRtcp_;  // the client's SRTCP: under rtcp_'s master key until receiveUnder
  uint8_t sentMki_[kSrtpMaxMkiSize] = {};
  unsigned sentMkiLength_ = 0;
  uint8_t receivedMki_[kSrtpMaxMkiSize] = {};
  unsigned receivedMkiLength_ = 0;
  SentIndex sent_[kSrtpMaxSsrcs] = {};
  ReplayWindow received_[kSrtpMaxSsrcs] = {};
  RtpReplayWindow receivedRtpIndex_[kSrtpMaxSsrcs] = {};
  uint32_t nextSrtcpIndex_ = 0;
};
