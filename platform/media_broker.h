// Media frame broker of the device (closed on the device; device/ holds the
// host implementation on POSIX shared memory). It hands the encoder's H.264
// output, one stream per picture-size code, and the 16 kHz microphone stream
// to any number of subscribers; the other way, it hands the 16 kHz frames one
// publisher gives the loudspeaker (audio-out) to the device's audio service.
//
// Use by one pump thread per subscription:
//   sub = AddVideoSubscriber(name, params, 1)      (null on failure)
//   ResumeVideo(sub)                               delivery starts with the next batch
//   loop: if (HasVideoEvent(sub)) {                waits up to 50 ms when nothing is waiting
//           if (PopVideoFrames(sub->handle, &batch, &units, &data)) { ...use... }
//           ReleaseVideoEvent(sub);                after every pop attempt
//         }
//   SuspendVideo(sub); RemoveVideoSubscriber(sub)
// The audio calls work the same way. Add/Remove may run on any thread; the
// other calls of one subscription on one thread at a time, never overlapping
// its Remove. Every call accepts a null or removed subscriber and reports failure
// (a record address that a later subscription reuses names that subscription).
//
// The loudspeaker, by its one publisher:
//   pub = AddAudioOutPublisher(name, &rate, 1)     (null on failure, or while another publisher holds it)
//   loop: PushAudioOutFrame(pub, samples, 640, t)  one 20 ms frame, in playing order
//   RemoveAudioOutPublisher(pub)
// These calls never wait for the audio service: one that is gone, not there yet
// or behind just misses frames. Any thread; the broker serialises them.
#pragma once

#include <cstddef>
#include <cstdint>

// The only delivery mode: a subscriber that falls behind by more than the
// broker holds skips ahead to the newest complete batch.
constexpr int kMediaBrokerLive = 1;

// Subscription records, owned by the broker from Add... until Remove....
struct TVideoSubscriber {
  char name[32];        // subscriber name, NUL-terminated (truncated to 31 bytes)
  int32_t pictureSize;  // picture-size code of the stream (1..9)
  int32_t audioRate;    // second subscription value: rate of the paired audio (16000)
  uint32_t handle;      // byte 40: what PopVideoFrames takes
  int32_t mode;         // kMediaBrokerLive
};
struct TAudioInSubscriber {
  char name[32];        // subscriber name, NUL-terminated (truncated to 31 bytes)
  int32_t sampleRate;   // 16000
  int32_t mode;         // kMediaBrokerLive
  uint32_t handle;      // byte 40: what PopAudioInFrame takes
};
static_assert(offsetof(TVideoSubscriber, handle) == 40, "pumps read the handle at byte 40");
static_assert(offsetof(TAudioInSubscriber, handle) == 40, "pumps read the handle at byte 40");

// One access unit: `count` NAL units, each with a 4-byte start code, back to back.
struct TVideoFrameBatch {
  uint32_t count;     // NAL units in the batch (and records in the unit array)
  uint32_t dataSize;  // bytes of all units together
  uint32_t sequence;  // the producer's batch number (wraps; 0 is never used)
  uint32_t skipped;   // batches lost before this one because the subscriber fell behind
};
// 24-byte record per NAL unit.
struct TVideoFrameUnit {
  uint32_t size;         // byte 0: bytes of the unit, start code included
  uint32_t offset;       // byte 4: where the unit starts in the batch data
  uint64_t timestampUs;  // byte 8: capture time, monotonic microseconds
  uint32_t type;         // byte 16: nal_unit_type (7 SPS, 8 PPS, 5 IDR slice...)
  uint32_t reserved;     // byte 20: 0
};
static_assert(sizeof(TVideoFrameUnit) == 24 && offsetof(TVideoFrameUnit, timestampUs) == 8 &&
                  offsetof(TVideoFrameUnit, type) == 16,
              "unit record layout");

// One 20 ms audio frame: 320 s16le mono samples at 16000 Hz.
constexpr uint32_t kAudioInFrameBytes = 640;
struct TAudioInFrame {
  uint32_t sequence;     // byte 0: the producer's frame number (wraps; 0 is never used)
  uint32_t size;         // byte 4: kAudioInFrameBytes
  uint64_t timestampUs;  // byte 8: capture time of the first sample, monotonic microseconds
  uint32_t skipped;      // byte 16: frames lost before this one because the subscriber fell behind
  uint32_t reserved;     // byte 20: 0
};
static_assert(offsetof(TAudioInFrame, timestampUs) == 8, "frame record layout");

// One 20 ms loudspeaker frame: 320 s16le mono samples at 16000 Hz.
constexpr uint32_t kAudioOutFrameBytes = 640;
// The publisher record, owned by the broker from AddAudioOutPublisher until
// RemoveAudioOutPublisher.
struct TAudioOutPublisher {
  char name[32];        // publisher name, NUL-terminated (truncated to 31 bytes)
  int32_t sampleRate;   // 16000
  int32_t mode;         // kMediaBrokerLive
  uint32_t handle;      // byte 40: the publisher's number (never 0), for the log
};
static_assert(offsetof(TAudioOutPublisher, handle) == 40, "the record mirrors the subscriber records");

// Subscribes to the video stream of params[0] (picture-size code 1..9);
// params[1] is the rate of the paired audio stream (16000) and is only
// recorded. mode must be kMediaBrokerLive. The stream need not have a producer
// yet: delivery starts when one appears. Null on a null name or params, an
// unknown code or mode, or when the process has no free subscription.
TVideoSubscriber* AddVideoSubscriber(const char* name, const int32_t* params, int mode);
// Subscribes to the audio-in stream; *sampleRate must be 16000, mode kMediaBrokerLive.
TAudioInSubscriber* AddAudioInSubscriber(const char* name, const int32_t* sampleRate, int mode);
// End a subscription and free its record. 0, or -1 for a null or unknown subscriber.
int RemoveVideoSubscriber(TVideoSubscriber* subscriber);
int RemoveAudioInSubscriber(TAudioInSubscriber* subscriber);

// A new subscription is suspended. Resume starts delivery with the first batch
// published after it; resuming a running subscription keeps its position and
// looks again for a (re)started producer. Suspend stops delivery.
// 0, or -1 for a null or unknown subscriber.
int ResumeVideo(TVideoSubscriber* subscriber);
int SuspendVideo(TVideoSubscriber* subscriber);
int ResumeAudioIn(TAudioInSubscriber* subscriber);
int SuspendAudioIn(TAudioInSubscriber* subscriber);

// Non-zero when a batch (frame) is waiting. When none is, waits up to a few
// milliseconds for one, so a polling pump sleeps here; a null, unknown or
// suspended subscriber waits the same and returns 0.
int HasVideoEvent(TVideoSubscriber* subscriber);
int HasAudioInEvent(TAudioInSubscriber* subscriber);

// Pops the next batch in order, or the newest one when the subscriber fell
// behind. The records and data are the subscriber's own copies, valid until
// its next pop, release or removal. Non-zero on success; 0 when nothing is
// waiting, the handle is unknown or an out pointer is null.
int PopVideoFrames(uint32_t handle, const TVideoFrameBatch** batch, const TVideoFrameUnit** units, uint8_t** data);
int PopAudioInFrame(uint32_t handle, const TAudioInFrame** frame, uint8_t** samples);

// Ends the event of the last pop attempt. 0, or -1 for a null or unknown subscriber.
int ReleaseVideoEvent(TVideoSubscriber* subscriber);
int ReleaseAudioInEvent(TAudioInSubscriber* subscriber);

// Becomes the audio-out stream's publisher; *sampleRate must be 16000, mode
// kMediaBrokerLive. The audio service need not run yet. Null on a null name or
// rate, another rate or mode, while another publisher (of this process or
// another) holds the stream, or when the stream cannot be set up.
TAudioOutPublisher* AddAudioOutPublisher(const char* name, const int32_t* sampleRate, int mode);
// Hands one frame to the loudspeaker: exactly kAudioOutFrameBytes bytes of s16le
// samples, timestampUs when it was handed over (monotonic microseconds). The
// broker copies it; it never waits. 0, or -1 for a null or unknown publisher,
// null samples or another size (nothing is published then).
int PushAudioOutFrame(TAudioOutPublisher* publisher, const uint8_t* samples, uint32_t size, uint64_t timestampUs);
// Gives the stream up and frees the record. 0, or -1 for a null or unknown publisher.
int RemoveAudioOutPublisher(TAudioOutPublisher* publisher);
