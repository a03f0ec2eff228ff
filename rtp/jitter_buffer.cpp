/*
 * Implements the ring: put turns a packet's timestamp into an offset from playTs_, filters it
 * through the sequence bitmap and writes samples into slots counted from playSlot_, while pop
 * reads frameSamples_ slots from that same position and moves both forward. grow and shrink change
 * delayUs_ together with silentFrames_, so a grown delay is paid out by pop as zero frames. reset
 * must come first, since frameSamples_ and capacity_ derive from the rate.
 */
#include "rtp/jitter_buffer.h"

#include <algorithm>
#include <cstring>

namespace {
constexpr uint64_t kMicrosecondsPerSecond = 1000000;
static_assert(kJitterSequenceWindow <= 64, "one bit of a 64-bit word per sequence number");

// Signed distance from `from` to `to` on the 32-bit timestamp circle.
int32_t timestampDistance(uint32_t to, uint32_t from) { return static_cast<int32_t>(to - from); }
}  // namespace

void JitterBuffer::reset(uint32_t rate) {
  rate_ = rate;
  // At 8000 Hz a 20 ms frame is 8000 * 20000 / 1000000 = 160 samples.
  frameSamples_ = static_cast<unsigned>(rate * kJitterFrameUs / kMicrosecondsPerSecond);
  // slotAt wraps modulo this, so it has to stay within the kJitterMaxSamples arrays.
  capacity_ = static_cast<unsigned>(uint64_t{rate} * kJitterMaxMs / 1000);
  running_ = false;
  delayUs_ = kJitterMinDelayUs;
}

void JitterBuffer::start(uint32_t timestamp, uint64_t nowUs) {
  // Without this, samples left from an earlier spurt would play at their old slots.
  std::memset(present_, 0, sizeof present_);
  running_ = true;
  playTs_ = timestamp;
  playSlot_ = 0;
  endTs_ = timestamp;
  // The first frame of a spurt is due a whole delay after its first packet arrived.
  nextDueUs_ = nowUs + delayUs_;
  silentFrames_ = 0;
  sequenceSeen_ = false;
  startWindow(nowUs);
}

void JitterBuffer::startWindow(uint64_t nowUs) {
  windowStartUs_ = nowUs;
  windowMinLeadUs_ = INT64_MAX;
}

bool JitterBuffer::takeSequence(uint16_t sequence, bool& tooOld) {
  tooOld = false;
  if (!sequenceSeen_) {
    sequenceSeen_ = true;
    newestSequence_ = sequence;
    seenSequences_ = 1;
    return true;
  }
  // The int16_t cast handles wrap: newest 65535 and sequence 2 give ahead = 3.
  const int16_t ahead = static_cast<int16_t>(sequence - newestSequence_);
  if (ahead > 0) {
    // A jump of the whole window or more clears every older bit; the check also avoids shifting a
    // 64-bit word by 64 or more.
    seenSequences_ = static_cast<unsigned>(ahead) >= kJitterSequenceWindow ? 1 : (seenSequences_ << ahead) | 1;
    newestSequence_ = sequence;
    return true;
  }
  // ahead 0 gives behind 0, and bit 0 is always set, so a repeat of the newest is a duplicate.
  const unsigned behind = static_cast<unsigned>(-int{ahead});
  if (behind >= kJitterSequenceWindow) {
    tooOld = true;
    return false;
  }
  if (((seenSequences_ >> behind) & 1) != 0) return false;
  seenSequences_ |= uint64_t{1} << behind;
  return true;
}

void JitterBuffer::grow() {
  // At the cap no silent frame is owed either.
  if (delayUs_ + kJitterDelayStepUs > kJitterMaxDelayUs) return;
  delayUs_ += kJitterDelayStepUs;
  ++silentFrames_;
}

void JitterBuffer::shrink() {
  delayUs_ = std::max(kJitterMinDelayUs, delayUs_ - kJitterDelayStepUs);
  // An owed silent frame is cancelled instead of dropping samples.
  if (silentFrames_ > 0) {
    --silentFrames_;
    return;
  }
  // Skip the next frame's samples: everything buffered plays a frame sooner.
  for (unsigned i = 0; i < frameSamples_; ++i) present_[slotAt(i)] = false;
  playSlot_ = slotAt(frameSamples_);
  playTs_ += frameSamples_;
  // Keeps endTs_ from falling behind the play position.
  if (timestampDistance(endTs_, playTs_) < 0) endTs_ = playTs_;
}

JitterBuffer::Put JitterBuffer::put(uint16_t sequence, uint32_t timestamp, const int16_t* samples, unsigned count,
                                    uint64_t nowUs) {
  count = std::min(count, capacity_);
  if (!running_) {
    start(timestamp, nowUs);
  } else {
    const int64_t offset = timestampDistance(timestamp, playTs_);
    // With capacity 1600 and playTs_ 1000, a 160-sample packet at 2500 has offset 1500 and 1660 >
    // 1600: the buffer restarts at it.
    if (offset + count > capacity_ || offset < -int64_t{capacity_}) start(timestamp, nowUs);  // a jump
  }

  bool tooOld = false;
  if (!takeSequence(sequence, tooOld)) return tooOld ? Put::Late : Put::Duplicate;

  // Taken again because start may have moved playTs_.
  const int32_t offset = timestampDistance(timestamp, playTs_);
  unsigned skipped = 0;
  if (offset < 0) {
    // Its first sample was due already: the delay is too short for this
    // network, unless the silence already owed for an earlier late packet
    // covers it.
    skipped = static_cast<unsigned>(-offset);
    // With 160 samples a frame and one frame owed, a packet 100 samples late does not grow the
    // delay again.
    if (skipped > silentFrames_ * frameSamples_) grow();
    // Any late packet restarts the shrink window, so shrinking waits a full period after it.
    startWindow(nowUs);
    if (skipped >= count) return Put::Late;
  } else {
    // How long before it is due it came: its place behind the next frame,
    // the time to that frame and the silence still to play before it.
    const int64_t leadUs = static_cast<int64_t>(static_cast<uint64_t>(offset) * kMicrosecondsPerSecond / rate_) +
                           (static_cast<int64_t>(nextDueUs_) - static_cast<int64_t>(nowUs)) +
                           static_cast<int64_t>(silentFrames_ * kJitterFrameUs);
    windowMinLeadUs_ = std::min(windowMinLeadUs_, leadUs);
  }

  // The first unplayed sample goes to the play slot itself.
  const unsigned first = offset < 0 ? 0 : static_cast<unsigned>(offset);
  for (unsigned i = skipped; i < count; ++i) {
    const unsigned slot = slotAt(first + i - skipped);
    samples_[slot] = samples[i];
    present_[slot] = true;
  }
  const uint32_t end = timestamp + count;
  if (timestampDistance(end, endTs_) > 0) endTs_ = end;
  lastPlacedUs_ = nowUs;

  // Requiring a step plus the margin leaves every packet of the window at least the margin early
  // after the shrink.
  if (nowUs - windowStartUs_ >= kJitterShrinkAfterUs) {
    if (windowMinLeadUs_ >= static_cast<int64_t>(kJitterDelayStepUs + kJitterShrinkMarginUs)) shrink();
    startWindow(nowUs);
  }
  return Put::Placed;
}

JitterBuffer::Pop JitterBuffer::pop(uint64_t nowUs, int16_t* frame) {
  if (!running_) return Pop::Idle;
  if (nowUs < nextDueUs_) return Pop::NotDue;
  if (timestampDistance(endTs_, playTs_) <= 0 && nowUs - lastPlacedUs_ >= kTalkSpurtEndUs) {
    running_ = false;
    return Pop::Idle;
  }
  // The schedule steps by whole frames from the first due time, not from when pop is called.
  nextDueUs_ += kJitterFrameUs;
  if (silentFrames_ > 0) {
    --silentFrames_;
    std::fill(frame, frame + frameSamples_, int16_t{0});
    return Pop::Concealed;
  }
  bool gap = false;
  for (unsigned i = 0; i < frameSamples_; ++i) {
    const unsigned slot = slotAt(i);
    if (present_[slot]) {
      frame[i] = samples_[slot];
      // Clearing the flag lets the slot be reused once the ring wraps.
      present_[slot] = false;
    } else {
      frame[i] = 0;
      gap = true;
    }
  }
  playSlot_ = slotAt(frameSamples_);
  playTs_ += frameSamples_;
  // Silence with nothing behind it is the talker pausing or a packet not yet
  // come, not a loss.
  const bool ahead = timestampDistance(endTs_, playTs_) > 0;
  if (!ahead) endTs_ = playTs_;
  return gap && ahead ? Pop::Concealed : Pop::Frame;
}
