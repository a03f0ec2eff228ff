// Host implementation of the media broker's audio-out publisher
// (platform/media_broker.h): the loudspeaker's stream is one more producer of
// device/media_broker_producer.h, whose lock on the segment also keeps a
// publisher of another process out.
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>

#include "device/device_constants.h"
#include "device/media_broker_producer.h"
#include "platform/media_broker.h"

namespace {

struct Publisher {
  TAudioOutPublisher record{};
  std::unique_ptr<MediaBrokerProducer> producer;
};

// The process's one publisher. The mutex is held for a whole push, so a
// Remove on another thread never unmaps the segment under a copy into it; a
// push is one 640-byte copy and a wake-up, never a wait on the audio service.
struct PublisherSlot {
  std::mutex mutex;
  std::unique_ptr<Publisher> publisher;  // guarded by mutex
  uint32_t generation = 0;               // guarded by mutex
};

PublisherSlot& slot() {
  static PublisherSlot s;
  return s;
}

}  // namespace

TAudioOutPublisher* AddAudioOutPublisher(const char* name, const int32_t* sampleRate, int mode) {
  if (name == nullptr || sampleRate == nullptr || *sampleRate != kMediaBrokerAudioRate || mode != kMediaBrokerLive)
    return nullptr;
  PublisherSlot& s = slot();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (s.publisher != nullptr) return nullptr;
  auto p = std::make_unique<Publisher>();
  try {
    p->producer = MediaBrokerProducer::openAudioOut();
  } catch (const std::exception&) {
    return nullptr;  // another process publishes, or shared memory refused us
  }
  std::strncpy(p->record.name, name, sizeof p->record.name - 1);
  p->record.sampleRate = *sampleRate;
  p->record.mode = mode;
  if (++s.generation == 0) s.generation = 1;
  p->record.handle = s.generation;
  s.publisher = std::move(p);
  return &s.publisher->record;
}

// Found by address, never by reading the record: a removed one is freed memory.
int PushAudioOutFrame(TAudioOutPublisher* publisher, const uint8_t* samples, uint32_t size, uint64_t timestampUs) {
  PublisherSlot& s = slot();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (publisher == nullptr || s.publisher == nullptr || &s.publisher->record != publisher) return -1;
  if (samples == nullptr || size != kAudioOutFrameBytes) return -1;
  return s.publisher->producer->publishAudio(samples, size, timestampUs);
}

int RemoveAudioOutPublisher(TAudioOutPublisher* publisher) {
  PublisherSlot& s = slot();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (publisher == nullptr || s.publisher == nullptr || &s.publisher->record != publisher) return -1;
  // Under the lock: the segment's lock is let go before a new Add can look for it.
  s.publisher.reset();
  return 0;
}
