// One client's media, for the life of its RTSP connection: the SSRC, the
// numbering and the report counts of each of its two tracks and, for a
// client of an encrypted connection, the SRTP of each track under the keys of
// the connection. The client's transports come and go (each PLAY, or a SETUP
// that moves a playing stream, makes a new one, of whichever channel) and
// point at it, so what they number and count runs on here.
//
// ClientLink is what a transport needs of the client's control connection.
//
// Threads: built and destroyed with the connection on the loop thread. The
// tracks are used by the transports as TrackState, RTCP and SrtpSender say:
// each track's pump and the loop thread, never at once (the loop's lock).
#pragma once

#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "rtp/rtcp.h"
#include "rtp/rtp_constants.h"
#include "rtp/track_state.h"

class Backchannel;
class SrtpSender;

// The client's control connection as its transports reach it.
class ClientLink {
 public:
  virtual ~ClientLink() = default;
  // Frames written into the connection (media and RTCP interleaved in it).
  // True when written or kept whole for retry.
  virtual bool sendInterleaved(const uint8_t* data, size_t length) = 0;
  // `count` frames, frame k gathered from frames[2k] and frames[2k + 1];
  // the number written or kept for retry (a frame a partial write cut keeps
  // its tail for retry; the frames after it are dropped).
  virtual size_t sendInterleaved(const iovec* frames, size_t count) = 0;
  // A report of the client's arrived (authenticated, on an encrypted
  // connection): the client is there. `taken` when it was a valid compound.
  virtual void noteReport(bool taken) = 0;
  // Sending to the client keeps failing: the connection ends (from the loop
  // thread, which sees it closed). Any thread.
  virtual void endConnection() = 0;
  // One packet framed on `channel` of the connection (interleaved): the
  // kRtpHeadroom bytes in front of `packet` are the frame's header. True when
  // written or kept whole for retry. Loop thread.
  virtual bool sendOnChannel(uint8_t channel, uint8_t* packet, unsigned length) = 0;
};

class ClientMedia {
 public:
  struct Track {
    explicit Track(uint32_t ssrc);
    ~Track();
    TrackState state;
    RTCP::Counts reports;               // of the sender reports, under this SSRC
    std::unique_ptr<SrtpSender> srtp;  // null on a plain connection
  };

  // Takes the next two SSRCs of the process (video, then audio); the talk-back
  // track's is derived from them.
  ClientMedia();
  // With the SSRCs given (tests and benchmarks).
  ClientMedia(uint32_t videoSsrc, uint32_t audioSsrc);
  ~ClientMedia();
  ClientMedia(const ClientMedia&) = delete;
  ClientMedia& operator=(const ClientMedia&) = delete;

  Track& track(bool video) { return video ? video_ : audio_; }
  // The talk-back track: what the client sends us. Its SSRC is the one of
  // our receiver reports; its SRTP (null on a plain connection) is made when
  // first asked for, as most clients never talk.
  uint32_t talkSsrc() const { return talk_.state.ssrc(); }
  SrtpSender* talkSrtp();
  uint32_t ssrc(bool video) const { return video ? video_.state.ssrc() : audio_.state.ssrc(); }
  SrtpSender* srtp(bool video) const { return video ? video_.srtp.get() : audio_.srtp.get(); }
  // The transport of what the client says, from its PLAY of the talk-back
  // track to its end; null before and after.
  Backchannel* talk() const { return backchannel_.get(); }
  void startTalk(std::unique_ptr<Backchannel> backchannel);
  // Ends the talk (`why` goes into the speaker's log line); nothing without one.
  void endTalk(const char* why);

  // An encrypted connection: every track gets SRTP under its master key (16
  // bytes key, 14 bytes salt). Before the first transport.
  void secureWith(const uint8_t (&masterKey)[kSrtpMasterKeySize]);
  // The connection's master key; null on a plain connection.
  const uint8_t* masterKey() const { return video_.srtp ? masterKey_ : nullptr; }

  // Whether a transport has run: a later one continues the numbering and,
  // as the channel's cached key frame may be older than what the client has
  // seen, waits for the next SPS.
  bool started() const { return started_; }
  void markStarted() { started_ = true; }

 private:
  Track video_;
  Track audio_;
  Track talk_;
  std::unique_ptr<Backchannel> backchannel_;
  bool started_ = false;
  uint8_t masterKey_[kSrtpMasterKeySize] = {};
};
