// The door's one loudspeaker, shared by the clients that talk back: one of
// them holds it at a time, from its PLAY of the backchannel (or its first
// packet once the speaker is free again) until it tears down, its connection
// closes or it has been silent for kTalkSilenceReleaseUs. A line is logged
// when a talker takes and when it releases the speaker.
//
// Thread: the event-loop thread.
#pragma once

#include <string>

#include "rtp/speaker_output.h"

class Loudspeaker {
 public:
  // `output` (not owned, may be null: what is played then goes nowhere) must
  // outlive this object.
  explicit Loudspeaker(SpeakerOutput* output) : output_(output) {}
  Loudspeaker(const Loudspeaker&) = delete;
  Loudspeaker& operator=(const Loudspeaker&) = delete;

  // `talker` takes the speaker unless another holds it; true when it holds
  // it. `who` (the user and the address, escaped) names it in the log.
  bool take(const void* talker, const std::string& who);
  // Gives the speaker back when `talker` holds it; `why` goes into the log line.
  void release(const void* talker, const char* why);
  void setOutput(SpeakerOutput* output) { output_ = output; }
  bool heldBy(const void* talker) const { return holder_ == talker && talker != nullptr; }
  bool heldByOther(const void* talker) const { return holder_ != nullptr && holder_ != talker; }
  // The holder's frames.
  void play(const void* talker, const int16_t* samples);

 private:
  SpeakerOutput* output_;
  const void* holder_ = nullptr;
  std::string who_;
};
