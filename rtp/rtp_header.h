// The RTP fixed header (RFC 3550 section 5.1) that every packet of the service
// carries, and the H.264 NAL unit header (RFC 6184 section 1.3) as the
// packetizer, the sessions and the SDP table read it. Constants only.
//
//  0                   1                   2                   3
//  0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
// |V=2|P|X|  CC   |M|     PT      |       sequence number         |
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
// |                           timestamp                           |
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
// |                             SSRC                              |
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
// | payload: for video the NAL header or FU indicator comes first |
//
// The service writes no CSRC list and no extension, so the header is always
// 12 bytes and the payload starts right behind the SSRC. What clients send
// (their talk-back, and packets to protect) is read with rtpHeaderLength.
#pragma once

#include <cstdint>

#include "common/byte_order.h"

constexpr unsigned kRtpVersionOffset = 0;  // V, P, X, CC
constexpr unsigned kRtpMarkerTypeOffset = kRtpVersionOffset + 1;  // M, PT
constexpr unsigned kRtpSequenceOffset = kRtpMarkerTypeOffset + 1;
constexpr unsigned kRtpTimestampOffset = kRtpSequenceOffset + 2;
constexpr unsigned kRtpSsrcOffset = kRtpTimestampOffset + 4;
constexpr unsigned kRtpHeaderSize = kRtpSsrcOffset + 4;
static_assert(kRtpHeaderSize == 12, "fixed header without CSRCs");

constexpr uint8_t kRtpVersion2 = 0x80;  // V=2, no padding, no extension, no CSRC
constexpr uint8_t kRtpMarkerBit = 0x80;
constexpr uint8_t kRtpPayloadTypeMask = 0x7F;
// The other fields of byte 0 in a packet someone else wrote.
constexpr uint8_t kRtpVersionMask = 0xC0;
constexpr uint8_t kRtpPaddingBit = 0x20;
constexpr uint8_t kRtpExtensionBit = 0x10;
constexpr uint8_t kRtpCsrcCountMask = 0x0F;
constexpr unsigned kRtpCsrcSize = 4;
// The extension's own header: 16 bits defined by profile, 16 bits of length in words.
constexpr unsigned kRtpExtensionHeaderSize = 4;
constexpr unsigned kRtpExtensionLengthOffset = 2;

// The length of the header of the RTP packet packet[0..length) with its
// CSRCs and extension, or 0 when it is no version 2 packet that holds them.
// Pure.
inline unsigned rtpHeaderLength(const uint8_t* packet, unsigned length) {
  if (length < kRtpHeaderSize || (packet[kRtpVersionOffset] & kRtpVersionMask) != kRtpVersion2) return 0;
  unsigned header = kRtpHeaderSize + kRtpCsrcSize * (packet[kRtpVersionOffset] & kRtpCsrcCountMask);
  if ((packet[kRtpVersionOffset] & kRtpExtensionBit) != 0) {
    if (header + kRtpExtensionHeaderSize > length) return 0;
    header += kRtpExtensionHeaderSize + 4 * unsigned{readBe16(packet + header + kRtpExtensionLengthOffset)};
  }
  return header <= length ? header : 0;
}

// Units from the broker start with a 4-byte start code (00 00 00 01): byte 4
// is the NAL header.
constexpr unsigned kNalStartCodeSize = 4;

// NAL header: +---------------+
//             |0|1|2|3|4|5|6|7|
//             |F|NRI|  Type   |
//             +---------------+
constexpr uint8_t kNalForbiddenBit = 0x80;
constexpr uint8_t kNalNriMask = 0x60;
constexpr uint8_t kNalTypeMask = 0x1F;
constexpr uint8_t kNalTypeSps = 7;
constexpr uint8_t kNalTypePps = 8;
constexpr uint8_t kNalTypeFuA = 28;
