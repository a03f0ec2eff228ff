/*
 * Carries one client's talk-back. The constructor registers the UDP sockets and the report timer,
 * and the destructor withdraws them. Datagrams pass a source check in readSocket, and interleaved
 * frames arrive through onFrame; both then reach onPacket, which hands them to the TalkReceiver.
 * Taken packets start the play timer and the silence watch that releases the speaker. stopped_,
 * set by stop, makes every later packet and report a no-op.
 */
#include "rtp/backchannel.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <syslog.h>

#include <utility>

#include "rtp/client_media.h"
#include "rtp/loudspeaker.h"
#include "rtp/rtp_constants.h"
#include "rtp/srtp_sender.h"
#include "core/event_loop.h"
#include "core/log_limit.h"
#include "core/monotonic_clock.h"

namespace {
// Any result not listed here, such as Taken or TooFast, logs as "dropped".
const char* dropReason(TalkPacket result) {
  switch (result) {
    case TalkPacket::Malformed:
      return "malformed";
    case TalkPacket::Oversize:
      return "oversize";
    case TalkPacket::WrongSsrc:
      return "another source";
    case TalkPacket::WrongPayloadType:
      return "wrong payload type";
    case TalkPacket::NotAuthentic:
      return "not authentic";
    case TalkPacket::Duplicate:
      return "duplicate";
    case TalkPacket::Late:
      return "late";
    default:
      return "dropped";
  }
}

// Clamps to zero once the due time has passed, so an overdue frame plays at once instead of the
// unsigned subtraction wrapping to a huge delay.
uint64_t delayUntil(uint64_t dueUs, uint64_t nowUs) { return dueUs > nowUs ? dueUs - nowUs : 0; }
}  // namespace

Backchannel::Backchannel(EventLoop& loop, Loudspeaker& speaker, ClientLink& link, uint32_t ssrc, SrtpSender* srtp,
                         const std::string& clientAddress, const TalkTarget& target, std::string who)
    : loop_(loop),
      speaker_(speaker),
      link_(link),
      srtp_(srtp),
      target_(target),
      receiver_(ssrc, srtp),
      who_(std::move(who)),
      plainInside_(srtp != nullptr && target.interleaved) {
  inet_pton(AF_INET, clientAddress.c_str(), &client_);
  // Registers only in the UDP form and only with both sockets present; the destructor repeats this
  // exact test, so it removes just what was added here.
  if (!target_.interleaved && target_.rtpSocket && target_.rtcpSocket) {
    loop_.addSocket(target_.rtpSocket->fd.get(), [this] { readSocket(0); }, [] {});
    loop_.addSocket(target_.rtcpSocket->fd.get(), [this] { readSocket(1); }, [] {});
  }
  reportTimer_ = loop_.addTimer(kTalkReportIntervalUs, [this] { sendReport(); });
}

Backchannel::~Backchannel() {
  // Cancels the play and release timers and frees the speaker; the report timer and sockets
  // follow, so every callback capturing this is withdrawn.
  stop("ended");
  loop_.cancelTimer(reportTimer_);
  if (!target_.interleaved && target_.rtpSocket && target_.rtcpSocket) {
    loop_.removeSocket(target_.rtpSocket->fd.get());
    loop_.removeSocket(target_.rtcpSocket->fd.get());
  }
}

void Backchannel::start() {
  // If another talker holds the speaker, no release timer is armed; onPacket retries the take on
  // each packet.
  if (!speaker_.take(this, who_)) return;
  heardUs_ = monotonicUs();
  releaseWhenSilent();
}

void Backchannel::stop(const char* why) {
  stopped_ = true;
  loop_.cancelTimer(playTimer_);
  loop_.cancelTimer(releaseTimer_);
  speaker_.release(this, why);
}

bool Backchannel::ownsChannel(uint8_t channel) const {
  return target_.interleaved && (channel == target_.rtpChannel || channel == target_.rtcpChannel);
}

void Backchannel::onFrame(uint8_t channel, uint8_t* data, unsigned length) {
  // Only frames on channels that ownsChannel accepted come here, so any channel other than the RTP
  // one is the RTCP one.
  if (channel == target_.rtpChannel)
    onPacket(data, length);
  else
    onReport(data, length);
}

void Backchannel::readSocket(int k) {
  const int fd = (k == 0 ? target_.rtpSocket : target_.rtcpSocket)->fd.get();
  // At most kTalkDatagramsPerRead datagrams per wakeup; a negative recvfrom result ends the batch
  // early.
  for (unsigned n = 0; n < kTalkDatagramsPerRead; ++n) {
    // One byte more than a packet may have: a longer one shows as oversize.
    uint8_t datagram[kTalkMaxPacketSize + 1];
    sockaddr_in source{};
    socklen_t sourceLength = sizeof source;
    const ssize_t received =
        recvfrom(fd, datagram, sizeof datagram, 0, reinterpret_cast<sockaddr*>(&source), &sourceLength);
    if (received < 0) return;
    // Only the client's address, and once a port of it was heard, only that
    // port: anything else is not the client talking.
    if (sourceLength != sizeof source || source.sin_family != AF_INET ||
        source.sin_addr.s_addr != client_.s_addr || (lockedPorts_[k] != 0 && source.sin_port != lockedPorts_[k])) {
      static LogSite stranger;
      logRemote(stranger, LOG_WARNING, "[W] Talk-back of %s: datagram from another address dropped", who_.c_str());
      continue;
    }
    // The first accepted datagram fixes the port, in network order; sendReport falls back to
    // lockedPorts_[1] when no client RTCP port was given.
    if (lockedPorts_[k] == 0) lockedPorts_[k] = source.sin_port;
    if (k == 0)
      onPacket(datagram, static_cast<unsigned>(received));
    else
      onReport(datagram, static_cast<unsigned>(received));
  }
}

void Backchannel::onPacket(uint8_t* data, unsigned length) {
  if (stopped_) return;
  // A talker that lost the speaker to silence takes it again when it is free;
  // while another holds it, its packets go nowhere.
  if (!speaker_.take(this, who_)) return;
  const uint64_t now = monotonicUs();
  TalkPacket result = receiver_.receive(data, length, now);
  // Some clients send the backchannel's RTP unencrypted also on an encrypted
  // connection. Inside its TLS that is as safe, and their first packet tells:
  // a refused packet is left as it came.
  if (plainInside_ && result == TalkPacket::NotAuthentic && receiver_.stats().taken == 0) {
    receiver_.takePlainRtp();
    plainInside_ = false;
    result = receiver_.receive(data, length, now);
  }
  if (result == TalkPacket::Taken) plainInside_ = false;
  if (result == TalkPacket::TooFast) {
    static LogSite cut;
    logRemote(cut, LOG_WARNING, "[W] Talk-back of %s: sends too fast, cut", who_.c_str());
    // stop sets stopped_, so every later packet and report of this talker is ignored.
    stop("sent too fast");
    return;
  }
  if (result != TalkPacket::Taken) {
    noteDrop(result);
    return;
  }
  heardUs_ = now;
  // A zero timer id means none is armed, so the first packet after a pause restarts playback and
  // the silence watch.
  if (playTimer_ == 0) playDue();
  if (releaseTimer_ == 0) releaseWhenSilent();
}

void Backchannel::releaseWhenSilent() {
  // With a release interval of 2 s and a last packet at 5.0 s, a check at 6.5 s arms a 0.5 s
  // timer. If another packet arrived at 6.0 s, that timer's re-check finds 8.0 s as the limit and
  // re-arms for 1.0 s.
  const uint64_t silentUntil = heardUs_ + kTalkSilenceReleaseUs;
  const uint64_t now = monotonicUs();
  if (now >= silentUntil) {
    speaker_.release(this, "silent");
    return;
  }
  releaseTimer_ = loop_.addTimer(silentUntil - now, [this] {
    // Zeroed before the re-check, so that after a release onPacket sees no timer and arms a new
    // one.
    releaseTimer_ = 0;
    releaseWhenSilent();
  });
}

void Backchannel::noteDrop(TalkPacket result) {
  // Reordering and loss are the network's: counted, not logged.
  if (result == TalkPacket::Duplicate || result == TalkPacket::Late) return;
  static LogSite dropped;
  logRemote(dropped, LOG_WARNING, "[W] Talk-back of %s: %s packet dropped", who_.c_str(), dropReason(result));
}

void Backchannel::onReport(uint8_t* data, unsigned length) {
  if (stopped_) return;
  if (receiver_.receiveReport(data, length, monotonicUs())) link_.noteReport(true);
}

void Backchannel::playDue() {
  playTimer_ = 0;
  const uint64_t now = monotonicUs();
  // play hands each due frame to playFrame and returns when the next one is due, or 0 when none is
  // queued; no timer is re-armed after stop.
  const uint64_t next = receiver_.play(now, *this);
  if (next != 0 && !stopped_) playTimer_ = loop_.addTimer(delayUntil(next, now), [this] { playDue(); });
}

void Backchannel::playFrame(const int16_t* samples) { speaker_.play(this, samples); }

void Backchannel::sendReport() {
  // Re-armed before any work, so the early returns below still keep reports coming.
  reportTimer_ = loop_.addTimer(kTalkReportIntervalUs, [this] { sendReport(); });
  // The kRtpHeadroom bytes in front of report hold the interleaved frame header for sendOnChannel,
  // and the trailer room lets protectRtcp lengthen the packet.
  uint8_t buffer[kRtpHeadroom + kRtcpReportBufferSize + kSrtcpMaxTrailer];
  uint8_t* report = buffer + kRtpHeadroom;
  unsigned length = receiver_.writeReport(report, kRtcpReportBufferSize, monotonicUs());
  if (length == 0) return;
  if (srtp_ != nullptr) length = srtp_->protectRtcp(report, length, kRtcpReportBufferSize + kSrtcpMaxTrailer);
  if (length == 0) return;
  if (target_.interleaved) {
    link_.sendOnChannel(target_.rtcpChannel, report, length);
    return;
  }
  sockaddr_in destination{};
  destination.sin_family = AF_INET;
  destination.sin_addr = client_;
  // A configured client RTCP port wins over the one seen; with neither known, the report is
  // skipped.
  destination.sin_port = target_.clientRtcpPort != 0 ? htons(target_.clientRtcpPort) : lockedPorts_[1];
  if (destination.sin_port == 0) return;
  sendto(target_.rtcpSocket->fd.get(), report, length, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&destination),
         sizeof destination);
}
