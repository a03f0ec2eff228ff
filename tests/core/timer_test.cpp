/*
 * Tests OneShotTimer, Timer and the DateTimeHelper time functions. OneShotTimer calls back once,
 * interval milliseconds after each Start, and each Start restarts the countdown. Timer repeats
 * until Stop, and destroying either a waiting or an unstarted timer returns quickly. Recorder
 * collects the callback times under a mutex, and waitFor blocks until the n-th call or the
 * timeout. The DateTimeHelper tests check durations across the 32-bit millisecond wrap and the
 * inclusive validity bounds.
 */
#include "core/timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "core/date_time_helper.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Records callback times; lets a test wait for the n-th callback.
struct Recorder {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Clock::time_point> calls;
  std::function<void()> onCall;

  // onCall runs before the mutex is taken, so it can call count() without deadlocking on the
  // non-recursive mutex.
  static void callback(void* arg) {
    auto* self = static_cast<Recorder*>(arg);
    if (self->onCall) self->onCall();
    std::lock_guard<std::mutex> lock(self->mutex);
    self->calls.push_back(Clock::now());
    self->changed.notify_all();
  }
  bool waitFor(size_t n, milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex);
    // Returns false on timeout, which the tests use to show that no callback happened.
    return changed.wait_for(lock, timeout, [&] { return calls.size() >= n; });
  }
  size_t count() {
    std::lock_guard<std::mutex> lock(mutex);
    return calls.size();
  }
};

long long msBetween(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration_cast<milliseconds>(b - a).count();
}

TEST(OneShotTimer, CallsBackOncePerStart) {
  Recorder rec;
  OneShotTimer timer(200, &Recorder::callback, &rec);
  const auto start = Clock::now();
  timer.Start();
  ASSERT_TRUE(rec.waitFor(1, milliseconds(5000)));
  EXPECT_GE(msBetween(start, rec.calls[0]), 195);
  EXPECT_FALSE(rec.waitFor(2, milliseconds(600)));  // no second round without Start
  timer.Start();
  ASSERT_TRUE(rec.waitFor(2, milliseconds(5000)));
}

TEST(OneShotTimer, NothingHappensBeforeTheFirstStart) {
  Recorder rec;
  OneShotTimer timer(10, &Recorder::callback, &rec);
  EXPECT_FALSE(rec.waitFor(1, milliseconds(300)));
}

// Twelve Starts 50 ms apart span about 600 ms, longer than the 300 ms interval, yet no callback
// fires. Each Start pushes the deadline back.
TEST(OneShotTimer, RepeatedStartKeepsPostponingTheCallback) {
  Recorder rec;
  OneShotTimer timer(300, &Recorder::callback, &rec);
  for (int i = 0; i < 12; ++i) {
    timer.Start();
    std::this_thread::sleep_for(milliseconds(50));
  }
  EXPECT_EQ(rec.count(), 0u);
  EXPECT_TRUE(rec.waitFor(1, milliseconds(5000)));  // the last Start still counts
}

TEST(OneShotTimer, CallbackCanRearmWithANewInterval) {
  Recorder rec;
  OneShotTimer timer(50, &Recorder::callback, &rec);
  Clock::time_point rearmedAt;
  rec.onCall = [&] {
    // The count is still 0 inside the first callback, because the call is recorded after onCall
    // returns.
    if (rec.count() == 0) {
      timer.SetInterval(400);
      rearmedAt = Clock::now();
      timer.Start();
    }
  };
  timer.Start();
  ASSERT_TRUE(rec.waitFor(2, milliseconds(5000)));
  EXPECT_GE(msBetween(rearmedAt, rec.calls[1]), 395);
  EXPECT_FALSE(rec.waitFor(3, milliseconds(600)));
}

TEST(Timer, RepeatsUntilStopped) {
  Recorder rec;
  Timer timer(30, &Recorder::callback, &rec);
  timer.Start();
  ASSERT_TRUE(rec.waitFor(3, milliseconds(5000)));
  timer.Stop();
  const size_t afterStop = rec.count();
  std::this_thread::sleep_for(milliseconds(200));
  // One extra call is allowed for a callback already running when Stop was called.
  EXPECT_LE(rec.count(), afterStop + 1);  // at most a callback already under way
}

TEST(Timer, StopBeforeTheIntervalPreventsTheCallback) {
  Recorder rec;
  Timer timer(200, &Recorder::callback, &rec);
  timer.Start();
  std::this_thread::sleep_for(milliseconds(50));
  timer.Stop();
  EXPECT_FALSE(rec.waitFor(1, milliseconds(500)));
}

// With a 60 s interval, destruction must not wait for the interval, whether or not the timer was
// started.
TEST(Timer, DestroyingAWaitingTimerReturnsPromptly) {
  Recorder rec;
  for (bool started : {false, true}) {
    const auto start = Clock::now();
    {
      Timer timer(60000, &Recorder::callback, &rec);
      if (started) timer.Start();
    }
    EXPECT_LT(msBetween(start, Clock::now()), 1000);
  }
  EXPECT_EQ(rec.count(), 0u);
}

TEST(DateTimeHelper, DurationIsWrapSafe) {
  // From 0xFFFFFFF0 there are 16 ms to the wrap and 16 more to 0x10, giving 0x20.
  EXPECT_EQ(DateTimeHelper::DurationBetween(0xFFFFFFF0u, 0x10u), 0x20u);
  EXPECT_EQ(DateTimeHelper::DurationBetween(1000u, 1500u), 500u);
  const uint32_t start = DateTimeHelper::GetMiliseconds();
  std::this_thread::sleep_for(milliseconds(20));
  const uint32_t elapsed = DateTimeHelper::GetDuration(start);
  EXPECT_GE(elapsed, 20u);
  EXPECT_LT(elapsed, 5000u);
}

TEST(DateTimeHelper, ValidityRanges) {
  struct Row {
    int32_t offset;
    bool valid;
  };
  // Offsets are valid within plus or minus 86400 seconds inclusive.
  for (const Row& r : {Row{86400, true}, Row{86401, false}, Row{-86400, true}, Row{-86401, false}, Row{0, true}})
    EXPECT_EQ(DateTimeHelper::ValidateTimeZone(r.offset), r.valid) << r.offset;
  struct Stamp {
    uint32_t t;
    bool valid;
  };
  // Both bounds are inclusive, and one second outside either one fails, as do 0 and the largest
  // value.
  for (const Stamp& s : {Stamp{1420113599u, false}, Stamp{1420113600u, true}, Stamp{2082801600u, true},
                         Stamp{2082801601u, false}, Stamp{0u, false}, Stamp{0xFFFFFFFFu, false}})
    EXPECT_EQ(DateTimeHelper::ValidateTimestamp(s.t), s.valid) << s.t;
}

}  // namespace
