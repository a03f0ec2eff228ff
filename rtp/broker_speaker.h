// The door's loudspeaker through the media broker: each frame goes to the
// broker's audio-out stream (platform/media_broker.h), which the device's audio
// service plays.
//
// The stream is taken with the first frame, not before, so a service without
// talk-back never holds it; when it cannot be taken (another publisher holds
// it, or the broker refuses), frames are dropped and counted and the next
// attempt waits kSpeakerRetryUs. Nothing is thrown, nothing is allocated per
// frame, and the failures make at most one log line a second.
//
// Thread: the event-loop thread (construction, playFrame, failures and
// destruction).
#pragma once

#include <cstdint>

#include "platform/media_broker.h"
#include "rtp/speaker_output.h"

static_assert(kAudioOutFrameBytes == kSpeakerFrameSamples * 2, "a speaker frame is one broker frame of s16le samples");

// A speaker that cannot get the stream tries again after this long: a second
// is nothing to talk-back that will not play anyway, and it keeps a refused
// attempt (a few system calls) off every 20 ms frame.
constexpr uint64_t kSpeakerRetryUs = 1000000;

class BrokerSpeaker : public SpeakerOutput {
 public:
  // name: the publisher's name in the broker (at most 31 bytes are kept).
  explicit BrokerSpeaker(const char* name = "RTSP_SPEAKER");
  ~BrokerSpeaker() override;  // gives the stream up
  BrokerSpeaker(const BrokerSpeaker&) = delete;
  BrokerSpeaker& operator=(const BrokerSpeaker&) = delete;

  void playFrame(const int16_t* samples) override;

  // Frames that did not reach the broker: no stream, or a refused push.
  uint64_t failures() const { return failures_; }

 private:
  // Takes the stream unless the last attempt is younger than kSpeakerRetryUs.
  bool publish(uint64_t nowUs);

  char name_[32];
  TAudioOutPublisher* publisher_ = nullptr;  // null until the stream is taken
  bool attempted_ = false;
  uint64_t lastAttemptUs_ = 0;
  uint64_t failures_ = 0;
  uint8_t bytes_[kAudioOutFrameBytes];  // the frame in the broker's byte order
};
