#include "rtp/rtp_media_sink.h"

#include <sys/time.h>

#include <utility>

#include "rtp/rtp_constants.h"

RTPMediaSink::RTPMediaSink(std::unique_ptr<RTP> videoPacketizer, std::unique_ptr<RTP> audioPacketizer)
    : audio_(std::move(audioPacketizer), kAudioBatchPackets, &MediaSession::sendAudio),
      video_(std::move(videoPacketizer), kBatchPackets, &MediaSession::sendVideo) {
  // The lambdas hold only the sink's and the track's address and fit
  // std::function's inline storage: installing them allocates nothing.
  for (Track* track : {&audio_, &video_}) {
    if (track->packetizer == nullptr) continue;
    track->packetizer->setSendCallback(
        [this, track](unsigned char*, unsigned int length, unsigned long long) {
          track->batch.commit(length);
          return track->batch.full() ? fanOut(*track) : MediaStatus::Ok;
        },
        &track->batch);
  }
}

RTPMediaSink::~RTPMediaSink() {
  sessions_.clear();
  audio_.packetizer.reset();  // the audio packetizer goes before the video one
  video_.packetizer.reset();
}

MediaStatus RTPMediaSink::fanOut(Track& track) {
  const PacketSpan packets = track.batch.packets();
  if (packets.count == 0) return MediaStatus::Ok;
  // One clock reading for the batch; the sessions pass newer ones along.
  timeval now{};
  gettimeofday(&now, nullptr);
  // Emptied also when a session throws: the packetizer writes the next unit
  // from the batch's first slot, never past its last.
  struct Clear {
    PacketBatch& batch;
    ~Clear() { batch.clear(); }
  } clear{track.batch};
  MediaStatus result = MediaStatus::Ok;
  for (const auto& session : sessions_) result |= ((*session).*track.send)(packets, now);
  return result;
}

MediaSession* RTPMediaSink::addSession(std::unique_ptr<MediaSession> session) {
  MediaSession* const added = session.get();
  if (added == nullptr) return nullptr;
  WriteLock lock(lock_);
  if (sessions_.count(added) != 0)
    session.release();  // the same object: destroying it here would destroy the registered one
  else
    sessions_.insert(std::move(session));
  return added;
}

void RTPMediaSink::removeSession(MediaSession* session) {
  WriteLock lock(lock_);
  const auto it = sessions_.find(session);
  if (it != sessions_.end()) sessions_.erase(it);  // destroyed under the lock: no pump still uses it
}

bool RTPMediaSink::hasSession(MediaSession* session) const { return sessions_.count(session) != 0; }

MediaStatus RTPMediaSink::push(Track& track, const unsigned char* data, unsigned int size,
                               unsigned long long timestampUs, bool endOfUnit) {
  ReadLock lock(lock_);
  if (sessions_.empty()) {
    track.batch.clear();
    return MediaStatus::Ok;
  }
  if (track.packetizer == nullptr) return MediaStatus::NoTarget;
  MediaStatus result = track.packetizer->sendFrame(data, size, timestampUs);
  if (endOfUnit && !isOk(fanOut(track)) && isOk(result)) result = MediaStatus::Failed;
  return result;
}

MediaStatus RTPMediaSink::pushVideo(const unsigned char* data, unsigned int size, unsigned long long timestampUs,
                                    bool endOfUnit) {
  return push(video_, data, size, timestampUs, endOfUnit);
}

MediaStatus RTPMediaSink::pushAudio(const unsigned char* data, unsigned int size, unsigned long long timestampUs) {
  return push(audio_, data, size, timestampUs, true);
}
