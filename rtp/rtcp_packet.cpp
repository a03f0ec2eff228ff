#include "rtp/rtcp_packet.h"

#include "common/byte_order.h"

namespace {
constexpr uint8_t kVersion2 = 0x80;
constexpr uint8_t kVersionMask = 0xC0;
constexpr uint8_t kVersionPaddingMask = 0xE0;
constexpr uint8_t kCountMask = 0x1F;
// SR (200) and RR (201) differ only in the lowest bit.
constexpr uint8_t kReportTypeMask = 0xFE;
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

// TMMBN fields.
constexpr unsigned kFbSenderSsrc = kRtcpHeaderSize;
constexpr unsigned kFbMediaSsrc = kFbSenderSsrc + 4;
constexpr unsigned kFbFciSsrc = kFbMediaSsrc + 4;
constexpr unsigned kFbMxTbr = kFbFciSsrc + 4;

void writeHeader(uint8_t* out, uint8_t count, uint8_t type, uint16_t length) {
  out[0] = static_cast<uint8_t>(kVersion2 | count);
  out[1] = type;
  writeBe16(out + 2, length);
}
}  // namespace

uint32_t ntpSeconds(uint64_t unixSeconds) { return static_cast<uint32_t>(unixSeconds) + kNtpUnixOffset; }

uint32_t ntpFraction(uint32_t microseconds) {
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

void writeTmmbn(uint8_t* out, uint32_t ssrc, const uint8_t* tmmbr) {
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
  header.size = (uint32_t{readBe16(data + 2)} + 1) * 4;
  return true;
}

RtcpCompoundStatus validateRtcpCompound(const uint8_t* data, size_t length) {
  if (length < kRtcpHeaderSize || (data[0] & kVersionPaddingMask) != kVersion2 ||
      (data[1] & kReportTypeMask) != kRtcpSenderReport)
    return RtcpCompoundStatus::kBadFirstPacket;
  const size_t end = length & ~size_t{3};
  size_t position = 0;
  RtcpHeader header{};
  while (position < end) {
    if ((data[position] & kVersionMask) != kVersion2) return RtcpCompoundStatus::kBadWalk;
    readRtcpHeader(data + position, end - position, header);  // position is 4-aligned below end
    position += header.size;
  }
  return position == end ? RtcpCompoundStatus::kValid : RtcpCompoundStatus::kBadWalk;
}
