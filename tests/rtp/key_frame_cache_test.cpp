// The key-frame cache: what it keeps, when it is current, and how long the
// pump of a channel nobody plays may rest before the next key frame is due.
#include "rtp/key_frame_cache.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <utility>
#include <vector>

#include "rtp/rtp_constants.h"
#include "tests/rtp/rtp_test_support.h"

namespace {

using Batch = BrokerBatch;

const Bytes kSps = makeNalUnit(0x67, 8);
const Bytes kPps = makeNalUnit(0x68, 3);
const Bytes kIdr = makeNalUnit(0x65, 3000);

Batch keyFrame(uint64_t captureUs) { return Batch({{kSps, 7}, {kPps, 8}, {kIdr, 5}}, captureUs); }
Batch slice(uint64_t captureUs) { return Batch({{makeNalUnit(0x41, 500), 1}}, captureUs); }

void note(KeyFrameCache& cache, const Batch& batch, uint32_t nowMs, bool contiguous = true) {
  cache.noteBatch(batch.units.data(), static_cast<uint32_t>(batch.units.size()), batch.data.data(), contiguous, nowMs);
}

TEST(KeyFrameCache, KeepsTheLastKeyFrameWholeOrNothing) {
  KeyFrameCache cache;
  cache.reset(0);
  note(cache, slice(900000), 5);
  EXPECT_EQ(cache.unitCount(), 0u);
  EXPECT_FALSE(cache.current(5));

  note(cache, keyFrame(1000000), 10);
  note(cache, slice(1040000), 50);  // a predicted frame leaves it as it is
  ASSERT_EQ(cache.unitCount(), 3u);
  const Bytes* nals[] = {&kSps, &kPps, &kIdr};
  for (unsigned i = 0; i < 3; ++i) {
    const KeyFrameCache::Unit unit = cache.unit(i);
    EXPECT_EQ(Bytes(unit.data, unit.data + unit.size), *nals[i]);
    EXPECT_EQ(unit.timestampUs, 1000000u);
  }
  // With no interval learnt yet, current for as long as one may be.
  EXPECT_TRUE(cache.current(10 + kKeyFrameFollowMaxMs));
  EXPECT_FALSE(cache.current(11 + kKeyFrameFollowMaxMs));

  // Beyond the caps nothing is kept: a cut key frame would not decode.
  Batch tooMany({{kSps, 7}}, 2000000);
  for (unsigned i = 0; i < kKeyFrameMaxUnits; ++i) {
    TVideoFrameUnit unit = tooMany.units[0];
    unit.type = 1;
    tooMany.units.push_back(unit);
    tooMany.data.insert(tooMany.data.end(), kSps.begin(), kSps.end());
  }
  note(cache, tooMany, 60);
  EXPECT_EQ(cache.unitCount(), 0u);
  note(cache, keyFrame(3000000), 70);
  ASSERT_EQ(cache.unitCount(), 3u);
  note(cache, Batch({{kSps, 7}, {makeNalUnit(0x65, kKeyFrameMaxBytes), 5}}, 4000000), 80);
  EXPECT_EQ(cache.unitCount(), 0u);
}

TEST(KeyFrameCache, LearnsTheIntervalAndRestsUntilShortlyBeforeTheNextKeyFrame) {
  KeyFrameCache cache;
  cache.reset(0);
  EXPECT_EQ(cache.rest(100), 0u);  // learning: every batch
  note(cache, keyFrame(1000000), 100);
  for (uint32_t t = 200; t < 1100; t += 100) {
    note(cache, slice(1000000 + (t - 100) * 1000), t);
    EXPECT_EQ(cache.rest(t), 0u);
  }
  note(cache, keyFrame(2000000), 1100);  // every batch between two key frames: 1000 ms
  EXPECT_EQ(cache.intervalMs(), 1000u);
  EXPECT_TRUE(cache.current(1100 + 1000 + kKeyFrameWakeMarginMs));
  EXPECT_FALSE(cache.current(1101 + 1000 + kKeyFrameWakeMarginMs));

  // Rests of at most kPumpUnwatchedCheckMs up to kKeyFrameWakeMarginMs before
  // the next one is due; then every batch until it comes.
  const uint32_t wake = 1100 + 1000 - kKeyFrameWakeMarginMs;
  EXPECT_EQ(cache.rest(1100), wake - 1100);
  EXPECT_EQ(cache.rest(wake - 100), 100u);
  EXPECT_EQ(cache.rest(wake), 0u);
  EXPECT_EQ(cache.rest(2100 + kKeyFrameFollowMaxMs - 1), 0u);
  note(cache, keyFrame(3000000), 2100);  // on time after a rest: the interval stays
  EXPECT_EQ(cache.intervalMs(), 1000u);

  // A key frame that does not come: sampled again after kKeyFrameFollowMaxMs.
  EXPECT_EQ(cache.rest(3100 + kKeyFrameFollowMaxMs), kPumpUnwatchedCheckMs);
  // It came late after the rest: the interval grew, it is learnt again...
  note(cache, keyFrame(6000000), 5200);
  EXPECT_EQ(cache.intervalMs(), 0u);
  // ...but not across a lost batch.
  note(cache, slice(6500000), 5700, false);
  note(cache, keyFrame(7000000), 6200);
  EXPECT_EQ(cache.intervalMs(), 0u);
  note(cache, keyFrame(7500000), 6700);
  EXPECT_EQ(cache.intervalMs(), 500u);
}

// How far a replay moves the key frame's capture times to stamp it with
// its send time: to the capture clock's reading then, as the newest batch
// tells it; never back, never as far as the next key frame's (a millisecond
// short of the learnt interval, or kKeyFrameFollowMaxMs unlearnt).
TEST(KeyFrameCache, AgeAtASendTime) {
  struct Row {
    const char* name;
    bool learnt;              // the interval (1000 ms) is known
    uint64_t newestCaptureUs;  // a slice noted after the key frame (captured at 1 s); 0: none
    long long sinceTakenUs;    // from the newest batch to the send
    unsigned long long expected;
  };
  const Row rows[] = {
      {"Fresh", false, 0, 300000, 300000},
      {"ClockSetBack", false, 0, -5000, 0},
      {"NewestBatchSetsTheClock", false, 1300000, 100000, 400000},
      {"OverdueCappedShortOfTheInterval", true, 0, 1100000, 999000},
      {"WithinTheInterval", true, 0, 998500, 998500},
      {"UnlearntCappedAtTheFollowLimit", false, 0, 2500000, 2000000},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    KeyFrameCache cache;
    cache.reset(0);
    if (row.learnt) {
      note(cache, keyFrame(0), 100);
      note(cache, keyFrame(1000000), 1100);
      ASSERT_EQ(cache.intervalMs(), 1000u);
    } else {
      note(cache, keyFrame(1000000), 100);
    }
    if (row.newestCaptureUs != 0) note(cache, slice(row.newestCaptureUs), 400);
    const timeval taken = cache.newestTakenAt();
    const long long atUs = static_cast<long long>(taken.tv_sec) * 1000000 + taken.tv_usec + row.sinceTakenUs;
    const timeval now = {static_cast<time_t>(atUs / 1000000), static_cast<suseconds_t>(atUs % 1000000)};
    EXPECT_EQ(cache.ageUs(now), row.expected);
  }
}

// At 30 frames a second the pump wakes three frame intervals before the next
// key frame rather than kKeyFrameWakeMarginMs: it takes the key frame and the
// two batches before it.
TEST(KeyFrameCache, WakesThreeFramesBeforeTheKeyFrameAtHighFrameRates) {
  KeyFrameCache cache;
  cache.reset(0);
  note(cache, keyFrame(1000000), 0);
  EXPECT_EQ(cache.frameMs(), 0u);  // one batch tells no interval
  for (uint32_t i = 1; i < 30; ++i) {
    note(cache, slice(1000000 + 33333ull * i), 33 * i);
    EXPECT_EQ(cache.rest(33 * i), 0u);
  }
  note(cache, keyFrame(2000000), 1000);
  EXPECT_EQ(cache.intervalMs(), 1000u);
  EXPECT_EQ(cache.frameMs(), 33u);
  EXPECT_EQ(cache.rest(1000), 1000u - 3 * 33);
  // A lost batch in between tells no frame interval.
  note(cache, slice(2900000), 1900);
  note(cache, slice(2966667), 1966, false);
  EXPECT_EQ(cache.frameMs(), 33u);
}

}  // namespace
