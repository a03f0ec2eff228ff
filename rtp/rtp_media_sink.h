// RTPMediaSink: the meeting point of one video channel. It owns the channel's
// video and audio packetizers and the media sessions playing the channel; each
// unit the pumps push is cut into packets once, in one scratch buffer, and each
// packet goes to every session in turn (they stamp their SSRC in place, so
// never concurrently on one buffer).
//
// Threads: pushVideo / pushAudio run on the channel's two pump threads (read
// lock; both may run at once); addSession / removeSession / hasSession on the
// loop thread (control plane). Lock order: the event loop's lock is always taken
// before the sink lock. The stream manager keeps sinks by value in a vector, so a
// sink is movable; moving re-binds the packetizers' callbacks to the new address
// and must happen while no pump delivers.
#pragma once

#include <pthread.h>

#include <memory>
#include <set>

#include "rtp/media_session.h"
#include "rtp/rtp_packetizer.h"

class RTPMediaSink {
 public:
  // Either packetizer may be null.
  RTPMediaSink(std::unique_ptr<RTP> videoPacketizer, std::unique_ptr<RTP> audioPacketizer);
  RTPMediaSink(RTPMediaSink&& other) noexcept;
  ~RTPMediaSink();
  RTPMediaSink(const RTPMediaSink&) = delete;
  RTPMediaSink& operator=(const RTPMediaSink&) = delete;
  RTPMediaSink& operator=(RTPMediaSink&&) = delete;

  // Registers `session` (the sink owns it from now on); a second add of the same
  // pointer keeps one entry. Returns `session`; null is not registered.
  MediaSession* addSession(MediaSession* session);
  // Unregisters and destroys `session`; a pointer the sink does not hold is left alone.
  void removeSession(MediaSession* session);
  // No lock: the control plane asks while holding the event loop's lock
  // exclusively, so no pump delivers meanwhile.
  bool hasSession(MediaSession* session) const;

  // Packetizes one unit and fans it out. 0 with nothing packetized while no
  // session is registered (the sequence numbers stay where they are);
  // MEDIA_NO_TARGET without a packetizer; else the packetizer's result, which
  // includes any session's failure (the other sessions are still served).
  // Throws std::system_error when the lock reports EDEADLK.
  int pushVideo(const unsigned char* data, unsigned int size, unsigned long long timestampUs);
  int pushAudio(const unsigned char* data, unsigned int size, unsigned long long timestampUs);

 private:
  using Sender = int (MediaSession::*)(unsigned char*, unsigned int, unsigned long long);

  // Points both packetizers' send callbacks at this object.
  void setupCallbacks();
  int fanOut(Sender send, unsigned char* packet, unsigned int length, unsigned long long timestampUs);
  int push(RTP* packetizer, const unsigned char* data, unsigned int size, unsigned long long timestampUs);

  pthread_rwlock_t lock_ = PTHREAD_RWLOCK_INITIALIZER;
  // Written only at construction and move (no pump runs then).
  std::unique_ptr<RTP> audio_;
  std::unique_ptr<RTP> video_;
  // Owned (deleted on removal and with the sink); guarded by lock_ (hasSession: see above).
  std::set<MediaSession*> sessions_;
};
