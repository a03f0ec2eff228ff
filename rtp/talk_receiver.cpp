/*
 * Takes one client's talk-back RTP, unprotected through the shared SrtpSender unless plain RTP was
 * allowed, and turns it into speaker frames and receiver reports. receive() parses the header with
 * readRtp, applies the SSRC, payload-type and rate checks, then updates the RFC 3550 state in
 * source_ and decodes the payload into the jitter buffer. play() pops due frames and resamples
 * them when the codec clock differs from the speaker's. writeReport() reads the same source_
 * state, so it yields nothing until receive() has taken a first packet; receiveReport() stores the
 * client's last sender report for LSR and DLSR.
 */
#include "rtp/talk_receiver.h"

#include <speex/speex_resampler.h>

#include <stdexcept>
#include <string>

#include "common/byte_order.h"
#include "rtp/g711.h"
#include "rtp/rtcp_packet.h"
#include "rtp/srtp_sender.h"

namespace {
constexpr uint64_t kMicrosecondsPerSecond = 1000000;
constexpr unsigned kL16SampleSize = 2;
// DLSR counts 1/65536 s.
constexpr uint64_t kDlsrUnitsPerSecond = 65536;

// Its payload points into the packet buffer, so it is valid only while that buffer is untouched.
struct RtpView {
  uint8_t payloadType;
  uint16_t sequence;
  uint32_t timestamp;
  uint32_t ssrc;
  const uint8_t* payload;
  unsigned payloadLength;
};

// The RTP packet packet[0..length): false unless version 2 with its CSRCs,
// extension and padding within the packet and a payload left between them.
bool readRtp(const uint8_t* packet, unsigned length, RtpView& view) {
  const unsigned header = rtpHeaderLength(packet, length);
  // A header that fills the whole packet leaves no payload: a 12-byte packet with a 12-byte header
  // is refused.
  if (header == 0 || header >= length) return false;
  unsigned end = length;
  if ((packet[kRtpVersionOffset] & kRtpPaddingBit) != 0) {
    // The last byte counts the padding, itself included.
    const unsigned padding = packet[length - 1];
    // The padding must leave at least one payload byte: with a 12-byte header and length 20, a
    // padding byte of 8 is refused and 7 leaves one byte.
    if (padding == 0 || padding >= length - header) return false;
    end -= padding;
  }
  view.payloadType = packet[kRtpMarkerTypeOffset] & kRtpPayloadTypeMask;
  view.sequence = readBe16(packet + kRtpSequenceOffset);
  view.timestamp = readBe32(packet + kRtpTimestampOffset);
  view.ssrc = readBe32(packet + kRtpSsrcOffset);
  view.payload = packet + header;
  view.payloadLength = end - header;
  return true;
}

uint32_t clockRate(uint8_t payloadType) { return payloadType == kTalkPayloadL16 ? kTalkL16Rate : kTalkG711Rate; }

// Decodes the payload into samples; their count.
unsigned decode(uint8_t payloadType, const uint8_t* payload, unsigned length, int16_t* samples) {
  // G.711 gives one sample per byte; L16 gives one per two big-endian bytes, and receive() has
  // already refused odd L16 lengths.
  switch (payloadType) {
    case kTalkPayloadPcmu:
      for (unsigned i = 0; i < length; ++i) samples[i] = ulawToLinear(payload[i]);
      return length;
    case kTalkPayloadPcma:
      for (unsigned i = 0; i < length; ++i) samples[i] = alawToLinear(payload[i]);
      return length;
    default:
      for (unsigned i = 0; i < length / kL16SampleSize; ++i)
        samples[i] = static_cast<int16_t>(readBe16(payload + kL16SampleSize * i));
      return length / kL16SampleSize;
  }
}
}  // namespace

TalkReceiver::TalkReceiver(uint32_t ownSsrc, SrtpSender* srtp) : ownSsrc_(ownSsrc), srtp_(srtp) {
  int error = RESAMPLER_ERR_SUCCESS;
  // Mono, from the G.711 rate to the speaker rate; play() uses it only when the jitter buffer's
  // rate differs from kSpeakerRate.
  resampler_ = speex_resampler_init(1, kTalkG711Rate, kSpeakerRate, kResamplerQuality, &error);
  if (resampler_ == nullptr)
    throw std::runtime_error(std::string("speex_resampler_init(): ") + speex_resampler_strerror(error));
  static constexpr char kHex[] = "0123456789abcdef";
  // Eight hex digits of ownSsrc, most significant first, with no terminator: 0x1234ABCD gives
  // "1234abcd".
  for (unsigned i = 0; i < sizeof cname_; ++i) cname_[i] = kHex[(ownSsrc >> (28 - 4 * i)) & 0xF];
}

TalkReceiver::~TalkReceiver() { speex_resampler_destroy(resampler_); }

TalkPacket TalkReceiver::refuse(TalkPacket reason) {
  // Every refusal counts as dropped; duplicates and late packets are also counted separately.
  ++stats_.dropped;
  if (reason == TalkPacket::Duplicate) ++stats_.duplicates;
  if (reason == TalkPacket::Late) ++stats_.late;
  return reason;
}

TalkPacket TalkReceiver::receive(uint8_t* packet, unsigned length, uint64_t nowUs) {
  if (length > kTalkMaxPacketSize) return refuse(TalkPacket::Oversize);
  // Taken before unprotectRtp shortens length, so the rate limit counts the bytes as they arrived.
  const unsigned arrivedBytes = length;
  if (srtp_ != nullptr && !plainRtp_ && !srtp_->unprotectRtp(packet, length))
    return refuse(TalkPacket::NotAuthentic);
  RtpView rtp{};
  if (!readRtp(packet, length, rtp)) return refuse(TalkPacket::Malformed);

  // lastPacketUs_ moves only on Taken packets, so the silence before another SSRC may take over
  // runs from the last accepted packet.
  const bool newSource =
      !source_.active || (rtp.ssrc != source_.ssrc && nowUs - lastPacketUs_ >= kTalkSpurtEndUs);
  if (!newSource && rtp.ssrc != source_.ssrc) return refuse(TalkPacket::WrongSsrc);
  if ((rtp.payloadType != kTalkPayloadPcmu && rtp.payloadType != kTalkPayloadPcma &&
       rtp.payloadType != kTalkPayloadL16) ||
      (payloadLocked_ && rtp.payloadType != payloadType_))
    return refuse(TalkPacket::WrongPayloadType);
  if (rtp.payloadType == kTalkPayloadL16 && rtp.payloadLength % kL16SampleSize != 0)
    return refuse(TalkPacket::Malformed);

  // The window restarts when empty or older than kTalkRateWindowUs. Packets are counted before the
  // check, so packets refused as TooFast also fill it.
  if (rateWindowPackets_ == 0 || nowUs - rateWindowUs_ >= kTalkRateWindowUs) {
    rateWindowUs_ = nowUs;
    rateWindowPackets_ = 0;
    rateWindowBytes_ = 0;
  }
  ++rateWindowPackets_;
  rateWindowBytes_ += arrivedBytes;
  if (rateWindowPackets_ > kTalkMaxPacketsPerSecond || rateWindowBytes_ > kTalkMaxBytesPerSecond)
    return refuse(TalkPacket::TooFast);

  // The type is locked only after every earlier check has passed, and the buffer is reset to that
  // type's clock rate.
  if (!payloadLocked_) {
    payloadLocked_ = true;
    payloadType_ = rtp.payloadType;
    jitter_.reset(clockRate(payloadType_));
  }
  if (newSource) startSource(rtp.ssrc, rtp.sequence);
  // Resetting the resampler keeps filter history from leaking between talk spurts.
  if (jitter_.idle()) speex_resampler_reset_mem(resampler_);  // a new talk spurt: no old filter history

  // countSequence must come first: noteArrival skips the first packet via received, and updateLost
  // reads the new counts. Packets the jitter buffer then refuses still count as received.
  countSequence(rtp.sequence);
  noteArrival(rtp.timestamp, nowUs);
  updateLost();
  const unsigned count = decode(payloadType_, rtp.payload, rtp.payloadLength, decoded_);
  switch (jitter_.put(rtp.sequence, rtp.timestamp, decoded_, count, nowUs)) {
    case JitterBuffer::Put::Duplicate:
      return refuse(TalkPacket::Duplicate);
    case JitterBuffer::Put::Late:
      return refuse(TalkPacket::Late);
    case JitterBuffer::Put::Placed:
      break;
  }
  ++stats_.taken;
  lastPacketUs_ = nowUs;
  return TalkPacket::Taken;
}

void TalkReceiver::startSource(uint32_t ssrc, uint16_t sequence) {
  // stats_.lost already holds the earlier sources' losses plus this one's, so freezing it carries
  // them into the next source.
  if (source_.active) lostOfEarlierSources_ = stats_.lost;
  source_ = Source{};
  source_.active = true;
  source_.ssrc = ssrc;
  restartSequence(sequence);
  jitter_.reset(clockRate(payloadType_));
}

// RFC 3550 A.1 init_seq. The packet that starts it is counted by countSequence.
void TalkReceiver::restartSequence(uint16_t sequence) {
  source_.baseSequence = sequence;
  // One behind, so the starting packet is counted in order: sequence 100 sets 99, and
  // countSequence sees delta 1.
  source_.maxSequence = static_cast<uint16_t>(sequence - 1);
  source_.badSequence = uint32_t{0xFFFF} + 2;  // no sequence number equals it
  source_.cycles = 0;
  source_.received = 0;
  source_.expectedPrior = 0;
  source_.receivedPrior = 0;
}

// RFC 3550 A.1 update_seq, without the probation: the source is locked by then.
void TalkReceiver::countSequence(uint16_t sequence) {
  const uint16_t delta = static_cast<uint16_t>(sequence - source_.maxSequence);
  // A small forward step, including a wrap: max 65535 and sequence 2 give delta 3, and 2 < 65535
  // adds one cycle. Deltas past the jump range are duplicates or reordering and are counted
  // without moving the maximum.
  if (delta < kTalkMaxDropout) {
    if (sequence < source_.maxSequence) source_.cycles += uint32_t{1} << 16;  // wrapped
    source_.maxSequence = sequence;
  } else if (delta <= 0xFFFF - kTalkMaxMisorder) {
    // A jump: believed once the next packet follows on from it.
    if (sequence != source_.badSequence) {
      source_.badSequence = (uint32_t{sequence} + 1) & 0xFFFF;
      return;
    }
    // Losses so far are kept before the counts restart. restartSequence leaves max one behind, so
    // it is set to sequence here, making this packet expected 1 and received 1.
    lostOfEarlierSources_ = stats_.lost;
    restartSequence(sequence);
    source_.maxSequence = sequence;
  }
  ++source_.received;
}

// RFC 3550 A.8: the arrival time on the codec clock, less the timestamp.
void TalkReceiver::noteArrival(uint32_t timestamp, uint64_t nowUs) {
  // Now on the codec clock, truncated to 32 bits: 2,000,000 µs at 8000 Hz is 16000.
  const uint32_t arrival = static_cast<uint32_t>(nowUs * jitter_.rate() / kMicrosecondsPerSecond);
  const uint32_t transit = arrival - timestamp;
  // The first packet of a source has no earlier transit to compare with.
  if (source_.received > 1) {
    const int32_t change = static_cast<int32_t>(transit - source_.transit);
    const uint32_t distance = change < 0 ? 0u - static_cast<uint32_t>(change) : static_cast<uint32_t>(change);
    // Kept times 16, so this is RFC 3550's J += (|D| - J) / 16 without a division: from 0, a
    // change of 160 gives 160, meaning 10 units.
    source_.jitter += distance - ((source_.jitter + 8) >> 4);
  }
  source_.transit = transit;
}

int64_t TalkReceiver::expectedOfSource() const {
  const uint32_t extendedMax = source_.cycles + source_.maxSequence;
  // Extended highest less base plus one: base 100, highest 109, no wraps gives 10.
  return int64_t{extendedMax} - source_.baseSequence + 1;
}

void TalkReceiver::updateLost() {
  const int64_t lost = expectedOfSource() - source_.received;
  // More received than expected, as with duplicates, counts as no loss.
  stats_.lost = lostOfEarlierSources_ + (lost > 0 ? static_cast<uint32_t>(lost) : 0);
}

bool TalkReceiver::receiveReport(uint8_t* packet, unsigned& length, uint64_t nowUs) {
  if (srtp_ != nullptr && !srtp_->unprotectRtcp(packet, length)) return false;
  if (validateRtcpCompound(packet, length) != RtcpCompoundStatus::kValid) return false;
  uint32_t middleNtp = 0;
  if (source_.active && findSenderReport(packet, length, source_.ssrc, middleNtp)) {
    source_.reported = true;
    source_.lastSenderReport = middleNtp;
    source_.senderReportUs = nowUs;
  }
  return true;
}

unsigned TalkReceiver::writeReport(uint8_t* out, unsigned capacity, uint64_t nowUs) {
  const unsigned size = kReceiverReportSize + sdesCnameSize(sizeof cname_);
  if (!source_.active || capacity < size) return 0;

  // RFC 3550 A.3: the loss over the whole reception and since the last report.
  const int64_t expected = expectedOfSource();
  // The prior values move on every call, so each report covers the packets since the previous one.
  const int64_t expectedInterval = expected - source_.expectedPrior;
  const int64_t receivedInterval = int64_t{source_.received} - source_.receivedPrior;
  source_.expectedPrior = static_cast<uint32_t>(expected);
  source_.receivedPrior = source_.received;
  const int64_t lostInterval = expectedInterval - receivedInterval;
  ReportBlock block{};
  block.ssrc = source_.ssrc;
  block.fractionLost =
      expectedInterval <= 0 || lostInterval <= 0 ? 0 : static_cast<uint8_t>((lostInterval << 8) / expectedInterval);
  const int64_t lost = expected - source_.received;
  block.cumulativeLost = lost > INT32_MAX ? INT32_MAX : static_cast<int32_t>(lost);
  block.highestSequence = source_.cycles + source_.maxSequence;
  // Removes the ×16 scaling kept by noteArrival.
  block.jitter = source_.jitter >> 4;
  if (source_.reported) {
    block.lastSenderReport = source_.lastSenderReport;
    block.delaySinceLastSenderReport =
        static_cast<uint32_t>((nowUs - source_.senderReportUs) * kDlsrUnitsPerSecond / kMicrosecondsPerSecond);
  }
  writeReceiverReport(out, ownSsrc_, block);
  writeSdesCname(out + kReceiverReportSize, ownSsrc_, cname_, sizeof cname_);
  return size;
}

uint64_t TalkReceiver::play(uint64_t nowUs, SpeakerOutput& speaker) {
  for (;;) {
    // Pops until nothing is due or the buffer is idle; concealed frames also count in frames.
    switch (jitter_.pop(nowUs, frame_)) {
      case JitterBuffer::Pop::Idle:
        return 0;
      case JitterBuffer::Pop::NotDue:
        return jitter_.nextDueUs();
      case JitterBuffer::Pop::Concealed:
        ++stats_.concealed;
        break;
      case JitterBuffer::Pop::Frame:
        break;
    }
    ++stats_.frames;
    // L16 already runs at the speaker rate and goes out unchanged.
    if (jitter_.rate() == kSpeakerRate) {
      speaker.playFrame(frame_);
      continue;
    }
    spx_uint32_t consumed = jitter_.frameSamples();
    spx_uint32_t produced = kSpeakerFrameSamples;
    speex_resampler_process_int(resampler_, 0, frame_, &consumed, resampled_, &produced);
    // The resampler may produce fewer samples than a frame, so the rest is zeroed to keep full
    // frames.
    for (spx_uint32_t i = produced; i < kSpeakerFrameSamples; ++i) resampled_[i] = 0;
    speaker.playFrame(resampled_);
  }
}
