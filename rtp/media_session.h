// One client's media sender, owned by the channel's RTPMediaSink; implemented
// by the UDP and the interleaved TCP transports. A transport is a thin writer:
// what the client's tracks stand at (SSRC, numbering, report counts, SRTP)
// lives in the client's ClientMedia, which it points at.
// Threads: sendVideo and sendAudio run on the channel's two pump threads, possibly
// at the same time, with the event loop's lock held shared; the channel's last
// key frame (sendVideo) on the loop thread while it holds that lock exclusively.
#pragma once

#include <sys/time.h>
#include <sys/uio.h>

#include <cstdint>
#include <memory>

#include "rtp/client_media.h"
#include "rtp/media_status.h"
#include "rtp/rtp_constants.h"
#include "rtp/packet_batch.h"
#include "rtp/rtcp.h"
#include "rtp/track_state.h"

class SrtpSender;

class MediaSession {
 public:
  // Takes over the client's tracks: each waits for the next SPS and numbers
  // on from the client's last packet. `link` is the client's connection
  // (null where a test has none); both must outlive the transport.
  MediaSession(ClientMedia& media, ClientLink* link);
  virtual ~MediaSession() = default;
  MediaSession(const MediaSession&) = delete;
  MediaSession& operator=(const MediaSession&) = delete;

  // Send the packets of one batch, in order, each behind the session's own copy
  // of the header; the shared packets are never written. `now` is the wall
  // clock read once for the batch (RTCP's send time); a session that reads the
  // clock after its send leaves the newer time there for the sessions after it.
  // Returns the media statuses of the packets or-ed together: MediaStatus::Ok
  // when all were sent or held back before the first SPS.
  virtual MediaStatus sendVideo(PacketSpan packets, timeval& now) = 0;
  virtual MediaStatus sendAudio(PacketSpan packets, timeval& now) = 0;

  // After the channel's last key frame went out: the client waits for the
  // live stream's next SPS and numbers it, and what follows, on from the key
  // frame's last packet. Its audio goes out from now on if the key frame went
  // out whole.
  void continueAtNextSps() { videoTrack_.continueAtNextSps(); }

  // Interleaved transports take the "$" frames the client writes into the
  // RTSP connection (its RTCP), starting at a frame boundary. MediaStatus::Ok
  // when every frame was consumed; MediaStatus::EmptyUnit with `resume` at the
  // first byte of an incomplete last frame. Other transports receive no frames.
  virtual MediaStatus readInterleaved(const unsigned char*, unsigned int, unsigned long long, int&) {
    return MediaStatus::Ok;
  }

  ClientMedia& media() const { return media_; }
  ClientLink* link() const { return link_; }

 protected:
  // The one send loop of the transports: the packets of a track (the video
  // track from its next SPS on, the audio track once the video has started,
  // on the live stream or on the replayed key frame), each
  // behind this client's copy of its header, kBatchPackets per writePackets
  // call, counted for the track's reports. The first packet counted sends the
  // track's first report, which goes out ahead of it; a report the transport
  // could not write stops the video, so that only that packet is still tried.
  // The statuses or-ed; MediaStatus::NoTarget for a track without reports (not
  // set up).
  MediaStatus sendTrack(PacketSpan packets, bool video, timeval& now);
  // Writes `count` packets of a track, packet k gathered from parts[2k] (this
  // client's header copy behind frameHeaderSize() bytes the transport fills)
  // and parts[2k + 1] (the shared payload), and sets `now` to the time after.
  // Returns how many packets it took (a packet the transport sent or
  // counted as sent, also a failed datagram); fewer than `count` when a
  // write dropped one, after which the video waits for the next SPS. Its
  // statuses or-ed go into `status`. Without an override: none taken,
  // MediaStatus::NoTarget.
  virtual unsigned int writePackets(bool video, iovec* parts, unsigned int count, MediaStatus& status, timeval& now);
  // Bytes in front of each header copy for the transport's own framing, at
  // most kRtpHeadroom.
  virtual unsigned int frameHeaderSize() const { return 0; }

  // A client of an encrypted connection has SRTP on both tracks (its
  // ClientMedia's). Each packet is then protected into a buffer of the
  // sending thread (this client's header copied, the shared payload
  // encrypted from where it lies, or gathered there first when its lead bytes
  // travel with the header copy): the transport writes packet k from parts[2k]
  // alone.
  SrtpSender* srtp(bool video) const { return media_.srtp(video); }
  // A report as a client of an encrypted connection gets it: copied behind
  // kRtpHeadroom bytes of `buffer` and protected there. Its length from
  // buffer + kRtpHeadroom on, 0 when it was too long or not protected.
  static constexpr unsigned kSecuredReportBufferSize = kRtpHeadroom + kRtcpReportBufferSize + kSrtcpMaxTrailer;
  static unsigned int protectReport(SrtpSender& srtp, const unsigned char* report, unsigned int length,
                                    unsigned char (&buffer)[kSecuredReportBufferSize]);

  // This client's view of the channel's two tracks (its ClientMedia's).
  TrackState& videoTrack_;
  TrackState& audioTrack_;
  // Each track's reports, counted into the client's tracks; made by the
  // transport, null for a track it does not send.
  std::unique_ptr<RTCP> videoRtcp_;
  std::unique_ptr<RTCP> audioRtcp_;

 private:
  // Protects packets 0..count-1 of `parts` into the thread's buffer and points
  // parts[2k] at packet k whole; the number protected (fewer when one failed).
  static unsigned int protect(SrtpSender& srtp, iovec* parts, unsigned int count, unsigned int prefix);

  ClientMedia& media_;
  ClientLink* link_;
};
