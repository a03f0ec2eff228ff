// UDPSession: the media transport of a client that set up RTP over UDP. RTP
// leaves from the track's bound server RTP socket to the client's RTP port;
// each track's RTCP handler reports from the bound RTCP socket and hears the
// client's reports on it. When sending keeps failing, the client's RTSP
// connection is shut down, which ends the whole client session.
//
// Threads: sendVideo / sendAudio on the channel's two pump threads (both may
// run at once: the failure count is atomic); construction, RTCP reception,
// timer reports and destruction on the loop thread.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "rtp/media_session.h"
#include "rtp/rtcp.h"
#include "rtp/track_state.h"
#include "rtp/udp_ports.h"
#include "rtp/udp_sink.h"

// Where a track set up over UDP goes: the client's RTP and RTCP ports, and
// the two bound server sockets it is sent from and heard on.
struct UdpTrackTarget {
  uint16_t clientRtpPort = 0;
  uint16_t clientRtcpPort = 0;
  std::shared_ptr<bindedSocket> rtpSocket;
  std::shared_ptr<bindedSocket> rtcpSocket;
};

class UDPSession : public MediaSession {
 public:
  // Sends `media`'s tracks to `clientAddress`: video to `video`, audio to
  // `audio` (null when the audio track was not set up over UDP: it then has
  // no sinks and no reports). The sockets of a target without both are not
  // used. `link` ends the client's connection when sending keeps failing.
  UDPSession(ClientMedia& media, ClientLink& link, EventLoop& loop, const std::string& clientAddress,
             const UdpTrackTarget& video, const UdpTrackTarget* audio);
  ~UDPSession() override;

  MediaStatus sendVideo(PacketSpan packets, timeval& now) override;
  MediaStatus sendAudio(PacketSpan packets, timeval& now) override;

  static constexpr int kMaximumFailures = 10;

 private:
  // One sendmmsg (or segmented send) per call; every datagram counts as taken.
  unsigned int writePackets(bool video, iovec* parts, unsigned int count, MediaStatus& status, timeval& now) override;
  // Counts MediaStatus::SendFailed towards the limit; MediaStatus::Ok clears
  // the count.
  // Sinks and RTCP handler of one track set up for UDP.
  // With `srtp`, the reports go out as SRTCP and only the client's reports
  // that authenticate are taken.
  void openTrack(bool video, const UdpTrackTarget& target, std::shared_ptr<bindedSocket>* sockets,
                 std::unique_ptr<UDPSink>& rtpSink, std::unique_ptr<UDPSink>& rtcpSink, std::unique_ptr<RTCP>& rtcp);
  void countResult(MediaStatus status, bool logAtLimit);

  // The bound sockets the sinks send from, shared with the SETUP state: a later
  // SETUP replaces the state's sockets, but these stay open while the sinks
  // use them. Declared first, so they are released after the sinks.
  std::shared_ptr<bindedSocket> sockets_[4];
  std::unique_ptr<UDPSink> audioRtpSink_;
  std::unique_ptr<UDPSink> videoRtpSink_;
  std::unique_ptr<UDPSink> audioRtcpSink_;
  std::unique_ptr<UDPSink> videoRtcpSink_;
  EventLoop& loop_;
  const std::string clientAddress_;
  // Consecutive failed sends of both tracks; the two pumps update it at once.
  std::atomic<int> failures_{0};
};
