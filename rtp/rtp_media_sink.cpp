#include "rtp/rtp_media_sink.h"

#include <cerrno>
#include <system_error>

namespace {
void throwOnDeadlock(int rc, const char* call) {
  if (rc == EDEADLK) throw std::system_error(rc, std::generic_category(), call);
}

class ReadLock {
 public:
  explicit ReadLock(pthread_rwlock_t& lock) : lock_(lock) {
    int rc;
    while ((rc = pthread_rwlock_rdlock(&lock_)) == EAGAIN) {
    }
    throwOnDeadlock(rc, "pthread_rwlock_rdlock");
  }
  ~ReadLock() { pthread_rwlock_unlock(&lock_); }
  ReadLock(const ReadLock&) = delete;
  ReadLock& operator=(const ReadLock&) = delete;

 private:
  pthread_rwlock_t& lock_;
};

class WriteLock {
 public:
  explicit WriteLock(pthread_rwlock_t& lock) : lock_(lock) {
    throwOnDeadlock(pthread_rwlock_wrlock(&lock_), "pthread_rwlock_wrlock");
  }
  ~WriteLock() { pthread_rwlock_unlock(&lock_); }
  WriteLock(const WriteLock&) = delete;
  WriteLock& operator=(const WriteLock&) = delete;

 private:
  pthread_rwlock_t& lock_;
};
}  // namespace

RTPMediaSink::RTPMediaSink(std::unique_ptr<RTP> videoPacketizer, std::unique_ptr<RTP> audioPacketizer)
    : audio_(std::move(audioPacketizer)), video_(std::move(videoPacketizer)) {
  setupCallbacks();
}

RTPMediaSink::RTPMediaSink(RTPMediaSink&& other) noexcept
    : audio_(std::move(other.audio_)), video_(std::move(other.video_)), sessions_(std::move(other.sessions_)) {
  other.sessions_.clear();  // a moved-from set is only "valid but unspecified"
  setupCallbacks();
}

RTPMediaSink::~RTPMediaSink() {
  for (MediaSession* session : sessions_) delete session;
  audio_.reset();  // the audio packetizer goes before the video one
  video_.reset();
  pthread_rwlock_destroy(&lock_);
}

void RTPMediaSink::setupCallbacks() {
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

int RTPMediaSink::fanOut(Sender send, unsigned char* packet, unsigned int length, unsigned long long timestampUs) {
  int result = MEDIA_OK;
  for (MediaSession* session : sessions_) result |= (session->*send)(packet, length, timestampUs);
  return result;
}

MediaSession* RTPMediaSink::addSession(MediaSession* session) {
  if (session == nullptr) return nullptr;
  WriteLock lock(lock_);
  sessions_.insert(session);
  return session;
}

void RTPMediaSink::removeSession(MediaSession* session) {
  WriteLock lock(lock_);
  if (sessions_.erase(session) != 0) delete session;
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
