// Host implementation of the media broker's subscriber side (platform/media_broker.h)
// on the shared-memory streams of device/media_broker_segment.h, and of the
// audio service's reader of the loudspeaker stream (device/audio_out_reader.h).
#include "platform/media_broker.h"

#include <poll.h>
#include <sys/inotify.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/byte_order.h"
#include "common/unique_fd.h"
#include "core/monotonic_clock.h"
#include "device/audio_out_reader.h"
#include "device/device_constants.h"
#include "device/media_broker_segment.h"

namespace {

void sleepUs(long us) {
  struct timespec ts {};
  ts.tv_nsec = us * 1000;
  nanosleep(&ts, nullptr);
}

// Where shm_open keeps its objects (Linux).
constexpr char kShmDirectory[] = "/dev/shm";

// Sequence numbers wrap; a is after b when the signed distance is positive.
int32_t distance(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b); }

// Everything the broker keeps for one subscription. Touched only by the
// subscription's own thread once added (see the header's threading rule).
struct Subscription {
  StreamKind kind = StreamKind::Video;
  int pictureSize = 0;
  uint32_t handle = 0;
  std::unique_ptr<TVideoSubscriber> video;
  std::unique_ptr<TAudioInSubscriber> audio;
  StreamMapping mapping;
  bool resumed = false;
  uint32_t consumed = 0;      // last batch popped (or skipped at resume)
  uint64_t lastCheckUs = 0;   // last look for a recreated segment
  uint32_t checkedPublished = 0;  // the mapped stream's newest batch at that look
  // Inotify, kept for the subscription's life (its descriptor count does not
  // follow the stream): while the stream has no object it watches the
  // shared-memory directory (`watch`), so that the subscription looks for the
  // stream (shm_open) only once something of its name appeared, and waits for
  // that instead of sleeping. Without inotify it looks every kMediaBrokerAttachUs.
  UniqueFd arrivals;
  int watch = -1;  // the directory's watch; -1 while none
  std::string objectName;  // the stream's object as the directory's events name it (no slash)
  bool absent = false;   // the last look found no object of the stream's name
  bool arrived = false;  // an object of its name appeared since
  // The subscriber's copies: grown to the largest batch seen, never per pop.
  std::vector<uint8_t> data;
  std::vector<TVideoFrameUnit> units;
  TVideoFrameBatch batch{};
  TAudioInFrame frame{};
};

struct Registry {
  std::mutex mutex;
  std::array<std::unique_ptr<Subscription>, kMediaBrokerMaxSubscriptions> slots;  // guarded by mutex
  uint32_t generation = 0;                                                          // guarded by mutex
};

Registry& registry() {
  static Registry r;
  return r;
}

// Handle: generation in the high bits, slot index + 1 in the low byte, so a
// stale handle of a removed subscription never finds its successor.
Subscription* byHandle(uint32_t handle) {
  const uint32_t index = (handle & 0xFFu) - 1;
  if (handle == 0 || index >= kMediaBrokerMaxSubscriptions) return nullptr;
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  Subscription* s = r.slots[index].get();
  return s != nullptr && s->handle == handle ? s : nullptr;
}

Subscription* add(StreamKind kind, int pictureSize) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  for (uint32_t i = 0; i < kMediaBrokerMaxSubscriptions; ++i) {
    if (r.slots[i] != nullptr) continue;
    auto s = std::make_unique<Subscription>();
    s->kind = kind;
    s->pictureSize = pictureSize;
    r.generation = (r.generation + 1) & 0xFFFFFFu;
    if (r.generation == 0) r.generation = 1;
    s->handle = (r.generation << 8) | (i + 1);
    s->units.resize(geometryOf(kind).units);
    s->arrivals.reset(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    s->objectName = streamObjectName(kind, pictureSize).substr(1);
    if (kind != StreamKind::Video) s->data.resize(geometryOf(kind).dataBytes);  // video grows to its largest batch
    r.slots[i] = std::move(s);
    return r.slots[i].get();
  }
  return nullptr;
}

int removeSubscription(uint32_t handle) {
  std::unique_ptr<Subscription> gone;
  {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    const uint32_t index = (handle & 0xFFu) - 1;
    if (handle == 0 || index >= kMediaBrokerMaxSubscriptions || r.slots[index] == nullptr ||
        r.slots[index]->handle != handle)
      return -1;
    gone = std::move(r.slots[index]);
  }
  detachStream(gone->mapping);
  return 0;
}

void copyName(char (&out)[32], const char* name) {
  std::strncpy(out, name, sizeof out - 1);
  out[sizeof out - 1] = '\0';
}

// Reads the directory events waiting (non-blocking) and notes one that
// names the stream, or a lost event that may have.
void takeArrivals(Subscription& s) {
  const std::string& name = s.objectName;
  alignas(inotify_event) char events[4096];
  ssize_t n = 0;
  while ((n = read(s.arrivals.get(), events, sizeof events)) > 0) {
    const size_t length = static_cast<size_t>(n);
    for (size_t at = 0; at + sizeof(inotify_event) <= length;) {
      inotify_event event{};
      std::memcpy(&event, events + at, sizeof event);
      const char* eventName = events + at + sizeof event;
      const size_t nameBytes = std::min<size_t>(event.len, length - at - sizeof event);
      if ((event.mask & IN_Q_OVERFLOW) != 0 || (strnlen(eventName, nameBytes) == name.size() &&
                                                std::memcmp(eventName, name.data(), name.size()) == 0))
        s.arrived = true;
      at += sizeof event + event.len;
    }
  }
}

// Starts watching the directory for the stream's object; false without inotify.
bool watchArrivals(Subscription& s) {
  if (s.arrivals.valid()) s.watch = inotify_add_watch(s.arrivals.get(), kShmDirectory, IN_CREATE | IN_MOVED_TO);
  s.arrived = false;
  return s.watch >= 0;
}

// The stream is mapped: no more events (they would pile up unread).
void unwatchArrivals(Subscription& s) {
  if (s.watch < 0) return;
  inotify_rm_watch(s.arrivals.get(), s.watch);
  s.watch = -1;
}

// Maps the stream when it is not mapped, and replaces the mapping when a new
// producer recreated the segment. Rate-limited unless forced: it costs syscalls.
void refreshMapping(Subscription& s, bool force) {
  const uint64_t now = monotonicUs();
  const uint64_t interval = s.mapping.base == nullptr ? kMediaBrokerAttachUs : kMediaBrokerReattachUs;
  if (!force && now - s.lastCheckUs < interval) return;
  s.lastCheckUs = now;
  if (s.mapping.base != nullptr) {
    // A stream that published since the last look has its producer in this
    // segment: a new one recreates it only once the old one has let go of
    // its lock. The look costs no syscall then (a pump resumes once per rest).
    const uint32_t published = loadAcquire(s.mapping.base + kHdrPublished);
    const bool live = published != s.checkedPublished;
    s.checkedPublished = published;
    if (live || streamStillNamed(s.kind, s.pictureSize, s.mapping)) return;
  }
  if (s.mapping.base == nullptr && s.absent && s.watch >= 0) {
    takeArrivals(s);
    if (!s.arrived) return;  // nothing of its name appeared since it was found absent
    s.arrived = false;       // before the look: an arrival during it is looked at again
  }
  StreamMapping fresh;
  AttachResult attached = attachStream(s.kind, s.pictureSize, fresh);
  // Watched from now on; it may have appeared before the watch began.
  if (attached == AttachResult::kAbsent && s.watch < 0 && watchArrivals(s))
    attached = attachStream(s.kind, s.pictureSize, fresh);
  s.absent = attached == AttachResult::kAbsent;
  if (attached != AttachResult::kMapped) return;
  unwatchArrivals(s);
  detachStream(s.mapping);
  s.mapping = fresh;
  s.checkedPublished = loadAcquire(s.mapping.base + kHdrPublished);
  // A segment that appeared while we were resumed numbers its batches afresh
  // and was found up to one check interval late: deliver from its first
  // batch, or from the newest when the ring no longer holds the first.
  s.consumed = 0;
}

int resume(Subscription* s) {
  if (s == nullptr) return -1;
  refreshMapping(*s, true);
  if (!s->resumed && s->mapping.base != nullptr) s->consumed = loadAcquire(s->mapping.base + kHdrPublished);
  s->resumed = true;
  return 0;
}

int suspend(Subscription* s) {
  if (s == nullptr) return -1;
  s->resumed = false;
  return 0;
}

int hasEvent(Subscription* s) {
  if (s == nullptr || !s->resumed) {
    // Keeps a caller that polls a failed or suspended subscription from spinning.
    sleepUs(kMediaBrokerEventWaitUs);
    return 0;
  }
  if (s->mapping.base == nullptr) {
    refreshMapping(*s, false);
    if (s->mapping.base == nullptr) {
      if (s->watch >= 0) {
        pollfd watch{s->arrivals.get(), POLLIN, 0};
        if (poll(&watch, 1, static_cast<int>(kMediaBrokerEventWaitUs / 1000)) > 0) takeArrivals(*s);
      } else {
        sleepUs(kMediaBrokerEventWaitUs);
      }
      return 0;
    }
  }
  const uint8_t* published = s->mapping.base + kHdrPublished;
  uint32_t newest = loadAcquire(published);
  if (newest != s->consumed) return 1;
  futexWait(published, newest, kMediaBrokerEventWaitUs);
  newest = loadAcquire(published);
  if (newest != s->consumed) return 1;
  refreshMapping(*s, false);  // idle: the producer may have recreated the stream
  return 0;
}

// Copies batch `sequence` out of its slot. False when the slot no longer (or
// not yet) holds it intact: the producer overwrote it before or during the copy.
bool copySlot(Subscription& s, uint32_t sequence) {
  const StreamGeometry g = geometryOf(s.kind);
  const uint8_t* slot = s.mapping.base + g.slotOffset(sequence);
  if (loadAcquire(slot + kSlotSequence) != sequence) return false;
  // Until the sequence is checked again these may be torn: bound them first.
  const uint32_t count = readLe32(slot + kSlotCount);
  const uint32_t dataSize = readLe32(slot + kSlotDataSize);
  if (count == 0 || count > g.units || dataSize > g.dataBytes) return false;
  if (s.data.size() < dataSize) s.data.resize(dataSize);
  std::memcpy(s.data.data(), slot + g.dataOffset(), dataSize);
  const uint8_t* record = slot + kSlotUnits;
  uint32_t offset = 0;
  for (uint32_t i = 0; i < count; ++i, record += kUnitRecordBytes) {
    TVideoFrameUnit& u = s.units[i];
    u.size = readLe32(record + kUnitSize);
    u.offset = offset;
    u.timestampUs = readLe64(record + kUnitTimestamp);
    u.type = readLe32(record + kUnitType);
    u.reserved = 0;
    if (u.size > dataSize - offset) return false;
    offset += u.size;
  }
  __atomic_thread_fence(__ATOMIC_ACQUIRE);
  if (loadRelaxed(slot + kSlotSequence) != sequence) return false;
  if (offset != dataSize) return false;
  s.batch.count = count;
  s.batch.dataSize = dataSize;
  s.batch.sequence = sequence;
  return true;
}

// Takes the next batch in order, or skips to the newest when the next one is
// gone or going: the slot after the newest is the one the producer writes next.
bool pop(Subscription& s) {
  if (!s.resumed || s.mapping.base == nullptr) return false;
  const uint32_t slots = geometryOf(s.kind).slots;
  for (int attempt = 0; attempt < kMediaBrokerPopAttempts; ++attempt) {
    const uint32_t newest = loadAcquire(s.mapping.base + kHdrPublished);
    if (newest == s.consumed) return false;
    uint32_t want = s.consumed + 1;
    if (want == 0) want = 1;  // 0 is never a batch number
    if (distance(newest, want) < 0 || distance(newest, want) >= static_cast<int32_t>(slots) - 1 || attempt > 0)
      want = newest;
    if (!copySlot(s, want)) continue;
    uint32_t next = s.consumed + 1;
    if (next == 0) next = 1;
    s.batch.skipped = want - next;
    s.consumed = want;
    return true;
  }
  return false;
}

}  // namespace

TVideoSubscriber* AddVideoSubscriber(const char* name, const int32_t* params, int mode) {
  if (name == nullptr || params == nullptr || mode != kMediaBrokerLive || params[0] < 1 ||
      params[0] > kMediaBrokerMaxPictureSize)
    return nullptr;
  Subscription* s = add(StreamKind::Video, params[0]);
  if (s == nullptr) return nullptr;
  s->video = std::make_unique<TVideoSubscriber>();
  copyName(s->video->name, name);
  s->video->pictureSize = params[0];
  s->video->audioRate = params[1];
  s->video->handle = s->handle;
  s->video->mode = mode;
  refreshMapping(*s, true);
  return s->video.get();
}

TAudioInSubscriber* AddAudioInSubscriber(const char* name, const int32_t* sampleRate, int mode) {
  if (name == nullptr || sampleRate == nullptr || *sampleRate != kMediaBrokerAudioRate || mode != kMediaBrokerLive)
    return nullptr;
  Subscription* s = add(StreamKind::AudioIn, 0);
  if (s == nullptr) return nullptr;
  s->audio = std::make_unique<TAudioInSubscriber>();
  copyName(s->audio->name, name);
  s->audio->sampleRate = *sampleRate;
  s->audio->mode = mode;
  s->audio->handle = s->handle;
  refreshMapping(*s, true);
  return s->audio.get();
}

namespace {
// Found by address, never by reading the record: a removed one is freed memory.
template <typename Record>
Subscription* of(const Record* record, std::unique_ptr<Record> Subscription::*member) {
  if (record == nullptr) return nullptr;
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  for (const auto& s : r.slots)
    if (s != nullptr && ((*s).*member).get() == record) return s.get();
  return nullptr;
}
Subscription* of(const TVideoSubscriber* v) { return of(v, &Subscription::video); }
Subscription* of(const TAudioInSubscriber* a) { return of(a, &Subscription::audio); }
}  // namespace

int RemoveVideoSubscriber(TVideoSubscriber* subscriber) {
  const Subscription* s = of(subscriber);
  return s == nullptr ? -1 : removeSubscription(s->handle);
}
int RemoveAudioInSubscriber(TAudioInSubscriber* subscriber) {
  const Subscription* s = of(subscriber);
  return s == nullptr ? -1 : removeSubscription(s->handle);
}

int ResumeVideo(TVideoSubscriber* subscriber) { return resume(of(subscriber)); }
int SuspendVideo(TVideoSubscriber* subscriber) { return suspend(of(subscriber)); }
int ResumeAudioIn(TAudioInSubscriber* subscriber) { return resume(of(subscriber)); }
int SuspendAudioIn(TAudioInSubscriber* subscriber) { return suspend(of(subscriber)); }

int HasVideoEvent(TVideoSubscriber* subscriber) { return hasEvent(of(subscriber)); }
int HasAudioInEvent(TAudioInSubscriber* subscriber) { return hasEvent(of(subscriber)); }

int PopVideoFrames(uint32_t handle, const TVideoFrameBatch** batch, const TVideoFrameUnit** units, uint8_t** data) {
  Subscription* s = byHandle(handle);
  if (s == nullptr || s->kind != StreamKind::Video || batch == nullptr || units == nullptr || data == nullptr ||
      !pop(*s))
    return 0;
  *batch = &s->batch;
  *units = s->units.data();
  *data = s->data.data();
  return 1;
}

int PopAudioInFrame(uint32_t handle, const TAudioInFrame** frame, uint8_t** samples) {
  Subscription* s = byHandle(handle);
  if (s == nullptr || s->kind != StreamKind::AudioIn || frame == nullptr || samples == nullptr || !pop(*s)) return 0;
  s->frame.sequence = s->batch.sequence;
  s->frame.size = s->units[0].size;
  s->frame.timestampUs = s->units[0].timestampUs;
  s->frame.skipped = s->batch.skipped;
  s->frame.reserved = 0;
  *frame = &s->frame;
  *samples = s->data.data();
  return 1;
}

// Pops copy out, so nothing in the segment stays held: releasing only checks the subscriber.
int ReleaseVideoEvent(TVideoSubscriber* subscriber) { return of(subscriber) == nullptr ? -1 : 0; }
int ReleaseAudioInEvent(TAudioInSubscriber* subscriber) { return of(subscriber) == nullptr ? -1 : 0; }

AudioOutReader::AudioOutReader() {
  Subscription* s = add(StreamKind::AudioOut, 0);
  if (s == nullptr) throw std::runtime_error("AudioOutReader(): no free subscription");
  handle_ = s->handle;
  resume(s);
}

AudioOutReader::~AudioOutReader() { removeSubscription(handle_); }

bool AudioOutReader::next(AudioOutFrame& frame) {
  Subscription* s = byHandle(handle_);
  if (hasEvent(s) == 0 || !pop(*s)) return false;
  frame.samples = s->data.data();
  frame.timestampUs = s->units[0].timestampUs;
  frame.sequence = s->batch.sequence;
  frame.skipped = s->batch.skipped;
  return true;
}
