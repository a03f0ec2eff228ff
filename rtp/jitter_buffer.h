// JitterBuffer: the talk-back audio of one talker between the network and the
// speaker. Decoded samples at the codec clock are placed in a ring by their
// RTP timestamp (one tick a sample) and leave in 20 ms frames on a steady
// local clock. Times are passed in (monotonic microseconds): no clock, no
// I/O, no allocation after construction.
//
// Placing: a packet goes where its timestamp says, so reordered packets fall
// into place. A sequence number already taken is a duplicate and is dropped;
// a packet whose samples have all been played is late and is dropped (the
// part of a packet not yet played is kept). A gap the talker never filled
// plays as silence (a concealed frame). A packet more than the ring's span
// (kJitterMaxMs) ahead of or behind the playing position is a jump of the
// talker's clock: the buffer starts over at it instead of waiting, as it
// does for the first packet of a talk spurt.
//
// Playout delay: as little as the network allows. A talk spurt starts
// playing kJitterMinDelayUs after its first packet arrived. A packet that
// comes after its first sample was due grows the delay by a step
// (kJitterDelayStepUs, one frame of silence played in its place) up to
// kJitterMaxDelayUs; when for kJitterShrinkAfterUs every packet came at least
// a step and kJitterShrinkMarginUs before it was due, one frame is skipped
// and the delay shrinks by a step (not below kJitterMinDelayUs). The same
// two moves absorb the drift between the talker's clock and ours: a slower
// talker makes packets late, a faster one makes them early.
//
// A talk spurt ends when nothing is buffered ahead and no packet has been
// placed for kTalkSpurtEndUs: pop reports Idle and the next packet starts the
// next spurt.
//
// Thread: the event-loop thread (one owner, no lock).
#pragma once

#include <cstdint>

#include "rtp/rtp_constants.h"

class JitterBuffer {
 public:
  enum class Put {
    Placed,     // its samples (or those not yet played) are in the ring
    Duplicate,  // its sequence number was taken already
    Late,       // all its samples were due already
  };
  enum class Pop {
    Frame,      // a frame of what the talker sent (silence where nothing came and nothing is buffered behind)
    Concealed,  // a frame with a gap before later samples filled with silence, or an inserted silent frame
    NotDue,     // the next frame is due at nextDueUs()
    Idle,       // no talk spurt is playing
  };

  JitterBuffer() = default;

  // Sets the codec clock (kTalkG711Rate or kTalkL16Rate) and empties the
  // buffer; the next packet starts a talk spurt.
  void reset(uint32_t rate);
  uint32_t rate() const { return rate_; }
  // Samples of one frame at the codec clock.
  unsigned frameSamples() const { return frameSamples_; }

  // Places samples[0..count) of the packet numbered `sequence` that starts at
  // `timestamp` and arrived at nowUs. count beyond the ring's span is cut.
  Put put(uint16_t sequence, uint32_t timestamp, const int16_t* samples, unsigned count, uint64_t nowUs);

  // The next frame if it is due by nowUs: frameSamples() samples into frame.
  // Idle once the talk spurt has ended (frame untouched).
  Pop pop(uint64_t nowUs, int16_t* frame);

  bool idle() const { return !running_; }
  // When the next frame is due; 0 while idle.
  uint64_t nextDueUs() const { return running_ ? nextDueUs_ : 0; }
  // The playout delay the buffer keeps now.
  uint64_t delayUs() const { return delayUs_; }

 private:
  void start(uint32_t timestamp, uint64_t nowUs);
  // Sequence window: false when `sequence` was taken already (or is too old to tell).
  bool takeSequence(uint16_t sequence, bool& tooOld);
  void grow();
  void shrink();
  void startWindow(uint64_t nowUs);
  unsigned slotAt(uint32_t offset) const { return (playSlot_ + offset) % capacity_; }

  uint32_t rate_ = kTalkL16Rate;
  unsigned frameSamples_ = kTalkL16Rate * kJitterFrameUs / 1000000;
  unsigned capacity_ = kJitterMaxSamples;  // the ring's span at rate_, a whole number of frames
  bool running_ = false;
  uint32_t playTs_ = 0;     // timestamp of the next sample to play
  unsigned playSlot_ = 0;   // its slot in the ring
  uint32_t endTs_ = 0;      // one past the newest sample placed
  uint64_t nextDueUs_ = 0;  // when the frame at playTs_ is due
  uint64_t lastPlacedUs_ = 0;
  uint64_t delayUs_ = kJitterMinDelayUs;
  unsigned silentFrames_ = 0;  // frames of silence still to play for a grown delay
  // Duplicates: the newest sequence number and a bit for each of the
  // kJitterSequenceWindow up to it (bit 0: the newest).
  bool sequenceSeen_ = false;
  uint16_t newestSequence_ = 0;
  uint64_t seenSequences_ = 0;
  // The shrink window: since when, and the least lead of a packet in it.
  uint64_t windowStartUs_ = 0;
  int64_t windowMinLeadUs_ = 0;
  int16_t samples_[kJitterMaxSamples] = {};
  bool present_[kJitterMaxSamples] = {};
};
