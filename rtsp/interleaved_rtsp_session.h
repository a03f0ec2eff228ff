// InterleavedRTSPSession: the media transport of a client that set up RTP over
// its RTSP TCP connection. Each RTP and RTCP packet goes out as one frame
// (rtsp/interleaved_frame.h) through the session's send path. The 4-byte
// header is written into the headroom in front of the packet, so a frame is
// sent in one call without copying. Frames the client interleaves
// (its RTCP) come back through readInterleaved.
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

  int sendVideo(unsigned char* packet, unsigned int length, unsigned long long timestampUs) override;
  int sendAudio(unsigned char* packet, unsigned int length, unsigned long long timestampUs) override;
  int readInterleaved(const unsigned char* data, unsigned int length, unsigned long long arrivalUs,
                      int& resume) override;

 private:
  // Frames `packet` on `channel` and sends it. MEDIA_OK when written or kept
  // for retry; MEDIA_LINK_FAILED when dropped (the client restarts at the next SPS).
  int sendFramed(int channel, unsigned char* packet, unsigned int length);

  int videoRtpChannel_;
  int audioRtpChannel_;
  int videoRtcpChannel_;
  int audioRtcpChannel_;
  std::unique_ptr<RTCP> audioRtcp_;  // null when the audio track was not set up interleaved
  std::unique_ptr<RTCP> videoRtcp_;
  TrackState videoTrack_;
  TrackState audioTrack_;
};
