// RTCP compounds from a client: onReceive must never read past the datagram,
// must accept only what the validation accepts, and whatever it queued must
// leave the next report a valid compound of our own (SR, or SR + TMMBN echoing
// the first usable TMMBR).
#include <syslog.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "rtp/rtcp.h"

namespace {
std::vector<uint8_t> lastReport;

// The MxTBR word of the first TMMBR long enough to carry one, as onReceive walks.
bool firstTmmbrWord(const uint8_t* data, size_t size, uint8_t word[4]) {
  size_t position = 0;
  RtcpHeader header{};
  while (readRtcpHeader(data + position, size - position, header) && header.size <= size - position) {
    if (header.type == kRtcpTransportFeedback && header.count == kRtpfbTmmbr && header.size >= kTmmbrMinSize) {
      memcpy(word, data + position + 16, 4);
      return true;
    }
    position += header.size;
  }
  return false;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool quiet = (setlogmask(LOG_MASK(LOG_EMERG)), true);
  (void)quiet;
  if (size > 65535) return 0;  // larger than any datagram or interleaved frame

  EventLoop loop;
  RTCP::Counts counts;
  RTCP rtcp(loop, counts);
  rtcp.setSendCallback([](unsigned char* packet, unsigned int length, unsigned long long) {
    lastReport.assign(packet, packet + length);
    return MediaStatus::Ok;
  });
  const uint8_t rtp[16] = {0x80, 0x60, 0x00, 0x01, 0x00, 0x00, 0x10, 0x00, 0x12, 0x34, 0x56, 0x78};
  rtcp.onPacketSent(rtp, sizeof rtp);

  const MediaStatus status = rtcp.onReceive(data, static_cast<unsigned>(size));
  const bool valid = validateRtcpCompound(data, size) == RtcpCompoundStatus::kValid;
  if (!isOk(status) && status != MediaStatus::EmptyUnit) abort();
  if (isOk(status) && !valid) abort();

  if (!isOk(rtcp.sendReport())) abort();
  if (validateRtcpCompound(lastReport.data(), lastReport.size()) != RtcpCompoundStatus::kValid) abort();
  uint8_t word[4];
  const bool answered = valid && firstTmmbrWord(data, size, word);
  if (lastReport.size() != (answered ? kSenderReportSize + kTmmbnSize : kSenderReportSize)) abort();
  if (answered && (lastReport[28] != 0x84 || lastReport[29] != kRtcpTransportFeedback ||
                   memcmp(lastReport.data() + 44, word, 4) != 0))
    abort();
  return 0;
}
