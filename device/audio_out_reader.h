// The device's audio service's side of the loudspeaker on the host: reads the
// audio-out stream that the service publishes (platform/media_broker.h). The
// simulated loudspeaker (tools/speaker) and the tests read through it. Host-only:
// on the device the audio service is not ours.
//
// A reader is one subscription of the host broker (device/media_broker.cpp), with
// its rules: it needs no publisher yet, and it carries on through a publisher
// that restarts or recreates the stream. Thread: one at a time per reader.
#pragma once

#include <cstdint>

struct AudioOutFrame {
  const uint8_t* samples;  // kAudioOutFrameBytes bytes of s16le samples; valid until the next call
  uint64_t timestampUs;    // when the publisher handed the frame over, monotonic microseconds
  uint32_t sequence;       // the stream's frame number (wraps; 0 is never used)
  uint32_t skipped;        // frames lost before this one because the reader fell behind
};

class AudioOutReader {
 public:
  // Subscribes to the audio-out stream of the current broker instance
  // (setMediaBrokerInstance); delivery starts with the first frame published
  // after this, or with the first frame of a stream that appears later. Throws
  // std::runtime_error when the process has no free subscription.
  AudioOutReader();
  ~AudioOutReader();
  AudioOutReader(const AudioOutReader&) = delete;
  AudioOutReader& operator=(const AudioOutReader&) = delete;

  // The next frame in order, or the newest one after the reader fell behind.
  // When none is waiting, waits up to kMediaBrokerEventWaitUs for one; false
  // when none came (frame is left as it was).
  bool next(AudioOutFrame& frame);

 private:
  uint32_t handle_;
};
