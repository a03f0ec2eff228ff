/*
 * Writes RTCP packets into caller buffers and walks the headers of received compounds, all
 * big-endian at fixed byte offsets chained from the 4-byte common header. Each writer starts with
 * writeHeader, which stores the length as 32-bit words less one. readRtcpHeader turns that field
 * back into a byte size, and that size advances both validateRtcpCompound and findSenderReport
 * packet by packet.
 */
#include "rtp/rtcp_packet.h"

#include "common/byte_order.h"

namespace {
constexpr uint8_t kVersion2 = 0x80;
constexpr uint8_t kVersionMask = 0xC0;
constexpr uint8_t kVersionPaddingMask = 0xE0;
constexpr uint8_t kCountMask = 0x1F;
// SR (200) and RR (201) differ only in the lowest bit.
constexpr uint8_t kReportTypeMask = 0xFE;
// A 28-byte SR gives 6 and a 20-byte TMMBN gives 4.
constexpr uint16_t kSenderReportLength = kSenderReportSize / 4 - 1;
constexpr uint16_t kTmmbnLength = kTmmbnSize / 4 - 1;
constexpr unsigned kMxTbrOffset = 16;

// Sender report fields, each following the previous one.
constexpr unsigned kSrSsrc = kRtcpHeaderSize;
constexpr unsigned kSrNtpSeconds = kSrSsrc + 4;
constexpr unsigned kSrNtpFraction = kSrNtpSeconds + 4;
constexpr unsigned kSrRtpTimestamp = kSrNtpFraction + 4;
constexpr unsigned kSrPacketCount = kSrRtpTimestamp + 4;
constexpr unsigned kSrOctetCount = kSrPacketCount + 4;

// Receiver report fields, then those of its report block.
constexpr unsigned kRrSsrc = kRtcpHeaderSize;
constexpr unsigned kRrBlock = kRrSsrc + 4;
constexpr unsigned kBlockSsrc = kRrBlock;
constexpr unsigned kBlockLost = kBlockSsrc + 4;  // fraction (8 bits), cumulative (24 bits)
constexpr unsigned kBlockHighestSequence = kBlockLost + 4;
constexpr unsigned kBlockJitter = kBlockHighestSequence + 4;
constexpr unsigned kBlockLsr = kBlockJitter + 4;
constexpr unsigned kBlockDlsr = kBlockLsr + 4;
static_assert(kBlockDlsr + 4 == kReceiverReportSize, "one report block");
constexpr uint16_t kReceiverReportLength = kReceiverReportSize / 4 - 1;
constexpr int32_t kMaxCumulativeLost = 0x7FFFFF;
constexpr int32_t kMinCumulativeLost = -0x800000;
constexpr uint32_t kCumulativeLostMask = 0xFFFFFF;

// SDES fields: one chunk of one item.
constexpr unsigned kSdesSsrc = kRtcpHeaderSize;
constexpr unsigned kSdesItemType = kSdesSsrc + 4;
constexpr unsigned kSdesItemLength = kSdesItemType + 1;
constexpr unsigned kSdesItemText = kSdesItemLength + 1;
constexpr uint8_t kSdesCname = 1;

// TMMBN fields.
constexpr unsigned kFbSenderSsrc = kRtcpHeaderSize;
constexpr unsigned kFbMediaSsrc = kFbSenderSsrc + 4;
constexpr unsigned kFbFciSsrc = kFbMediaSsrc + 4;
constexpr unsigned kFbMxTbr = kFbFciSsrc + 4;

void writeHeader(uint8_t* out, uint8_t count, uint8_t type, uint16_t length) {
  // The padding bit stays clear; count is or-ed in unmasked, so it must fit in five bits.
  out[0] = static_cast<uint8_t>(kVersion2 | count);
  out[1] = type;
  writeBe16(out + 2, length);
}
}  // namespace

uint32_t ntpSeconds(uint64_t unixSeconds) { return static_cast<uint32_t>(unixSeconds) + kNtpUnixOffset; }

uint32_t ntpFraction(uint32_t microseconds) {
  // Example: 0 us gives 4294.97, truncated to 4294; 999999 us gives exactly 2^32, which would
  // overflow the cast and so saturates.
  const double fraction = (microseconds + 1.0) * 4294967296.0 * 1e-6;
  if (fraction >= 4294967295.0) return 0xFFFFFFFFu;
  return static_cast<uint32_t>(fraction);
}

void writeSenderReport(uint8_t* out, const SenderReport& report) {
  writeHeader(out, 0, kRtcpSenderReport, kSenderReportLength);
  writeBe32(out + kSrSsrc, report.ssrc);
  writeBe32(out + kSrNtpSeconds, report.ntpSeconds);
  writeBe32(out + kSrNtpFraction, report.ntpFraction);
  writeBe32(out + kSrRtpTimestamp, report.rtpTimestamp);
  writeBe32(out + kSrPacketCount, report.packetCount);
  writeBe32(out + kSrOctetCount, report.octetCount);
}

void writeReceiverReport(uint8_t* out, uint32_t ssrc, const ReportBlock& block) {
  writeHeader(out, 1, kRtcpReceiverReport, kReceiverReportLength);
  writeBe32(out + kRrSsrc, ssrc);
  writeBe32(out + kBlockSsrc, block.ssrc);
  // Clamped to the signed 24-bit range, the masked low bits keep two's complement: -1 is written
  // as 0xFFFFFF, 9000000 as 0x7FFFFF.
  int32_t lost = block.cumulativeLost;
  if (lost > kMaxCumulativeLost) lost = kMaxCumulativeLost;
  if (lost < kMinCumulativeLost) lost = kMinCumulativeLost;
  writeBe32(out + kBlockLost,
            (uint32_t{block.fractionLost} << 24) | (static_cast<uint32_t>(lost) & kCumulativeLostMask));
  writeBe32(out + kBlockHighestSequence, block.highestSequence);
  writeBe32(out + kBlockJitter, block.jitter);
  writeBe32(out + kBlockLsr, block.lastSenderReport);
  writeBe32(out + kBlockDlsr, block.delaySinceLastSenderReport);
}

// Example: a 5-byte CNAME gives 10 + 5 + 1 = 16 bytes; a 6-byte one needs 17 and rounds up to 20,
// leaving four zero bytes.
unsigned sdesCnameSize(unsigned cnameLength) {
  // The item, then at least one zero byte (the END item), up to a 32-bit boundary.
  return (kSdesItemText + cnameLength + 1 + 3) & ~3u;
}

void writeSdesCname(uint8_t* out, uint32_t ssrc, const char* cname, unsigned cnameLength) {
  const unsigned size = sdesCnameSize(cnameLength);
  writeHeader(out, 1, kRtcpSourceDescription, static_cast<uint16_t>(size / 4 - 1));
  writeBe32(out + kSdesSsrc, ssrc);
  out[kSdesItemType] = kSdesCname;
  out[kSdesItemLength] = static_cast<uint8_t>(cnameLength);
  for (unsigned i = 0; i < cnameLength; ++i) out[kSdesItemText + i] = static_cast<uint8_t>(cname[i]);
  for (unsigned i = kSdesItemText + cnameLength; i < size; ++i) out[i] = 0;
}

void writeTmmbn(uint8_t* out, uint32_t ssrc, const uint8_t* tmmbr) {
  // Our SSRC goes into all three SSRC words; the request's whole MxTBR word (exponent, mantissa,
  // overhead) is copied without decoding.
  writeHeader(out, kRtpfbTmmbn, kRtcpTransportFeedback, kTmmbnLength);
  writeBe32(out + kFbSenderSsrc, ssrc);
  writeBe32(out + kFbMediaSsrc, ssrc);
  writeBe32(out + kFbFciSsrc, ssrc);
  writeBe32(out + kFbMxTbr, readBe32(tmmbr + kMxTbrOffset));
}

bool readRtcpHeader(const uint8_t* data, size_t remaining, RtcpHeader& header) {
  if (remaining < kRtcpHeaderSize) return false;
  header.count = data[0] & kCountMask;
  header.type = data[1];
  // Even a zero length field gives 4 bytes, so every walk step advances; a length of 6 gives 28.
  header.size = (uint32_t{readBe16(data + 2)} + 1) * 4;
  return true;
}

RtcpCompoundStatus validateRtcpCompound(const uint8_t* data, size_t length) {
  // Masking the version and padding bits together rejects a padded first packet as well as a wrong
  // version.
  if (length < kRtcpHeaderSize || (data[0] & kVersionPaddingMask) != kVersion2 ||
      (data[1] & kReportTypeMask) != kRtcpSenderReport)
    return RtcpCompoundStatus::kBadFirstPacket;
  // Example: 30 bytes walk to 28, so one 28-byte SR followed by two stray bytes is valid; the
  // stray bytes are left to the caller.
  const size_t end = length & ~size_t{3};
  size_t position = 0;
  RtcpHeader header{};
  while (position < end) {
    if ((data[position] & kVersionMask) != kVersion2) return RtcpCompoundStatus::kBadWalk;
    readRtcpHeader(data + position, end - position, header);  // position is 4-aligned below end
    // Sizes are multiples of 4, so position stays aligned, and a packet whose length overruns end
    // leaves position past it, giving kBadWalk.
    position += header.size;
  }
  return position == end ? RtcpCompoundStatus::kValid : RtcpCompoundStatus::kBadWalk;
}

bool findSenderReport(const uint8_t* data, size_t length, uint32_t ssrc, uint32_t& middleNtp) {
  size_t position = 0;
  RtcpHeader header{};
  // Stops when fewer than 4 bytes are left or when a packet is longer than what remains, so no
  // field read passes length.
  while (readRtcpHeader(data + position, length - position, header) && header.size <= length - position) {
    if (header.type == kRtcpSenderReport && header.size >= kSenderReportSize &&
        readBe32(data + position + kSrSsrc) == ssrc) {
      // Bytes 2-5 past the NTP seconds are the low half of the seconds and the high half of the
      // fraction, the value report blocks echo as LSR.
      middleNtp = readBe32(data + position + kSrNtpSeconds + 2);
      return true;
    }
    position += header.size;
  }
  return false;
}
