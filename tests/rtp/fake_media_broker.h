// A scripted media broker for the stream manager's tests: this test executable
// defines the platform's broker calls itself. Tests queue batches and frames
// per subscription and read back what the pumps called.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/media_broker.h"

struct FakeUnit {
  std::vector<uint8_t> bytes;  // with its 4-byte start code
  uint32_t type;
};

struct FakeEvent {
  bool popFails = false;
  std::vector<FakeUnit> units;          // video; empty: a batch whose count is 0
  std::vector<uint8_t> samples;         // audio: 640 bytes
  uint64_t timestampUs = 0;
};

class FakeMediaBroker {
 public:
  static FakeMediaBroker& instance();

  // Forgets every subscription, event and call (no pump may run).
  void reset();
  // Next Add...Subscriber fails.
  void failNextVideoAdd() { std::lock_guard<std::mutex> g(mutex_); failVideoAdd_ = true; }
  // From now on an event queued while its subscription is suspended is never
  // delivered, as by the device's broker. Off after reset, so that a test may
  // queue before a pump's first resume.
  void dropWhileSuspended() { std::lock_guard<std::mutex> g(mutex_); dropWhileSuspended_ = true; }

  // Queues an event for the live video subscription of `pictureSize`, or the
  // audio subscription made `index`-th (0-based). False when there is none.
  bool queueVideo(int pictureSize, FakeEvent event);
  bool queueAudio(size_t index, FakeEvent event);
  // True once every queued event was popped and released.
  bool drained();

  // Calls seen, e.g. "AddVideoSubscriber RTSP_SERVER7 7 16000", "ReleaseVideoEvent".
  std::vector<std::string> calls();
  int count(const std::string& call);
  // Event queries of the live video subscription of `pictureSize` that found nothing.
  int emptyVideoPolls(int pictureSize);

  // The broker calls (platform/media_broker.h) land here.
  struct Subscription {
    bool video;
    bool live = true;
    TVideoSubscriber videoRecord{};
    TAudioInSubscriber audioRecord{};
    std::deque<FakeEvent> events;
    bool eventOpen = false;  // popped, not yet released
    bool suspended = false;
    int emptyPolls = 0;
    // What the last pop handed out.
    TVideoFrameBatch batch{};
    std::vector<TVideoFrameUnit> units;
    std::vector<uint8_t> data;
    TAudioInFrame frame{};
  };
  void record(const std::string& call);
  Subscription* add(bool video, const char* name, int32_t first, int32_t second);
  int remove(const void* record);
  int resume(const void* record, const char* call);
  int hasEvent(const void* record);
  int pop(uint32_t handle, bool video, Subscription** out);
  int release(const void* record, const char* call);

 private:
  Subscription* find(const void* record);  // requires mutex_

  std::mutex mutex_;
  std::vector<std::unique_ptr<Subscription>> subscriptions_;  // guarded by mutex_
  std::vector<std::string> calls_;                            // guarded by mutex_
  bool failVideoAdd_ = false;                                 // guarded by mutex_
  bool dropWhileSuspended_ = false;                           // guarded by mutex_
};
