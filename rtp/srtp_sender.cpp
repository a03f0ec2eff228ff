/*
 * Protects and unprotects RTP and RTCP packets with AES-128 in counter mode for the payload and a
 * truncated HMAC-SHA1 tag for integrity. Each SrtpSender holds four sets of session keys derived
 * by setKeys: two for what it sends and two for what it receives, so sendUnder and receiveUnder
 * can rekey the two directions separately. Outgoing RTP takes its 48-bit index from a per-SSRC
 * table of last indexes, while outgoing SRTCP takes it from one running counter. Incoming packets
 * are checked for MKI, tag and a per-SSRC replay window before they are decrypted in place. Every
 * refusal is reported as 0 or false.
 */
#include "rtp/srtp_sender.h"

#include <nettle/ctr.h>
#include <nettle/memops.h>
#include <string.h>

#include <algorithm>
#include <cstring>

#include "common/byte_order.h"

namespace {

constexpr unsigned kMinRtcp = 8;   // an RTCP header with its SSRC; encryption starts behind it
constexpr unsigned kAuthKeySize = 20;
constexpr uint32_t kSrtcpEncrypted = 0x80000000u;  // the E flag beside the SRTCP index
constexpr uint32_t kMaxSrtcpIndex = 0x7FFFFFFFu;
// Indexes are 48 bits: a 16-bit sequence number under a 32-bit rollover counter, which is what
// firstCounter XORs into counter bytes 8 to 13.
constexpr uint64_t kMaxSrtpIndex = (uint64_t{1} << 48) - 1;
// Width of the replay bitmask: an index 64 or more behind the newest of its SSRC is refused.
constexpr unsigned kReplayWindow = 64;
// The low 16 bits of the counter number the blocks of one packet: no more
// bytes than that are encrypted under one index.
constexpr unsigned kMaxEncrypted = 0x10000 * AES_BLOCK_SIZE;

// Key derivation labels; SRTCP's are SRTP's plus 3.
constexpr uint8_t kSrtpLabels = 0;
constexpr uint8_t kSrtcpLabels = 3;

// Adapts aes128_encrypt to nettle's generic cipher-function signature so that ctr_crypt can call
// it with an opaque context.
void encryptBlocks(const void* cipher, size_t length, uint8_t* dst, const uint8_t* src) {
  aes128_encrypt(static_cast<const aes128_ctx*>(cipher), length, dst, src);
}

}  // namespace

namespace srtp {

// Works on a copy of the counter because ctr_crypt advances the block it is given; the caller's
// counter stays unchanged and can be reused.
void counterMode(const aes128_ctx& cipher, const uint8_t (&counter)[AES_BLOCK_SIZE], const uint8_t* in, uint8_t* out,
                 size_t length) {
  uint8_t block[AES_BLOCK_SIZE];
  std::memcpy(block, counter, sizeof block);
  ctr_crypt(&cipher, encryptBlocks, AES_BLOCK_SIZE, block, length, out, in);
}

void deriveSessionKey(const uint8_t (&masterKey)[kSrtpMasterKeySize], uint8_t label, uint8_t* out, size_t length) {
  aes128_ctx master;
  aes128_set_encrypt_key(&master, masterKey);
  // The counter is the master salt with the label at its eighth byte, shifted
  // left by 16 bits; the key is that key stream.
  uint8_t counter[AES_BLOCK_SIZE] = {};
  // The master key array holds the AES key followed by the salt, so the salt starts right behind
  // the first AES128_KEY_SIZE bytes.
  std::memcpy(counter, masterKey + AES128_KEY_SIZE, kSaltSize);
  counter[7] ^= label;
  std::memset(out, 0, length);
  counterMode(master, counter, out, out, length);
  // Wipes the expanded master key schedule, which would otherwise stay on the stack.
  explicit_bzero(&master, sizeof master);
}

// Builds the counter as salt XOR SSRC (bytes 4 to 7) XOR index (bytes 8 to 13), with the two low
// bytes zeroed for the block count. For example, index 0x10005 XORs 00 00 00 01 00 05 into bytes 8
// to 13.
void firstCounter(const uint8_t (&salt)[kSaltSize], uint32_t ssrc, uint64_t index, uint8_t (&counter)[AES_BLOCK_SIZE]) {
  std::memcpy(counter, salt, kSaltSize);
  counter[14] = 0;
  counter[15] = 0;
  for (unsigned i = 0; i < 4; ++i) counter[4 + i] ^= static_cast<uint8_t>(ssrc >> (24 - 8 * i));
  for (unsigned i = 0; i < 6; ++i) counter[8 + i] ^= static_cast<uint8_t>(index >> (40 - 8 * i));
}

}  // namespace srtp

// Both directions start under the same master key; the received keys are copied rather than
// derived again.
SrtpSender::SrtpSender(const uint8_t (&masterKey)[kSrtpMasterKeySize]) {
  setKeys(rtp_, masterKey, kSrtpLabels);
  setKeys(rtcp_, masterKey, kSrtcpLabels);
  receivedRtp_ = rtp_;
  receivedRtcp_ = rtcp_;
}

SrtpSender::~SrtpSender() {
  explicit_bzero(&rtp_, sizeof rtp_);
  explicit_bzero(&rtcp_, sizeof rtcp_);
  explicit_bzero(&receivedRtp_, sizeof receivedRtp_);
  explicit_bzero(&receivedRtcp_, sizeof receivedRtcp_);
}

// Only the keys and MKI change; sent_ and nextSrtcpIndex_ are kept, so indexes continue across the
// rekey. An MKI longer than kSrtpMaxMkiSize is cut.
void SrtpSender::sendUnder(const uint8_t (&masterKey)[kSrtpMasterKeySize], const uint8_t* mki, unsigned mkiLength) {
  setKeys(rtp_, masterKey, kSrtpLabels);
  setKeys(rtcp_, masterKey, kSrtcpLabels);
  sentMkiLength_ = std::min(mkiLength, kSrtpMaxMkiSize);
  if (sentMkiLength_ != 0) std::memcpy(sentMki_, mki, sentMkiLength_);
}

void SrtpSender::receiveUnder(const uint8_t (&masterKey)[kSrtpMasterKeySize], const uint8_t* mki,
                              unsigned mkiLength) {
  setKeys(receivedRtp_, masterKey, kSrtpLabels);
  setKeys(receivedRtcp_, masterKey, kSrtcpLabels);
  receivedMkiLength_ = std::min(mkiLength, kSrtpMaxMkiSize);
  if (receivedMkiLength_ != 0) std::memcpy(receivedMki_, mki, receivedMkiLength_);
  // Clears the replay windows, so the first packet under the new key sets its SSRC's index afresh.
  for (ReplayWindow& window : received_) window = {};
  for (RtpReplayWindow& window : receivedRtpIndex_) window = {};
}

// Derives the cipher key, auth key and salt under labels firstLabel, +1 and +2, then wipes the
// temporary copies once the contexts hold them.
void SrtpSender::setKeys(SessionKeys& keys, const uint8_t (&masterKey)[kSrtpMasterKeySize], uint8_t firstLabel) {
  uint8_t cipherKey[AES128_KEY_SIZE];
  uint8_t authKey[kAuthKeySize];
  srtp::deriveSessionKey(masterKey, firstLabel, cipherKey, sizeof cipherKey);
  srtp::deriveSessionKey(masterKey, static_cast<uint8_t>(firstLabel + 1), authKey, sizeof authKey);
  srtp::deriveSessionKey(masterKey, static_cast<uint8_t>(firstLabel + 2), keys.salt, sizeof keys.salt);
  aes128_set_encrypt_key(&keys.cipher, cipherKey);
  hmac_sha1_set_key(&keys.auth, sizeof authKey, authKey);
  explicit_bzero(cipherKey, sizeof cipherKey);
  explicit_bzero(authKey, sizeof authKey);
}

// Returns the entry of `ssrc` or the first unused one. Returns null once every entry belongs to
// another SSRC, which makes the callers refuse the packet.
SrtpSender::SentIndex* SrtpSender::sentIndex(uint32_t ssrc) {
  for (SentIndex& entry : sent_) {
    if (!entry.used || entry.ssrc == ssrc) return &entry;
  }
  return nullptr;
}

SrtpSender::ReplayWindow* SrtpSender::replayWindow(uint32_t ssrc) {
  for (ReplayWindow& entry : received_) {
    if (!entry.used || entry.ssrc == ssrc) return &entry;
  }
  return nullptr;
}

SrtpSender::RtpReplayWindow* SrtpSender::rtpReplayWindow(uint32_t ssrc) {
  for (RtpReplayWindow& entry : receivedRtpIndex_) {
    if (!entry.used || entry.ssrc == ssrc) return &entry;
  }
  return nullptr;
}

// Protects in place: the payload follows the header in `packet`, and `capacity` must also leave
// room for the MKI and tag.
unsigned SrtpSender::protectRtp(uint8_t* packet, unsigned length, unsigned capacity) {
  const unsigned header = rtpHeaderLength(packet, length);
  if (header == 0) return 0;
  return protectRtp(packet, header, packet + header, length - header, packet, capacity);
}

unsigned SrtpSender::protectRtp(const uint8_t* header, unsigned headerLength, const uint8_t* payload,
                                unsigned payloadLength, uint8_t* out, unsigned capacity) {
  // Refuses a header whose own CSRC and extension fields give another length than `headerLength`,
  // and a payload beyond the counter's block range.
  if (headerLength == 0 || rtpHeaderLength(header, headerLength) != headerLength || payloadLength > kMaxEncrypted)
    return 0;
  // Summed in 64 bits so that a huge payload cannot wrap past `capacity`.
  const uint64_t total = uint64_t{headerLength} + payloadLength + overhead();
  if (total > capacity) return 0;

  // The index of this packet is the one nearest the last of its SSRC: up to
  // half the sequence number space ahead, rolling over when the sequence
  // number wraps. A receiver places it the same way.
  const uint32_t ssrc = readBe32(header + 8);
  const uint16_t sequence = readBe16(header + 2);
  SentIndex* sent = sentIndex(ssrc);
  if (sent == nullptr) return 0;
  uint64_t index = sequence;
  if (sent->used) {
    // Steps forward modulo 65536 from the last sequence number. For example, last 0x1FFFF and
    // sequence 0x0002 give ahead 3 and index 0x20002, which rolls over to 2.
    const uint16_t ahead = static_cast<uint16_t>(sequence - static_cast<uint16_t>(sent->last));
    // A repeated sequence number, one behind or half the space ahead, or an index past 48 bits is
    // refused. Packets of one SSRC must therefore go out in rising order.
    if (ahead == 0 || ahead >= 0x8000 || sent->last + ahead > kMaxSrtpIndex) return 0;
    index = sent->last + ahead;
  }
  *sent = {true, ssrc, index};

  // With separate buffers the header is copied so that the tag covers it in `out`.
  if (out != header) std::memcpy(out, header, headerLength);
  uint8_t counter[AES_BLOCK_SIZE];
  srtp::firstCounter(rtp_.salt, ssrc, index, counter);
  srtp::counterMode(rtp_.cipher, counter, payload, out + headerLength, payloadLength);

  const unsigned length = headerLength + payloadLength;
  uint8_t rolloverCounter[4];
  // The tag covers header, ciphertext and the rollover counter, which is the index above its 16
  // sequence bits, big-endian.
  writeBe32(rolloverCounter, static_cast<uint32_t>(index >> 16));
  hmac_sha1_update(&rtp_.auth, length, out);
  hmac_sha1_update(&rtp_.auth, sizeof rolloverCounter, rolloverCounter);
  // The MKI goes between the packet and its tag, outside what is authenticated.
  std::memcpy(out + length, sentMki_, sentMkiLength_);
  hmac_sha1_digest(&rtp_.auth, kSrtpAuthTagSize, out + length + sentMkiLength_);
  return static_cast<unsigned>(total);
}

unsigned SrtpSender::protectRtcp(uint8_t* packet, unsigned length, unsigned capacity) {
  const unsigned trailer = 4 + overhead();
  // A refusal comes before anything changes; once the 31-bit SRTCP index is used up, every later
  // call returns 0.
  if (length < kMinRtcp || length - kMinRtcp > kMaxEncrypted || uint64_t{length} + trailer > capacity ||
      nextSrtcpIndex_ > kMaxSrtcpIndex)
    return 0;
  // One counter serves every SSRC, since SRTCP carries its index explicitly.
  const uint32_t index = nextSrtcpIndex_++;
  uint8_t counter[AES_BLOCK_SIZE];
  srtp::firstCounter(rtcp_.salt, readBe32(packet + 4), index, counter);
  srtp::counterMode(rtcp_.cipher, counter, packet + kMinRtcp, packet + kMinRtcp, length - kMinRtcp);
  // For example, index 5 is written as 0x80000005, and the tag covers that word too.
  writeBe32(packet + length, kSrtcpEncrypted | index);
  hmac_sha1_update(&rtcp_.auth, length + 4, packet);
  std::memcpy(packet + length + 4, sentMki_, sentMkiLength_);
  hmac_sha1_digest(&rtcp_.auth, kSrtpAuthTagSize, packet + length + 4 + sentMkiLength_);
  return length + trailer;
}

bool SrtpSender::unprotectRtcp(uint8_t* packet, unsigned& length) {
  const unsigned trailer = 4 + receivedMkiLength_ + kSrtpAuthTagSize;
  // At least the fixed eight bytes plus index word, MKI and tag.
  if (length < kMinRtcp + trailer || length - kMinRtcp - trailer > kMaxEncrypted) return false;
  const unsigned clear = length - trailer;
  if (receivedMkiLength_ != 0 && std::memcmp(packet + clear + 4, receivedMki_, receivedMkiLength_) != 0) return false;
  uint8_t tag[kSrtpAuthTagSize];
  hmac_sha1_update(&receivedRtcp_.auth, clear + 4, packet);
  hmac_sha1_digest(&receivedRtcp_.auth, sizeof tag, tag);
  // Compared with memeql_sec, which reads every byte, before the index or window is looked at.
  if (!memeql_sec(tag, packet + clear + 4 + receivedMkiLength_, sizeof tag)) return false;

  const uint32_t word = readBe32(packet + clear);
  if ((word & kSrtcpEncrypted) == 0) return false;  // we set up encrypted SRTCP only
  const uint32_t index = word & kMaxSrtcpIndex;
  const uint32_t ssrc = readBe32(packet + 4);
  ReplayWindow* window = replayWindow(ssrc);
  if (window == nullptr) return false;
  if (!window->used) {
    *window = {true, ssrc, index, 1};
  } else if (index > window->newest) {
    // The bitmask records which of the newest 64 indexes were seen. For example, with newest 10
    // and seen 0b1, index 13 gives seen 0b1001, and a later index 11 checks and sets bit 2.
    const uint32_t ahead = index - window->newest;
    window->seen = ahead >= kReplayWindow ? 1 : (window->seen << ahead) | 1;
    window->newest = index;
  } else {
    const uint32_t behind = window->newest - index;
    if (behind >= kReplayWindow || ((window->seen >> behind) & 1) != 0) return false;
    window->seen |= uint64_t{1} << behind;
  }

  uint8_t counter[AES_BLOCK_SIZE];
  srtp::firstCounter(receivedRtcp_.salt, ssrc, index, counter);
  srtp::counterMode(receivedRtcp_.cipher, counter, packet + kMinRtcp, packet + kMinRtcp, clear - kMinRtcp);
  length = clear;
  return true;
}

bool SrtpSender::unprotectRtp(uint8_t* packet, unsigned& length) {
  const unsigned trailer = receivedMkiLength_ + kSrtpAuthTagSize;
  if (length < kRtpHeaderSize + trailer) return false;
  const unsigned clear = length - trailer;
  const unsigned header = rtpHeaderLength(packet, clear);
  // A packet with no payload after its header is refused as well.
  if (header == 0 || header == clear || clear - header > kMaxEncrypted) return false;
  if (receivedMkiLength_ != 0 && std::memcmp(packet + clear, receivedMki_, receivedMkiLength_) != 0) return false;
  const uint32_t ssrc = readBe32(packet + 8);
  RtpReplayWindow* window = rtpReplayWindow(ssrc);
  if (window == nullptr) return false;

  // The index nearest the newest one: the sequence number read under the
  // newest's rollover counter, or the one before or after it when that puts
  // the packet within half the sequence space of the newest.
  const uint16_t sequence = readBe16(packet + 2);
  uint64_t index = sequence;
  if (window->used) {
    const uint16_t newestSequence = static_cast<uint16_t>(window->newest);
    uint64_t rollover = window->newest >> 16;
    // When the newest is low in its rollover and the sequence number far above it, the packet
    // belongs to the previous rollover. For example, newest 0x20003 and sequence 0xFFFE give index
    // 0x1FFFE, which is 5 behind.
    if (newestSequence < 0x8000 && sequence > newestSequence && sequence - newestSequence > 0x8000) {
      if (rollover == 0) return false;  // before the first packet's rollover counter
      --rollover;
    } else if (newestSequence >= 0x8000 && sequence < newestSequence - 0x8000) {
      ++rollover;
      if (rollover > kMaxSrtpIndex >> 16) return false;
    }
    index = rollover << 16 | sequence;
    // A replay is refused before the HMAC work, but the window moves only once the tag holds.
    if (index <= window->newest) {
      const uint64_t behind = window->newest - index;
      if (behind >= kReplayWindow || ((window->seen >> behind) & 1) != 0) return false;
    }
  }

  uint8_t rolloverCounter[4];
  writeBe32(rolloverCounter, static_cast<uint32_t>(index >> 16));
  uint8_t tag[kSrtpAuthTagSize];
  hmac_sha1_update(&receivedRtp_.auth, clear, packet);
  hmac_sha1_update(&receivedRtp_.auth, sizeof rolloverCounter, rolloverCounter);
  hmac_sha1_digest(&receivedRtp_.auth, sizeof tag, tag);
  if (!memeql_sec(tag, packet + clear + receivedMkiLength_, sizeof tag)) return false;

  // Authentic: only now does the index move the window.
  if (!window->used) {
    *window = {true, ssrc, index, 1};
  } else if (index > window->newest) {
    const uint64_t ahead = index - window->newest;
    window->seen = ahead >= kReplayWindow ? 1 : (window->seen << ahead) | 1;
    window->newest = index;
  } else {
    window->seen |= uint64_t{1} << (window->newest - index);
  }

  uint8_t counter[AES_BLOCK_SIZE];
  srtp::firstCounter(receivedRtp_.salt, ssrc, index, counter);
  srtp::counterMode(receivedRtp_.cipher, counter, packet + header, packet + header, clear - header);
  length = clear;
  return true;
}
