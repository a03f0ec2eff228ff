// RTPMediaSink: the meeting point of one video channel. It owns the channel's
// video and audio packetizers and the media sessions playing the channel; each
// unit the pumps push is cut into packets once, into the track's batch, and the
// batch goes to every session in turn, each sending it with as few system calls
// as it can. A batch leaves at the end of a unit (the pump may push a unit in
// parts: the NAL units of one broker batch) or when it is full.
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

  // Packetizes one unit and fans it out. MediaStatus::Ok with nothing
  // packetized while no session is registered (the sequence numbers stay where
  // they are, and a batch still held is dropped); MediaStatus::NoTarget without
  // a packetizer; else the packetizer's result, with MediaStatus::Failed for
  // any session's failure (the other sessions are still served). With `endOfUnit` false the packets wait in the
  // batch for the rest of the unit; its failures are reported by the push that
  // sends them, and they may read `data` in place until then: the caller keeps
  // the unit's bytes as they are until the push that ends it, or until
  // dropVideoUnit. Throws std::system_error when the lock fails
  // (RwLock::lockShared), and passes on what a session throws, with the
  // unit's packets dropped.
  MediaStatus pushVideo(const unsigned char* data, unsigned int size, unsigned long long timestampUs,
                        bool endOfUnit = true);
  // Drops the video packets still waiting for the rest of their unit (a unit
  // that will not be ended). The video pump's thread only.
  void dropVideoUnit() { video_.batch.clear(); }
  MediaStatus pushAudio(const unsigned char* data, unsigned int size, unsigned long long timestampUs);

 private:
  using Sender = MediaStatus (MediaSession::*)(PacketSpan, timeval&);
  // One track: its packetizer writes into the batch, which goes out through `send`.
  struct Track {
    Track(std::unique_ptr<RTP> cutter, unsigned int capacity, Sender sender)
        : packetizer(std::move(cutter)),
          batch(capacity, packetizer ? packetizer->batchSlotSize() : kMaxRtpPacketSize),
          send(sender) {}
    std::unique_ptr<RTP> packetizer;
    PacketBatch batch;  // the track's pump only
    Sender send;
  };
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

  // Hands the batch to every session and empties it; the statuses or-ed.
  MediaStatus fanOut(Track& track);
  MediaStatus push(Track& track, const unsigned char* data, unsigned int size, unsigned long long timestampUs,
                   bool endOfUnit);

  RwLock lock_;
  // Written only at construction.
  Track audio_;
  Track video_;
  // Guarded by lock_ (hasSession: see above). Served in address order.
  std::set<std::unique_ptr<MediaSession>, ByAddress> sessions_;
};
