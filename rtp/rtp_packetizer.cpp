#include "rtp/rtp_packetizer.h"

#include "common/byte_order.h"
#include "rtp/rtp_constants.h"

namespace {
// Field offsets of the fixed header, each following the previous one.
constexpr unsigned kVersionOffset = 0;
constexpr unsigned kMarkerTypeOffset = kVersionOffset + 1;
constexpr unsigned kSequenceOffset = kMarkerTypeOffset + 1;
constexpr unsigned kTimestampOffset = kSequenceOffset + 2;
constexpr unsigned kSsrcOffset = kTimestampOffset + 4;

constexpr uint8_t kVersion2 = 0x80;
constexpr uint8_t kMarkerBit = 0x80;
constexpr uint8_t kPayloadTypeMask = 0x7F;
constexpr uint64_t kMicrosPerSecond = 1000000;
}  // namespace

int RTP::sendPacket(unsigned char* packet, unsigned int length, unsigned long long timestampUs) {
  if (!sendCallback_) return MEDIA_NO_TARGET;
  return sendCallback_(packet, length, timestampUs);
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
  packet[kVersionOffset] = kVersion2;
  packet[kMarkerTypeOffset] = payloadType & kPayloadTypeMask;
  writeBe32(packet + kTimestampOffset, rtpTimestamp);
  writeBe32(packet + kSsrcOffset, kSsrcPlaceholder);
}

void RTP::setSequence(unsigned char* packet, uint16_t sequence) { writeBe16(packet + kSequenceOffset, sequence); }

void RTP::setMarker(unsigned char* packet, bool marker) {
  packet[kMarkerTypeOffset] =
      static_cast<uint8_t>((packet[kMarkerTypeOffset] & kPayloadTypeMask) | (marker ? kMarkerBit : 0));
}
