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
#include "rtsp/interleaved_frame.h"
#include "rtsp/rtsp.h"

class InterleavedRTSPSession : public MediaSession {
 public:
  // Sends `media`'s tracks into the client's connection (`link`) on the
  // channels of the SETUPs of `video` and `audio` (audio only when that was
  // set up interleaved too).
  InterleavedRTSPSession(ClientMedia& media, ClientLink& link, EventLoop& loop, const TransportSpec& video,
                         const TransportSpec& audio);
  ~InterleavedRTSPSession() override;

  MediaStatus sendVideo(PacketSpan packets, timeval& now) override;
  MediaStatus sendAudio(PacketSpan packets, timeval& now) override;
  MediaStatus readInterleaved(const unsigned char* data, unsigned int length, unsigned long long arrivalUs,
                              int& resume) override;

 private:
  // Frames `packet` on `channel` and sends it. MediaStatus::Ok when written or
  // kept for retry; MediaStatus::LinkFailed when dropped (the client restarts
  // at the next SPS).
  MediaStatus sendFramed(int channel, unsigned char* packet, unsigned int length);
  // A report of the track, protected first on an encrypted connection.
  MediaStatus sendReport(bool video, unsigned char* packet, unsigned int length);
  // A report of the client's: on an encrypted connection only one that authenticates.
  void receiveReport(bool video, const unsigned char* body, unsigned int length);
  // The "$" frame header of each packet, then one gathered write through the
  // session; a frame the write dropped is MediaStatus::LinkFailed.
  unsigned int writePackets(bool video, iovec* parts, unsigned int count, MediaStatus& status, timeval& now) override;
  unsigned int frameHeaderSize() const override { return static_cast<unsigned int>(kInterleavedHeaderSize); }

  int videoRtpChannel_;
  int audioRtpChannel_;
  int videoRtcpChannel_;
  int audioRtcpChannel_;
};
