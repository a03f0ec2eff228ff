// InterleavedRTSPSession: the media transport of a client that set up RTP over
// its RTSP TCP connection. Each RTP and RTCP packet goes out as one frame
// (rtsp/interleaved_frame.h) through the session's send path. An RTCP
// report's 4-byte header is written into the headroom in front of it. The RTP packets of a batch go out in one gathered write: each frame is this
// client's 16-byte copy of "$" header and RTP header, then the shared payload.
// Frames the client interleaves (its RTCP) come back through readInterleaved.
//
// Threads: sendVideo / sendAudio (and the RTCP reports they trigger) on the
// channel's pump threads under the loop's shared lock and the sink's read lock;
// construction, readInterleaved, timer reports and destruction on the loop thread.
#pragma once

#include <memory>

#include "rtp/media_session.h"
#include "rtp/rtcp.h"
#include "rtp/track_state.h"

class InterleavedRTSPSession : public MediaSession {
 public:
  // Takes the channels and SSRCs from the session's SETUP state.
  explicit InterleavedRTSPSession(RTSPSession* session);
  ~InterleavedRTSPSession() override;

  int sendVideo(PacketSpan packets, timeval& now) override;
  int sendAudio(PacketSpan packets, timeval& now) override;
  int readInterleaved(const unsigned char* data, unsigned int length, unsigned long long arrivalUs,
                      int& resume) override;

 private:
  // Frames `packet` on `channel` and sends it. MEDIA_OK when written or kept
  // for retry; MEDIA_LINK_FAILED when dropped (the client restarts at the next SPS).
  int sendFramed(int channel, unsigned char* packet, unsigned int length);
  // Frames packets[from..] on `channel` with `track`'s SSRC, counts them for
  // `rtcp` as sent at `now` and writes them, kBatchPackets per call, while
  // the video track forwards: a failed write resets it and, for video, the
  // packets after the dropped one wait for the next SPS of the batch. `now`
  // gets the time after each write. MEDIA_OK, or MEDIA_LINK_FAILED when a
  // frame was dropped.
  int sendFrom(PacketSpan packets, unsigned int from, int channel, TrackState& track, RTCP& rtcp,
               timeval& now, bool video);

  int videoRtpChannel_;
  int audioRtpChannel_;
  int videoRtcpChannel_;
  int audioRtcpChannel_;
};
