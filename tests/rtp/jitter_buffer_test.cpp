// The talk-back jitter buffer on a simulated clock: which samples leave when,
// and what it counts.
#include "rtp/jitter_buffer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr uint32_t kRate = 8000;
constexpr unsigned kFrame = 160;  // 20 ms at 8 kHz
constexpr uint16_t kFirstSequence = 100;
constexpr uint32_t kFirstTimestamp = 5000;

// Packet k of a talker: 20 ms of the level 1000 + k, numbered and stamped k
// packets after the first.
struct Packet {
  int k;
  unsigned arrivalMs;
  JitterBuffer::Put expected = JitterBuffer::Put::Placed;
  uint16_t firstSequence = kFirstSequence;
};

struct Outcome {
  std::vector<JitterBuffer::Put> puts;
  std::string frames;  // "k@ms" per frame of packet k, "_xN" for N silent frames in a row
  unsigned concealed = 0;
  bool mixedFrame = false;  // a frame of more than one level
};

// Feeds the packets at their arrival (1 ms steps; the packets of a step
// before the frames due in it) and takes every frame as it falls due, until
// the buffer is idle after the last packet.
Outcome run(JitterBuffer& buffer, const std::vector<Packet>& packets, unsigned untilMs = 2000) {
  Outcome result;
  unsigned silent = 0;
  auto flushSilence = [&] {
    if (silent != 0) result.frames += "_x" + std::to_string(silent) + " ";
    silent = 0;
  };
  int16_t frame[kFrame];
  for (unsigned ms = 0; ms <= untilMs; ++ms) {
    for (const Packet& packet : packets) {
      if (packet.arrivalMs != ms) continue;
      int16_t samples[kFrame];
      for (int16_t& sample : samples) sample = static_cast<int16_t>(1000 + packet.k);
      result.puts.push_back(buffer.put(static_cast<uint16_t>(packet.firstSequence + packet.k),
                                       kFirstTimestamp + static_cast<uint32_t>(packet.k * int{kFrame}), samples,
                                       kFrame, ms * 1000ull));
    }
    for (;;) {
      const JitterBuffer::Pop pop = buffer.pop(ms * 1000ull, frame);
      if (pop == JitterBuffer::Pop::NotDue || pop == JitterBuffer::Pop::Idle) break;
      if (pop == JitterBuffer::Pop::Concealed) ++result.concealed;
      for (int16_t sample : frame) result.mixedFrame |= sample != frame[0];
      if (frame[0] == 0) {
        ++silent;
        continue;
      }
      flushSilence();
      result.frames += std::to_string(frame[0] - 1000) + "@" + std::to_string(ms) + " ";
    }
  }
  flushSilence();
  if (!result.frames.empty()) result.frames.pop_back();
  return result;
}

using P = JitterBuffer::Put;

TEST(JitterBuffer, PlacesCountsAndPlaysOnTime) {
  struct Row {
    const char* name;
    std::vector<Packet> packets;
    const char* frames;
    unsigned concealed;
    uint64_t delayUs;  // at the end
  };
  // Each spurt starts 20 ms after its first packet; after its last packet the
  // buffer plays silence until 300 ms have passed without one, then idles.
  const Row rows[] = {
      {"in order", {{0, 0}, {1, 20}, {2, 40}, {3, 60}, {4, 80}}, "0@20 1@40 2@60 3@80 4@100 _x13", 0, 20000},
      {"reordered in time", {{0, 0}, {2, 30}, {1, 35}, {3, 60}, {4, 80}}, "0@20 1@40 2@60 3@80 4@100 _x13", 0, 20000},
      {"duplicated",
       {{0, 0}, {1, 20}, {1, 21, P::Duplicate}, {2, 40}, {3, 60}, {4, 80}},
       "0@20 1@40 2@60 3@80 4@100 _x13",
       0,
       20000},
      // The gap has a packet behind it when it is due: concealed.
      {"lost", {{0, 0}, {1, 20}, {3, 60}, {4, 80}}, "0@20 1@40 _x1 3@80 4@100 _x13", 1, 20000},
      // Packet 2 comes 15 ms after its frame was played: dropped, and a silent
      // frame makes the delay 40 ms from then on.
      {"late", {{0, 0}, {1, 20}, {3, 60}, {2, 75, P::Late}, {4, 80}}, "0@20 1@40 _x2 3@100 4@120 _x12", 2, 40000},
      {"sequence numbers wrap",
       {{0, 0, P::Placed, 65534}, {1, 20, P::Placed, 65534}, {2, 40, P::Placed, 65534},
        {1, 45, P::Duplicate, 65534}, {3, 60, P::Placed, 65534}},
       "0@20 1@40 2@60 3@80 _x13",
       0,
       20000},
      // 600 ms ahead is beyond the 500 ms ring: start over 20 ms after it.
      {"jump forwards", {{0, 0}, {1, 20}, {30, 41}, {31, 61}}, "0@20 1@40 30@61 31@81 _x13", 0, 20000},
      {"jump backwards", {{0, 0}, {1, 20}, {-30, 41}, {-29, 61}}, "0@20 1@40 -30@61 -29@81 _x13", 0, 20000},
      {"new talk spurt after silence",
       {{0, 0}, {1, 20}, {40, 800}, {41, 820}},
       "0@20 1@40 _x13 40@820 41@840 _x13",
       0,
       20000},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    JitterBuffer buffer;
    buffer.reset(kRate);
    ASSERT_EQ(buffer.frameSamples(), kFrame);
    const Outcome result = run(buffer, row.packets);
    std::vector<P> expected;
    for (const Packet& packet : row.packets) expected.push_back(packet.expected);
    EXPECT_EQ(result.puts, expected);
    EXPECT_EQ(result.frames, row.frames);
    EXPECT_EQ(result.concealed, row.concealed);
    EXPECT_FALSE(result.mixedFrame);
    EXPECT_EQ(buffer.delayUs(), row.delayUs);
    EXPECT_TRUE(buffer.idle());
  }
}

// A packet that straddles the playing position keeps its part still to come.
TEST(JitterBuffer, KeepsThePartOfALatePacketNotYetPlayed) {
  JitterBuffer buffer;
  buffer.reset(kRate);
  int16_t first[kFrame];
  for (int16_t& sample : first) sample = 1;
  ASSERT_EQ(buffer.put(1, 0, first, kFrame, 0), P::Placed);  // plays at 20 ms
  int16_t frame[kFrame];
  ASSERT_EQ(buffer.pop(20000, frame), JitterBuffer::Pop::Frame);
  // 40 ms of samples from 10 ms on: the first 10 ms were due (played) already.
  int16_t straddling[2 * kFrame];
  for (unsigned i = 0; i < 2 * kFrame; ++i) straddling[i] = static_cast<int16_t>(100 + i);
  EXPECT_EQ(buffer.put(2, kFrame / 2, straddling, 2 * kFrame, 30000), P::Placed);
  EXPECT_EQ(buffer.delayUs(), 40000u);  // it was late: one silent frame first
  EXPECT_EQ(buffer.pop(40000, frame), JitterBuffer::Pop::Concealed);
  EXPECT_EQ(frame[0], 0);
  EXPECT_EQ(buffer.pop(60000, frame), JitterBuffer::Pop::Frame);
  for (unsigned i = 0; i < kFrame; ++i) ASSERT_EQ(frame[i], 100 + kFrame / 2 + i) << i;
  EXPECT_EQ(buffer.pop(80000, frame), JitterBuffer::Pop::Frame);
  for (unsigned i = 0; i < kFrame / 2; ++i) ASSERT_EQ(frame[i], 100 + 3 * kFrame / 2 + i) << i;
  EXPECT_EQ(frame[kFrame / 2], 0);
}

// After a burst of lateness the delay comes back down once the network has
// been calm long enough, a step at a time, and not below its floor.
TEST(JitterBuffer, DelayShrinksBackWhenEveryPacketComesEarly) {
  JitterBuffer buffer;
  buffer.reset(kRate);
  int16_t samples[kFrame] = {};
  int16_t frame[kFrame];
  // Packets 1 to 3 are held up (as by a stalled link), then come at once
  // behind packet 4 (in order of arrival).
  std::vector<Packet> packets = {{0, 0}, {4, 80}, {1, 90}, {2, 90}, {3, 90}};
  for (int k = 5; k < 500; ++k) packets.push_back({k, static_cast<unsigned>(20 * k)});
  std::vector<uint64_t> delays;
  unsigned next = 0;
  for (unsigned ms = 0; ms <= 10000; ++ms) {
    for (; next < packets.size() && packets[next].arrivalMs == ms; ++next) {
      for (int16_t& sample : samples) sample = static_cast<int16_t>(packets[next].k + 1);
      buffer.put(static_cast<uint16_t>(packets[next].k), static_cast<uint32_t>(packets[next].k * int{kFrame}), samples,
                 kFrame, ms * 1000ull);
    }
    JitterBuffer::Pop pop;
    do pop = buffer.pop(ms * 1000ull, frame);
    while (pop != JitterBuffer::Pop::NotDue && pop != JitterBuffer::Pop::Idle);
    if (delays.empty() || delays.back() != buffer.delayUs()) delays.push_back(buffer.delayUs());
  }
  // At 90 ms the next frame to play is packet 4's: packets 1 to 3 start 60, 40
  // and 20 ms before it, all dropped; the first two come later than the
  // silence already owed (none, then one frame) and add a step each. Then
  // every 4 s of on-time packets take a step off, down to the floor.
  const std::vector<uint64_t> expected = {20000, 60000, 40000, 20000};
  EXPECT_EQ(delays, expected);
}

// A talker whose clock runs 0.2 % fast sends more than we play: skipped
// frames keep what it adds to the buffer from piling up.
TEST(JitterBuffer, FastTalkerClockDoesNotPileUpDelay) {
  JitterBuffer buffer;
  buffer.reset(kRate);
  int16_t samples[kFrame];
  int16_t frame[kFrame];
  constexpr int kPackets = 3000;  // a minute
  constexpr uint64_t kIntervalUs = 19960;
  for (int k = 0; k < kPackets; ++k) {
    const uint64_t arrivalUs = k * kIntervalUs;
    for (uint64_t due = buffer.nextDueUs(); due != 0 && due <= arrivalUs; due = buffer.nextDueUs())
      buffer.pop(due, frame);
    for (int16_t& sample : samples) sample = static_cast<int16_t>(k);
    ASSERT_EQ(buffer.put(static_cast<uint16_t>(k), static_cast<uint32_t>(k) * kFrame, samples, kFrame, arrivalUs),
              P::Placed);
  }
  const uint64_t lastArrivalUs = (kPackets - 1) * kIntervalUs;
  uint64_t playedAtUs = 0;
  while (playedAtUs == 0) {
    const uint64_t due = buffer.nextDueUs();
    ASSERT_NE(buffer.pop(due, frame), JitterBuffer::Pop::Idle);
    if (frame[0] == kPackets - 1) playedAtUs = due;
  }
  // 0.2 % of a minute is 120 ms: without skipped frames the last packet would
  // wait that much longer than the first.
  EXPECT_GE(playedAtUs, lastArrivalUs);
  EXPECT_LE(playedAtUs - lastArrivalUs, 60000u);
  EXPECT_EQ(buffer.delayUs(), kJitterMinDelayUs);
}

}  // namespace
