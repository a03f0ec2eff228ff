#include "rtp/rtp_media_sink.h"

#include <utility>

RTPMediaSink::RTPMediaSink(std::unique_ptr<RTP> videoPacketizer, std::unique_ptr<RTP> audioPacketizer)
    : audio_(std::move(audioPacketizer)), video_(std::move(videoPacketizer)) {
  // The lambdas hold only the sink's address and fit std::function's inline
  // storage: installing them allocates nothing.
  if (audio_ != nullptr)
    audio_->setSendCallback([this](unsigned char* packet, unsigned int length, unsigned long long timestampUs) {
      return fanOut(&MediaSession::sendAudio, packet, length, timestampUs);
    });
  if (video_ != nullptr)
    video_->setSendCallback([this](unsigned char* packet, unsigned int length, unsigned long long timestampUs) {
      return fanOut(&MediaSession::sendVideo, packet, length, timestampUs);
    });
}

RTPMediaSink::~RTPMediaSink() {
  sessions_.clear();
  audio_.reset();  // the audio packetizer goes before the video one
  video_.reset();
}

int RTPMediaSink::fanOut(Sender send, unsigned char* packet, unsigned int length, unsigned long long timestampUs) {
  int result = MEDIA_OK;
  for (const auto& session : sessions_) result |= ((*session).*send)(packet, length, timestampUs);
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

int RTPMediaSink::push(RTP* packetizer, const unsigned char* data, unsigned int size,
                       unsigned long long timestampUs) {
  ReadLock lock(lock_);
  if (sessions_.empty()) return MEDIA_OK;
  if (packetizer == nullptr) return MEDIA_NO_TARGET;
  return packetizer->sendFrame(data, size, timestampUs);
}

int RTPMediaSink::pushVideo(const unsigned char* data, unsigned int size, unsigned long long timestampUs) {
  return push(video_.get(), data, size, timestampUs);
}

int RTPMediaSink::pushAudio(const unsigned char* data, unsigned int size, unsigned long long timestampUs) {
  return push(audio_.get(), data, size, timestampUs);
}
