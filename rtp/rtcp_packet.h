// RTCP wire format (RFC 3550, RFC 4585, RFC 5104): the sender report and TMMBN
// that we write, and the validation and header walk of compounds that clients
// send. Pure functions: no sockets, clocks or logging.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr unsigned kRtcpHeaderSize = 4;
constexpr unsigned kSenderReportSize = 28;
constexpr unsigned kTmmbnSize = 20;
// A TMMBR must reach its first FCI entry's MxTBR word (bytes 16-19).
constexpr unsigned kTmmbrMinSize = 20;

constexpr uint8_t kRtcpSenderReport = 200;
constexpr uint8_t kRtcpReceiverReport = 201;
constexpr uint8_t kRtcpSourceDescription = 202;
constexpr uint8_t kRtcpBye = 203;
constexpr uint8_t kRtcpApp = 204;
constexpr uint8_t kRtcpTransportFeedback = 205;  // RTPFB
constexpr uint8_t kRtcpPayloadFeedback = 206;    // PSFB
constexpr uint8_t kRtpfbTmmbr = 3;
constexpr uint8_t kRtpfbTmmbn = 4;

// Seconds between the NTP epoch (1900) and the Unix epoch (1970).
constexpr uint32_t kNtpUnixOffset = 2208988800u;

struct SenderReport {
  uint32_t ssrc;
  uint32_t ntpSeconds;
  uint32_t ntpFraction;
  uint32_t rtpTimestamp;
  uint32_t packetCount;
  uint32_t octetCount;
};

// NTP seconds of a Unix time, modulo 2^32 (the NTP era wraps in 2036).
uint32_t ntpSeconds(uint64_t unixSeconds);
// NTP fraction for the microseconds of a second, counted one microsecond late:
// (us + 1) * 2^32 / 10^6, truncated; 999999 saturates at 0xFFFFFFFF.
uint32_t ntpFraction(uint32_t microseconds);

//  0                   1                   2                   3
//  0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
// |V=2|P|  RC=0   |    PT=200     |          length = 6           |
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
// |                         SSRC of sender                        |
// |              NTP timestamp, most significant word             |
// |             NTP timestamp, least significant word             |
// |                         RTP timestamp                         |
// |                     sender's packet count                     |
// |                      sender's octet count                     |
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
// Writes kSenderReportSize bytes.
void writeSenderReport(uint8_t* out, const SenderReport& report);

// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
// |V=2|P| FMT=4   |    PT=205     |          length = 4           |
// |                  SSRC of packet sender                        |
// |                  SSRC of media source                         |
// |                  SSRC (FCI)                                   |
// | MxTBR Exp |  MxTBR Mantissa                 |Measured Overhead|
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
// Writes kTmmbnSize bytes: `ssrc` in all three SSRC words and the MxTBR word
// copied from bytes 16-19 of `tmmbr` (at least kTmmbrMinSize bytes).
void writeTmmbn(uint8_t* out, uint32_t ssrc, const uint8_t* tmmbr);

struct RtcpHeader {
  uint8_t count;  // RC, SC or FMT: the low five bits of the first byte
  uint8_t type;
  uint32_t size;  // whole packet in bytes: (length field + 1) * 4
};

// Reads the 4-byte common header; false when fewer than 4 bytes remain.
bool readRtcpHeader(const uint8_t* data, size_t remaining, RtcpHeader& header);

enum class RtcpCompoundStatus {
  kValid,
  kBadFirstPacket,  // not version 2, padded, or neither SR nor RR
  kBadWalk,         // a later packet not version 2, or the lengths overrun the compound
};

// RFC 3550 appendix A.2 checks on a received compound. The lengths are walked
// up to `length` rounded down to a multiple of 4; a trailing 1-3 bytes are not
// part of the walk.
RtcpCompoundStatus validateRtcpCompound(const uint8_t* data, size_t length);
