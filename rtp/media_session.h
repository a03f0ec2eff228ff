// One client's media sender, owned by the channel's RTPMediaSink; implemented
// by the UDP and the interleaved TCP transports.
// Threads: sendVideo and sendAudio run on the channel's two pump threads, possibly
// at the same time, with the event loop's lock held shared.
#pragma once

#include <sys/time.h>

#include "rtp/media_status.h"
#include "rtp/packet_batch.h"

class RTSPSession;

class MediaSession {
 public:
  explicit MediaSession(RTSPSession* session) : session_(session) {}
  virtual ~MediaSession() = default;
  MediaSession(const MediaSession&) = delete;
  MediaSession& operator=(const MediaSession&) = delete;

  // Send the packets of one batch, in order, each behind the session's own copy
  // of the header; the shared packets are never written. `now` is the wall
  // clock read once for the batch (RTCP's send time); a session that reads the
  // clock after its send leaves the newer time there for the sessions after it.
  // Returns the media statuses of the packets or-ed together: MEDIA_OK when all
  // were sent or held back before the first SPS.
  virtual int sendVideo(PacketSpan packets, timeval& now) = 0;
  virtual int sendAudio(PacketSpan packets, timeval& now) = 0;

  // Interleaved transports take the "$" frames the client writes into the
  // RTSP connection (its RTCP), starting at a frame boundary. MEDIA_OK when
  // every frame was consumed; MEDIA_EMPTY_UNIT with `resume` at the first byte
  // of an incomplete last frame. Other transports receive no frames.
  virtual int readInterleaved(const unsigned char*, unsigned int, unsigned long long, int&) { return MEDIA_OK; }

  RTSPSession* rtspSession() const { return session_; }

 private:
  RTSPSession* session_;  // not owned; outlives the transport (the session stops it first)
};
