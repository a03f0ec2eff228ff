#include "rtp/rtp_packetizer.h"

#include <cstring>

#include "common/byte_order.h"
#include "rtp/rtp_constants.h"
#include "rtp/rtp_header.h"

namespace {
constexpr uint64_t kMicrosPerSecond = 1000000;
}  // namespace

MediaStatus RTP::sendPacket(unsigned char* packet, unsigned int length, unsigned long long timestampUs) {
  if (!sendCallback_) return MediaStatus::NoTarget;
  return sendCallback_(packet, length, timestampUs);
}

MediaStatus RTP::sendCut(unsigned char* packet, unsigned int length, const unsigned char* rest,
                         unsigned int restLength, unsigned long long timestampUs) {
  if (batch_ != nullptr) {
    batch_->continueIn(rest, restLength);
  } else {
    memcpy(packet + length, rest, restLength);
    length += restLength;
  }
  return sendPacket(packet, length, timestampUs);
}

uint32_t RTP::toRtpTimestamp(unsigned long long timestampUs) {
  // round(clockRate * t / 10^6), computed as whole seconds plus the rounded
  // remainder so that the product never leaves 64 bits: clockRate * t itself
  // overflows after 2^64 / 90000 us (6.5 years), which a broker clock counted
  // from the epoch has long passed, and would make the timestamps jump.
  const uint64_t seconds = timestampUs / kMicrosPerSecond;
  const uint64_t micros = timestampUs % kMicrosPerSecond;
  const uint64_t units = seconds * clockRate_ + (micros * clockRate_ + kMicrosPerSecond / 2) / kMicrosPerSecond;
  return timestampBase_ + static_cast<uint32_t>(units);
}

void RTP::writeHeader(unsigned char* packet, uint8_t payloadType, uint32_t rtpTimestamp) {
  packet[kRtpVersionOffset] = kRtpVersion2;
  packet[kRtpMarkerTypeOffset] = payloadType & kRtpPayloadTypeMask;
  writeBe32(packet + kRtpTimestampOffset, rtpTimestamp);
  writeBe32(packet + kRtpSsrcOffset, kSsrcPlaceholder);
}

void RTP::setSequence(unsigned char* packet, uint16_t sequence) { writeBe16(packet + kRtpSequenceOffset, sequence); }

void RTP::setMarker(unsigned char* packet, bool marker) {
  packet[kRtpMarkerTypeOffset] =
      static_cast<uint8_t>((packet[kRtpMarkerTypeOffset] & kRtpPayloadTypeMask) | (marker ? kRtpMarkerBit : 0));
}
