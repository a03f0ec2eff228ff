// RTPMediaSink: the meeting point of one video channel. It owns the channel's
// video and audio packetizers and the media sessions playing the channel; each
// unit the pumps push is cut into packets once, in one scratch buffer, and each
// packet goes to every session in turn (they stamp their SSRC in place, so
// never concurrently on one buffer).
//
// Threads: pushVideo / pushAudio run on the channel's two pump threads (read
// lock; both may run at once); addSession / removeSession / hasSession on the
// loop thread (control plane). Lock order: the event loop's lock is always taken
// before the sink lock. The packetizers' callbacks hold the sink's address, so
// a sink never moves: the stream manager holds its sinks by pointer.
#pragma once

#include <functional>
#include <memory>
#include <set>

#include "core/rw_lock.h"
#include "rtp/media_session.h"
#include "rtp/rtp_packetizer.h"

class RTPMediaSink {
 public:
  // Either packetizer may be null.
  RTPMediaSink(std::unique_ptr<RTP> videoPacketizer, std::unique_ptr<RTP> audioPacketizer);
  ~RTPMediaSink();
  RTPMediaSink(const RTPMediaSink&) = delete;
  RTPMediaSink& operator=(const RTPMediaSink&) = delete;

  // Registers `session`; the sink owns it from now on. Returns the session,
  // which stays valid until removeSession or the sink's end; null (nothing
  // registered) for a null session. A session the sink already owns keeps its
  // one entry (the second owner is released, not destroyed).
  MediaSession* addSession(std::unique_ptr<MediaSession> session);
  // Unregisters and destroys `session`; a pointer the sink does not hold is left alone.
  void removeSession(MediaSession* session);
  // No lock: the control plane asks while holding the event loop's lock
  // exclusively, so no pump delivers meanwhile.
  bool hasSession(MediaSession* session) const;

  // Packetizes one unit and fans it out. 0 with nothing packetized while no
  // session is registered (the sequence numbers stay where they are);
  // MEDIA_NO_TARGET without a packetizer; else the packetizer's result, which
  // includes any session's failure (the other sessions are still served).
  // Throws std::system_error when the lock fails (RwLock::lockShared).
  int pushVideo(const unsigned char* data, unsigned int size, unsigned long long timestampUs);
  int pushAudio(const unsigned char* data, unsigned int size, unsigned long long timestampUs);

 private:
  using Sender = int (MediaSession::*)(unsigned char*, unsigned int, unsigned long long);
  // Orders the owners by address and finds them by plain pointer.
  struct ByAddress {
    using is_transparent = void;
    static const MediaSession* address(const std::unique_ptr<MediaSession>& session) { return session.get(); }
    static const MediaSession* address(const MediaSession* session) { return session; }
    template <typename A, typename B>
    bool operator()(const A& a, const B& b) const {
      return std::less<const MediaSession*>()(address(a), address(b));
    }
  };

  int fanOut(Sender send, unsigned char* packet, unsigned int length, unsigned long long timestampUs);
  int push(RTP* packetizer, const unsigned char* data, unsigned int size, unsigned long long timestampUs);

  RwLock lock_;
  // Written only at construction.
  std::unique_ptr<RTP> audio_;
  std::unique_ptr<RTP> video_;
  // Guarded by lock_ (hasSession: see above). Served in address order.
  std::set<std::unique_ptr<MediaSession>, ByAddress> sessions_;
};
