#include "rtp/rtcp.h"

#include <syslog.h>

#include <cstdlib>
#include <cstring>

#include "common/byte_order.h"
#include "rtp/rtp_constants.h"
#include "rtp/rtp_header.h"
#include "core/log_limit.h"

namespace {
// Every client of every track shares these: a client that sends garbage or
// floods feedback fills no more of the log than one that sends it once.
LogSite gInvalidFirstSite;
LogSite gInvalidWalkSite;
LogSite gRtpfbSite;
LogSite gPsfbSite;
LogSite gUnknownTypeSite;
}  // namespace

RTCP::RTCP(EventLoop& loop, Counts& counts) : RTP(0), loop_(loop), counts_(counts) {}

RTCP::~RTCP() {
  if (reportTimer_ != 0) loop_.cancelTimer(reportTimer_);
}

MediaStatus RTCP::sendFrame(const unsigned char* data, unsigned int size, unsigned long long) {
  return onPacketSent(data, size);
}

uint32_t RTCP::toRtpTimestamp(unsigned long long) { return 0; }

MediaStatus RTCP::onPacketSent(const unsigned char* packet, unsigned int length) {
  if (length < kRtpHeaderSize) return MediaStatus::Failed;
  timeval now{};
  gettimeofday(&now, nullptr);
  onPacketsSent(packet, 1, length - kRtpHeaderSize, now);
  return MediaStatus::Ok;
}

void RTCP::onPacketsSent(const unsigned char* header, unsigned int packets, uint32_t payloadBytes,
                         const timeval& now) {
  lastTimestamp_ = readBe32(header + kRtpTimestampOffset);
  lastSsrc_ = readBe32(header + kRtpSsrcOffset);
  lastSendTime_ = now;
  if (!started_) {
    // The first report goes out ahead of the first packet, with the counts
    // carried over. It runs on a pump: the next is due after the fixed
    // initial interval, not a randomised one (drand48 is the loop thread's).
    started_ = true;
    report(kRtcpInitialIntervalUs);
  }
  counts_.packets += packets;
  counts_.octets += payloadBytes;
}

void RTCP::noteCompoundSize(unsigned int bytes) { avgRtcpSize_ = avgRtcpSize_ * 15.0 / 16.0 + bytes / 16.0; }

uint64_t RTCP::nextIntervalUs() const {
  if (counts_.packets == 0) return kRtcpInitialIntervalUs;
  // The "bandwidth" is the average payload per packet; with the usual packet
  // sizes t stays at the 5 s minimum. Payload-free packets would divide by zero.
  const double payloadPerPacket = static_cast<double>(counts_.octets) / counts_.packets;
  double t = kRtcpMaxIntervalS;
  if (payloadPerPacket > 0) t = avgRtcpSize_ / (kRtcpBandwidthFraction * payloadPerPacket);
  if (t < kRtcpMinIntervalS) t = kRtcpMinIntervalS;
  if (t > kRtcpMaxIntervalS) t = kRtcpMaxIntervalS;
  // Randomised over [0.5, 1.5) t, compensated (RFC 3550 section 6.3.1).
  // drand48 keeps global state; it is only reached on the loop thread (the
  // first report, sent from a pump, arms the initial interval instead).
  return static_cast<uint64_t>((drand48() + 0.5) * t / kRtcpCompensation * 1e6);
}

MediaStatus RTCP::sendReport() { return report(nextIntervalUs()); }

MediaStatus RTCP::report(uint64_t nextUs) {
  if (reportTimer_ != 0) loop_.cancelTimer(reportTimer_);

  unsigned char buffer[kRtcpReportBufferSize];
  unsigned char* compound = buffer + kRtpHeadroom;  // headroom for the interleaved header
  const SenderReport report{lastSsrc_,
                            ntpSeconds(static_cast<uint64_t>(lastSendTime_.tv_sec)),
                            ntpFraction(static_cast<uint32_t>(lastSendTime_.tv_usec)),
                            lastTimestamp_,
                            counts_.packets,
                            counts_.octets};
  writeSenderReport(compound, report);
  unsigned int length = kSenderReportSize;
  if (tmmbnPending_) {
    memcpy(compound + length, pendingTmmbn_, kTmmbnSize);
    length += kTmmbnSize;
    tmmbnPending_ = false;
  }
  noteCompoundSize(length);

  const MediaStatus status = sendPacket(compound, length, 0);
  reportTimer_ = loop_.addTimer(nextUs, [this] {
    reportTimer_ = 0;  // fired: nothing left to cancel
    sendReport();
  });
  return status;
}

void RTCP::queueTmmbn(const unsigned char* request) {
  if (tmmbnPending_) return;  // one answer per report
  writeTmmbn(pendingTmmbn_, lastSsrc_, request);
  tmmbnPending_ = true;
}

MediaStatus RTCP::onReceive(const unsigned char* data, unsigned int length) {
  switch (validateRtcpCompound(data, length)) {
    case RtcpCompoundStatus::kValid:
      break;
    case RtcpCompoundStatus::kBadFirstPacket:
      logRemote(gInvalidFirstSite, LOG_ERR, "[E] packet is invalid!");
      return MediaStatus::EmptyUnit;
    case RtcpCompoundStatus::kBadWalk:
      logRemote(gInvalidWalkSite, LOG_ERR, "[E] packet is invalid 2!");
      return MediaStatus::EmptyUnit;
  }

  // A 2 KB compound holds up to 512 packets of 4 bytes: each kind of line is
  // written once per compound at most.
  bool rtpfbLogged = false;
  bool psfbLogged = false;
  bool unknownLogged = false;
  unsigned int position = 0;
  while (position < length) {
    RtcpHeader header{};
    // A trailing 1-3 bytes after the last whole packet are a truncated packet.
    if (!readRtcpHeader(data + position, length - position, header) || header.size > length - position)
      return MediaStatus::EmptyUnit;
    noteCompoundSize(header.size);
    switch (header.type) {
      case kRtcpReceiverReport:
      case kRtcpSourceDescription:
      case kRtcpBye:  // does not end the session: the RTSP connection does
      case kRtcpApp:
        break;
      case kRtcpTransportFeedback:
        if (header.count == kRtpfbTmmbr && header.size >= kTmmbrMinSize) {
          queueTmmbn(data + position);
        } else if (!rtpfbLogged) {
          rtpfbLogged = true;
          logRemote(gRtpfbSite, LOG_INFO, "[I] RTPFB received! len = %u FMT = %i", header.size, header.count);
        }
        break;
      case kRtcpPayloadFeedback:
        if (!psfbLogged) {
          psfbLogged = true;
          logRemote(gPsfbSite, LOG_INFO, "[I] PSFB received! len = %u FMT = %i", header.size, header.count);
        }
        break;
      default:
        if (!unknownLogged) {
          unknownLogged = true;
          logRemote(gUnknownTypeSite, LOG_ERR, "[E] Can't route unknown PT = %i", header.type);
        }
        break;
    }
    position += header.size;
  }
  return MediaStatus::Ok;
}
