// RTCP wire format (RFC 3550, RFC 4585, RFC 5104): the sender report, receiver
// report, SDES CNAME and TMMBN that we write, and the validation, header walk
// and sender reports of compounds that clients send. Pure functions: no sockets, clocks or logging.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr unsigned kRtcpHeaderSize = 4;
constexpr unsigned kSenderReportSize = 28;
constexpr unsigned kTmmbnSize = 20;
constexpr unsigned kReportBlockSize = 24;
// A receiver report with one report block: the header, our SSRC, the block.
constexpr unsigned kReceiverReportSize = kRtcpHeaderSize + 4 + kReportBlockSize;
// Text of an SDES item: at most 255 bytes (its length is one byte).
constexpr unsigned kSdesMaxText = 255;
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

// One report block of a receiver report (RFC 3550 section 6.4.1).
struct ReportBlock {
  uint32_t ssrc;             // the source reported on
  uint8_t fractionLost;      // lost since the last report, of 256
  int32_t cumulativeLost;    // clamped to the 24-bit field: -8388608..8388607
  uint32_t highestSequence;  // extended: cycles << 16 | highest sequence number
  uint32_t jitter;           // interarrival jitter, in RTP timestamp units
  uint32_t lastSenderReport;  // LSR: the middle 32 bits of its last SR's NTP time, 0 when none
  uint32_t delaySinceLastSenderReport;  // DLSR: since that SR arrived, in 1/65536 s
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

//  0                   1                   2                   3
//  0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
// |V=2|P|  RC=1   |    PT=201     |          length = 7           |
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
// |                     SSRC of packet sender                     |
// +=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+
// |                 SSRC_1 (SSRC of first source)                 |
// | fraction lost |       cumulative number of packets lost       |
// |           extended highest sequence number received           |
// |                      interarrival jitter                      |
// |                         last SR (LSR)                         |
// |                   delay since last SR (DLSR)                  |
// +=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+
// Writes kReceiverReportSize bytes.
void writeReceiverReport(uint8_t* out, uint32_t ssrc, const ReportBlock& block);

// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
// |V=2|P|  SC=1   |    PT=202     |             length            |
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
// |                             SSRC                              |
// |   CNAME=1     |     length    | user and domain name        ...
// ...  | END=0 (one to four zero bytes, up to a 32-bit boundary)  |
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
// Size of an SDES packet of one chunk with one CNAME of `cnameLength` bytes
// (at most kSdesMaxText).
unsigned sdesCnameSize(unsigned cnameLength);
// Writes sdesCnameSize(cnameLength) bytes: `ssrc` with the CNAME
// cname[0..cnameLength) (at most kSdesMaxText bytes).
void writeSdesCname(uint8_t* out, uint32_t ssrc, const char* cname, unsigned cnameLength);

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

// The first sender report of SSRC `ssrc` in the compound data[0..length)
// (walked as validateRtcpCompound walks it, up to a packet that overruns
// it): the middle 32 bits of its NTP timestamp into `middleNtp`. False when
// there is none.
bool findSenderReport(const uint8_t* data, size_t length, uint32_t ssrc, uint32_t& middleNtp);
