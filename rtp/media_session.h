// One client's media sender, owned by the channel's RTPMediaSink; implemented
// by the UDP and the interleaved TCP transports.
// Threads: sendVideo and sendAudio run on the channel's two pump threads, possibly
// at the same time, with the event loop's lock held shared.
#pragma once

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

  RTSPSession* rtspSession() const { return session_; }

 private:
  RTSPSession* session_;  // not owned; outlives the transport (the session stops it first)
};
