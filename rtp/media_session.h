// One client's media sender, owned by the channel's RTPMediaSink; implemented
// by the UDP and the interleaved TCP transports.
// Threads: sendVideo and sendAudio run on the channel's two pump threads, possibly
// at the same time, with the event loop's lock held shared.
#pragma once

#include "rtp/media_status.h"

class RTSPSession;

class MediaSession {
 public:
  explicit MediaSession(RTSPSession* session) : session_(session) {}
  virtual ~MediaSession() = default;
  MediaSession(const MediaSession&) = delete;
  MediaSession& operator=(const MediaSession&) = delete;

  // Send one RTP packet of the shared scratch buffer. The packet may be written
  // in place (SSRC, and the 4 bytes of headroom in front of it). Returns a media
  // status: MEDIA_OK when sent or held back before the first SPS.
  virtual int sendVideo(unsigned char* packet, unsigned int length, unsigned long long timestampUs) = 0;
  virtual int sendAudio(unsigned char* packet, unsigned int length, unsigned long long timestampUs) = 0;

  // Interleaved transports take the "$" frames the client writes into the
  // RTSP connection (its RTCP), starting at a frame boundary. MEDIA_OK when
  // every frame was consumed; MEDIA_EMPTY_UNIT with `resume` at the first byte
  // of an incomplete last frame. Other transports receive no frames.
  virtual int readInterleaved(const unsigned char*, unsigned int, unsigned long long, int&) { return MEDIA_OK; }

  RTSPSession* rtspSession() const { return session_; }

 private:
  RTSPSession* session_;  // not owned; outlives the transport (the session stops it first)
};
