/*
 * Implements the scripted broker singleton and the platform's subscriber calls that forward to it.
 * An Add call creates a Subscription whose embedded record's address becomes the subscriber
 * pointer; Remove, Resume, Suspend, HasEvent and Release find the subscription by that address,
 * while the Pop calls find it by the numeric handle stored in the record. Each pop rebuilds the
 * subscription's batch, units, data and frame from the front queued event, and the returned
 * pointers point into them; release clears eventOpen, which drained() checks. All state sits
 * behind one mutex, and add, remove, resume and release append a line to calls_ for tests to read
 * back.
 */
#include "tests/rtp/fake_media_broker.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace {
// An empty poll sleeps like the real broker's bounded wait, only shorter.
constexpr useconds_t kIdleWaitUs = 1000;
}  // namespace

// A function-local static, so every platform call and every test in the process share one broker.
FakeMediaBroker& FakeMediaBroker::instance() {
  static FakeMediaBroker broker;
  return broker;
}

// Clearing subscriptions_ frees every Subscription, so a record pointer or popped data still held
// by a pump would dangle; this is why reset requires that no pump is running.
void FakeMediaBroker::reset() {
  std::lock_guard<std::mutex> g(mutex_);
  subscriptions_.clear();
  calls_.clear();
  failVideoAdd_ = false;
  dropWhileSuspended_ = false;
}

void FakeMediaBroker::record(const std::string& call) {
  std::lock_guard<std::mutex> g(mutex_);
  calls_.push_back(call);
}

std::vector<std::string> FakeMediaBroker::calls() {
  std::lock_guard<std::mutex> g(mutex_);
  return calls_;
}

int FakeMediaBroker::count(const std::string& call) {
  std::lock_guard<std::mutex> g(mutex_);
  return static_cast<int>(std::count(calls_.begin(), calls_.end(), call));
}

// Only live subscriptions match, so once a record is removed it is unknown. A second remove
// returns -1 and logs "Remove(unknown)". Both records are compared because callers pass either
// kind as a void pointer. The caller must hold mutex_.
FakeMediaBroker::Subscription* FakeMediaBroker::find(const void* record) {
  for (auto& s : subscriptions_)
    if (s->live && (record == &s->videoRecord || record == &s->audioRecord)) return s.get();
  return nullptr;
}

FakeMediaBroker::Subscription* FakeMediaBroker::add(bool video, const char* name, int32_t first, int32_t second) {
  std::lock_guard<std::mutex> g(mutex_);
  // For example, "AddVideoSubscriber RTSP_SERVER7 7 16000"; an audio add omits the second number.
  calls_.push_back(std::string(video ? "AddVideoSubscriber " : "AddAudioInSubscriber ") + name + " " +
                   std::to_string(first) + (video ? " " + std::to_string(second) : ""));
  // The attempt is logged before it fails, and the flag is consumed, so only the next video add
  // fails; audio adds ignore it.
  if (video && failVideoAdd_) {
    failVideoAdd_ = false;
    return nullptr;
  }
  auto s = std::make_unique<Subscription>();
  s->video = video;
  // Removed subscriptions stay in the vector, so handles are never reused. For example, the third
  // subscription gets 102 even after the first was removed.
  const uint32_t handle = static_cast<uint32_t>(subscriptions_.size()) + 100;
  if (video) {
    // strncpy copies at most size - 1 bytes, and the value-initialised record keeps the last byte
    // zero, so a truncated name stays terminated.
    std::strncpy(s->videoRecord.name, name, sizeof s->videoRecord.name - 1);
    s->videoRecord.pictureSize = first;
    s->videoRecord.audioRate = second;
    s->videoRecord.handle = handle;
  } else {
    std::strncpy(s->audioRecord.name, name, sizeof s->audioRecord.name - 1);
    s->audioRecord.sampleRate = first;
    s->audioRecord.handle = handle;
  }
  subscriptions_.push_back(std::move(s));
  return subscriptions_.back().get();
}

int FakeMediaBroker::remove(const void* record) {
  std::lock_guard<std::mutex> g(mutex_);
  Subscription* s = find(record);
  calls_.push_back(s == nullptr ? "Remove(unknown)"
                                : (s->video ? "RemoveVideoSubscriber " + std::string(s->videoRecord.name)
                                            : "RemoveAudioInSubscriber " + std::string(s->audioRecord.name)));
  if (s == nullptr) return -1;
  // The subscription is only marked dead, not erased. Its handle stays taken, and drained() still
  // counts any events left on it.
  s->live = false;
  return 0;
}

int FakeMediaBroker::resume(const void* record, const char* call) {
  std::lock_guard<std::mutex> g(mutex_);
  calls_.push_back(call);
  Subscription* s = find(record);
  if (s == nullptr) return -1;
  // Resume and suspend share this path. The flag is set when the call name's first seven
  // characters are "Suspend" and cleared otherwise. The call is logged even for an unknown record.
  s->suspended = std::string(call).compare(0, 7, "Suspend") == 0;
  return 0;
}

int FakeMediaBroker::emptyVideoPolls(int pictureSize) {
  std::lock_guard<std::mutex> g(mutex_);
  for (const auto& s : subscriptions_)
    if (s->live && s->video && s->videoRecord.pictureSize == pictureSize) return s->emptyPolls;
  return 0;
}

int FakeMediaBroker::hasEvent(const void* record) {
  {
    std::lock_guard<std::mutex> g(mutex_);
    Subscription* s = find(record);
    if (s != nullptr && !s->events.empty()) return 1;
    // Only polls that find nothing are counted. An unknown record is not counted, but the call
    // still sleeps.
    if (s != nullptr) ++s->emptyPolls;
  }
  // The lock is released before sleeping, so tests can queue events while a pump waits.
  usleep(kIdleWaitUs);
  return 0;
}

int FakeMediaBroker::pop(uint32_t handle, bool video, Subscription** out) {
  std::lock_guard<std::mutex> g(mutex_);
  for (auto& s : subscriptions_) {
    const uint32_t own = s->video ? s->videoRecord.handle : s->audioRecord.handle;
    if (!s->live || own != handle || s->video != video || s->events.empty()) continue;
    FakeEvent event = std::move(s->events.front());
    s->events.pop_front();
    // eventOpen is set before the popFails check, so even a failed pop leaves drained() false.
    s->eventOpen = true;
    if (event.popFails) return 0;
    s->batch = TVideoFrameBatch{};
    s->units.clear();
    s->data.clear();
    for (const FakeUnit& unit : event.units) {
      TVideoFrameUnit record{};
      record.size = static_cast<uint32_t>(unit.bytes.size());
      // Each unit's offset is the data length before appending. For example, units of 10 and 20
      // bytes get offsets 0 and 10; all of them share the event's timestamp.
      record.offset = static_cast<uint32_t>(s->data.size());
      record.timestampUs = event.timestampUs;
      record.type = unit.type;
      s->units.push_back(record);
      s->data.insert(s->data.end(), unit.bytes.begin(), unit.bytes.end());
    }
    s->batch.count = static_cast<uint32_t>(event.units.size());
    if (!video) {
      // For audio, data is replaced by the samples, and any unit bytes copied above are discarded.
      s->data = event.samples;
      s->frame = TAudioInFrame{};
      s->frame.size = static_cast<uint32_t>(event.samples.size());
      s->frame.timestampUs = event.timestampUs;
    }
    *out = s.get();
    return 1;
  }
  return 0;
}

int FakeMediaBroker::release(const void* record, const char* call) {
  std::lock_guard<std::mutex> g(mutex_);
  calls_.push_back(call);
  Subscription* s = find(record);
  if (s == nullptr) return -1;
  s->eventOpen = false;
  return 0;
}

bool FakeMediaBroker::queueVideo(int pictureSize, FakeEvent event) {
  std::lock_guard<std::mutex> g(mutex_);
  for (auto& s : subscriptions_)
    if (s->live && s->video && s->videoRecord.pictureSize == pictureSize) {
      // A dropped event still returns true, because a matching subscription exists.
      if (!(dropWhileSuspended_ && s->suspended)) s->events.push_back(std::move(event));
      return true;
    }
  return false;
}

bool FakeMediaBroker::queueAudio(size_t index, FakeEvent event) {
  std::lock_guard<std::mutex> g(mutex_);
  size_t seen = 0;
  for (auto& s : subscriptions_)
    if (!s->video && seen++ == index && s->live) {
      s->events.push_back(std::move(event));
      return true;
    }
  return false;
}

bool FakeMediaBroker::drained() {
  std::lock_guard<std::mutex> g(mutex_);
  // Removed subscriptions count too, so leftover events on them keep this false.
  for (auto& s : subscriptions_)
    if (!s->events.empty() || s->eventOpen) return false;
  return true;
}

// The platform calls.
TVideoSubscriber* AddVideoSubscriber(const char* name, const int32_t* params, int) {
  // params[0] is stored as pictureSize and params[1] as audioRate. The result is null when
  // failNextVideoAdd was armed.
  FakeMediaBroker::Subscription* s = FakeMediaBroker::instance().add(true, name, params[0], params[1]);
  return s == nullptr ? nullptr : &s->videoRecord;
}
TAudioInSubscriber* AddAudioInSubscriber(const char* name, const int32_t* sampleRate, int) {
  // add returns null only for video, so the audio record is always available here.
  return &FakeMediaBroker::instance().add(false, name, *sampleRate, 0)->audioRecord;
}
int RemoveVideoSubscriber(TVideoSubscriber* s) { return FakeMediaBroker::instance().remove(s); }
int RemoveAudioInSubscriber(TAudioInSubscriber* s) { return FakeMediaBroker::instance().remove(s); }
int ResumeVideo(TVideoSubscriber* s) { return FakeMediaBroker::instance().resume(s, "ResumeVideo"); }
int SuspendVideo(TVideoSubscriber* s) { return FakeMediaBroker::instance().resume(s, "SuspendVideo"); }
int ResumeAudioIn(TAudioInSubscriber* s) { return FakeMediaBroker::instance().resume(s, "ResumeAudioIn"); }
int SuspendAudioIn(TAudioInSubscriber* s) { return FakeMediaBroker::instance().resume(s, "SuspendAudioIn"); }
int HasVideoEvent(TVideoSubscriber* s) { return FakeMediaBroker::instance().hasEvent(s); }
int HasAudioInEvent(TAudioInSubscriber* s) { return FakeMediaBroker::instance().hasEvent(s); }
int PopVideoFrames(uint32_t handle, const TVideoFrameBatch** batch, const TVideoFrameUnit** units, uint8_t** data) {
  FakeMediaBroker::Subscription* s = nullptr;
  // On 0 the output pointers are left untouched. On success they stay valid until the next pop on
  // the same subscription.
  if (FakeMediaBroker::instance().pop(handle, true, &s) == 0) return 0;
  *batch = &s->batch;
  *units = s->units.data();
  *data = s->data.data();
  return 1;
}
int PopAudioInFrame(uint32_t handle, const TAudioInFrame** frame, uint8_t** samples) {
  FakeMediaBroker::Subscription* s = nullptr;
  if (FakeMediaBroker::instance().pop(handle, false, &s) == 0) return 0;
  *frame = &s->frame;
  *samples = s->data.data();
  return 1;
}
int ReleaseVideoEvent(TVideoSubscriber* s) { return FakeMediaBroker::instance().release(s, "ReleaseVideoEvent"); }
int ReleaseAudioInEvent(TAudioInSubscriber* s) { return FakeMediaBroker::instance().release(s, "ReleaseAudioInEvent"); }
