// RTCP: one per track of each client session. Counts the RTP packets the
// session sends on the track, sends sender reports (RFC 3550) on a randomised
// timer of the event loop, validates the compounds the client sends back, and
// answers a TMMBR (RFC 5104) with a TMMBN behind the next report. Other feedback
// (NACK, PLI, FIR, ...) is only logged, one line per kind and compound at
// most and rate-limited across clients. Reports go out through the send
// callback the session installs (its RTCP UDP sink or interleaved channel).
//
// Threads: onPacketSent runs on the track's pump thread with the event loop's
// lock held shared (it sends the first report itself); sendReport (timer) and
// onReceive (socket handler) run on the loop thread with that lock held
// exclusively. The fields are therefore never touched by two threads at once
// and need no lock of their own. Destroy it on the loop thread (or while no
// runOnce is active): the destructor cancels the pending timer.
#pragma once

#include <sys/time.h>

#include <cstdint>

#include "rtp/rtcp_packet.h"
#include "rtp/rtp_packetizer.h"
#include "core/event_loop.h"

class RTCP : public RTP {
 public:
  // The counts of the reports: RTP packets and their payload bytes (the
  // packet less its 12-byte header) sent under the track's SSRC. They belong
  // to the client's track, not to one transport: RFC 3550 resets them only
  // with a new SSRC.
  struct Counts {
    uint32_t packets = 0;
    uint32_t octets = 0;
  };

  // Arms its report timers in `loop` and counts into `counts` (neither
  // owned), which must outlive it.
  RTCP(EventLoop& loop, Counts& counts);
  ~RTCP() override;

  // The RTP slots: a "frame" of an RTCP handler is an RTP packet just sent.
  MediaStatus sendFrame(const unsigned char* data, unsigned int size, unsigned long long timestampUs) override;
  uint32_t toRtpTimestamp(unsigned long long timestampUs) override;
  uint8_t payloadType() const override { return 0; }

  // Called with every RTP packet the session is about to send on the track,
  // after its SSRC is stamped. MediaStatus::Failed (nothing counted) for a
  // packet shorter than the RTP header, else MediaStatus::Ok. The first packet
  // sends a report at once (with counts 0).
  MediaStatus onPacketSent(const unsigned char* packet, unsigned int length);
  // The same for `packets` packets at once, sent at `now` (wall clock), with
  // `payloadBytes` bytes behind their headers; `header` is the last one's
  // header as sent (its timestamp and SSRC go into the reports).
  void onPacketsSent(const unsigned char* header, unsigned int packets, uint32_t payloadBytes, const timeval& now);
  // Sends SR (+ pending TMMBN) and arms the next report, also when the send
  // failed (an interleaved connection whose buffer is full at the moment
  // takes the next one). MediaStatus::Ok, or the send callback's failure status.
  MediaStatus sendReport();

  const Counts& counts() const { return counts_; }
  // One compound from the client. MediaStatus::Ok, or MediaStatus::EmptyUnit for
  // an invalid or truncated compound (packets before the truncation are still
  // handled).
  MediaStatus onReceive(const unsigned char* data, unsigned int length);

  // Identifier of the pending report timer in the event loop; 0 when none.
  uint64_t reportTimer() const { return reportTimer_; }

 private:
  // Sends the report and arms the next one `nextUs` from now.
  MediaStatus report(uint64_t nextUs);
  void queueTmmbn(const unsigned char* request);
  void noteCompoundSize(unsigned int bytes);
  uint64_t nextIntervalUs() const;

  EventLoop& loop_;
  double avgRtcpSize_ = 0;  // RFC 3550 avg_rtcp_size, bytes
  uint64_t reportTimer_ = 0;
  // Feedback for the next report: at most one TMMBN per report.
  uint8_t pendingTmmbn_[kTmmbnSize] = {};
  bool tmmbnPending_ = false;
  bool started_ = false;
  timeval lastSendTime_{};  // wall clock: the SR pairs it with lastTimestamp_
  uint32_t lastTimestamp_ = 0;
  uint32_t lastSsrc_ = 0;
  Counts& counts_;
};
