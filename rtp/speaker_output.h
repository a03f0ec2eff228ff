// Where the talk-back audio of a client goes: the door's loudspeaker, fed in
// 20 ms frames of 16 kHz mono samples (the microphone's format, the other
// way). The service hands the media broker's audio-out stream to the server;
// tests hand in a recorder.
//
// Thread: the event-loop thread.
#pragma once

#include <cstdint>

// The speaker's format: 20 ms frames of 320 samples at 16000 Hz.
constexpr uint32_t kSpeakerRate = 16000;
constexpr unsigned kSpeakerFrameSamples = 320;

class SpeakerOutput {
 public:
  virtual ~SpeakerOutput() = default;
  // One frame of kSpeakerFrameSamples samples (host order), in playing order.
  virtual void playFrame(const int16_t* samples) = 0;
};
