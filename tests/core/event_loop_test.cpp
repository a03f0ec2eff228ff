#include "core/event_loop.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

long long msSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// A connected socket pair; the loop needs at least one registered socket to run.
struct SocketPair {
  int fds[2] = {-1, -1};
  SocketPair() { EXPECT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, fds)); }
  ~SocketPair() {
    close(fds[0]);
    close(fds[1]);
  }
  void makeReadable() { ASSERT_EQ(1, write(fds[1], "x", 1)); }
};

class EventLoopTest : public ::testing::Test {
 protected:
  EventLoop loop;
  SocketPair idle;
  void SetUp() override { loop.addSocket(idle.fds[0], [] {}, [] {}); }
};

TEST(EventLoopEmpty, ReturnsAtOnceWithoutRunningTimers) {
  EventLoop loop;
  bool fired = false;
  loop.addTimer(0, [&] { fired = true; });
  const auto start = Clock::now();
  loop.runOnce(1000000);
  EXPECT_LT(msSince(start), 100);
  EXPECT_FALSE(fired);
}

TEST_F(EventLoopTest, WaitsForTheLimitWhenNothingHappens) {
  const auto start = Clock::now();
  loop.runOnce(200000);
  const auto elapsed = msSince(start);
  EXPECT_GE(elapsed, 190);
  EXPECT_LT(elapsed, 2000);
}

TEST_F(EventLoopTest, WaitIsBoundedByTheNextTimer) {
  bool fired = false;
  loop.addTimer(100000, [&] { fired = true; });
  const auto start = Clock::now();
  loop.runOnce(1000000);
  const auto elapsed = msSince(start);
  EXPECT_TRUE(fired);
  EXPECT_GE(elapsed, 95);
  EXPECT_LT(elapsed, 900);
}

TEST_F(EventLoopTest, TimersRunByDueTimeThenArmingOrder) {
  std::vector<int> order;
  loop.addTimer(20000, [&] { order.push_back(100); });
  for (int i = 0; i < 50; ++i) loop.addTimer(0, [&order, i] { order.push_back(i); });
  loop.runOnce(0);  // only the 50 immediate ones are due
  loop.runOnce(1000000);
  std::vector<int> expected;
  for (int i = 0; i < 50; ++i) expected.push_back(i);
  expected.push_back(100);
  EXPECT_EQ(order, expected);
}

TEST_F(EventLoopTest, ATimerRearmingItselfDoesNotStallThePass) {
  // "Now" is taken once per pass: a callback that keeps re-arming itself at
  // zero delay cannot keep the pass going past the microsecond it started in.
  int runs = 0;
  std::function<void()> rearm = [&] {
    ++runs;
    loop.addTimer(0, rearm);
  };
  loop.addTimer(0, rearm);
  loop.runOnce(0);
  const int firstPass = runs;
  EXPECT_GE(firstPass, 1);
  const auto start = Clock::now();
  loop.runOnce(1000000);  // already due: no wait
  EXPECT_LT(msSince(start), 500);
  EXPECT_GT(runs, firstPass);
}

TEST_F(EventLoopTest, CancelErasesArmedTimersAndZeroesFiredIds) {
  int fired = 0;
  uint64_t pending = loop.addTimer(0, [&] { fired += 10; });
  uint64_t firedId = loop.addTimer(0, [&] { ++fired; });
  loop.cancelTimer(pending);
  EXPECT_EQ(pending, 0u);
  loop.runOnce(0);
  EXPECT_EQ(fired, 1);
  loop.cancelTimer(firedId);  // already fired: nothing to erase
  EXPECT_EQ(firedId, 0u);
  uint64_t none = 0;
  loop.cancelTimer(none);
  EXPECT_EQ(none, 0u);
}

TEST_F(EventLoopTest, HandlersSeeTheSocketTableOfTheirPass) {
  SocketPair a;
  SocketPair b;
  int aReads = 0;
  int bReads = 0;
  a.makeReadable();
  b.makeReadable();
  loop.addSocket(a.fds[0], [&] {
    ++aReads;
    loop.removeSocket(a.fds[0]);
    loop.addSocket(b.fds[0], [&] { ++bReads; }, [] {});
  }, [] {});
  loop.runOnce(0);
  EXPECT_EQ(aReads, 1);
  EXPECT_EQ(bReads, 0);  // b was not in this pass's copy
  loop.runOnce(0);
  EXPECT_EQ(aReads, 1);
  EXPECT_EQ(bReads, 1);
}

TEST_F(EventLoopTest, ReplacingHandlersKeepsOneEntry) {
  SocketPair a;
  int first = 0;
  int second = 0;
  a.makeReadable();
  loop.addSocket(a.fds[0], [&] { ++first; }, [] {});
  loop.addSocket(a.fds[0], [&] { ++second; }, [] {});
  loop.runOnce(0);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 1);
}

TEST_F(EventLoopTest, ThrowingHandlerPropagatesWithTheLockReleased) {
  SocketPair a;
  a.makeReadable();
  loop.addSocket(a.fds[0], [] { throw std::runtime_error("boom"); }, [] {});
  EXPECT_THROW(loop.runOnce(0), std::runtime_error);
  std::thread other([&] {
    loop.lockShared();
    loop.unlockShared();
  });
  other.join();  // would hang if the exclusive lock had been kept
}

TEST_F(EventLoopTest, HandlersRemovedOrReplacedEarlierInThePassDoNotRun) {
  // Three ready sockets; the handler of the lowest removes the second and
  // registers new handlers for the third (as a TEARDOWN destroying a UDP
  // transport whose RTCP socket is ready in the same pass, and a new
  // transport given the same descriptor number).
  SocketPair p1;
  SocketPair p2;
  SocketPair p3;
  std::vector<SocketPair*> pairs = {&p1, &p2, &p3};
  std::sort(pairs.begin(), pairs.end(), [](SocketPair* a, SocketPair* b) { return a->fds[0] < b->fds[0]; });
  int first = 0;
  int removed = 0;
  int replacedOld = 0;
  int replacedNew = 0;
  for (SocketPair* p : pairs) p->makeReadable();
  loop.addSocket(pairs[1]->fds[0], [&] { ++removed; }, [] {});
  loop.addSocket(pairs[2]->fds[0], [&] { ++replacedOld; }, [] {});
  loop.addSocket(pairs[0]->fds[0], [&] {
    ++first;
    loop.removeSocket(pairs[0]->fds[0]);
    loop.removeSocket(pairs[1]->fds[0]);
    loop.addSocket(pairs[2]->fds[0], [&] { ++replacedNew; }, [] {});
  }, [] {});
  loop.runOnce(0);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(removed, 0);
  EXPECT_EQ(replacedOld, 0);
  EXPECT_EQ(replacedNew, 0);  // registered after the wait began
  loop.runOnce(0);
  EXPECT_EQ(replacedNew, 1);
  EXPECT_EQ(removed, 0);
}

TEST_F(EventLoopTest, AHandlerMayDestroyItselfWhileItRuns) {
  SocketPair a;
  a.makeReadable();
  auto owned = std::make_shared<int>(7);
  std::weak_ptr<int> watch = owned;
  int seen = 0;
  loop.addSocket(a.fds[0], [&, owned] {
    loop.removeSocket(a.fds[0]);  // drops the handler holding `owned`...
    seen = *owned;                // ...which must stay alive until it returns
  }, [] {});
  owned.reset();
  loop.runOnce(0);
  EXPECT_EQ(seen, 7);
  EXPECT_TRUE(watch.expired());
}

TEST_F(EventLoopTest, ADescriptorClosedWhileRegisteredIsDroppedOnceWithoutSpinning) {
  LogCapture log;  // first: it opens descriptors of its own
  const int fd = dup(idle.fds[0]);
  ASSERT_GE(fd, 0);
  int runs = 0;
  loop.addSocket(fd, [&] { ++runs; }, [&] { ++runs; });
  close(fd);  // its owner forgot to unregister it
  loop.runOnce(0);
  EXPECT_FALSE(loop.hasSocket(fd));
  const auto start = Clock::now();
  loop.runOnce(200000);  // waits again instead of failing at once
  EXPECT_GE(msSince(start), 190);
  const std::string text = log.text();
  EXPECT_EQ(occurrences(text, "[E] DizoZezova: descriptor " + std::to_string(fd) + " was closed while registered"), 1u)
      << text;
  EXPECT_EQ(runs, 0);
}

TEST_F(EventLoopTest, DescriptorsAboveTheOldSelectRangeAreWatched) {
  rlimit lim{};
  ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &lim));
  constexpr int kHigh = 1500;
  if (lim.rlim_max <= kHigh) GTEST_SKIP() << "hard descriptor limit too low to test";
  const rlimit saved = lim;
  lim.rlim_cur = kHigh + 1;
  ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &lim));
  SocketPair a;
  ASSERT_EQ(dup2(a.fds[0], kHigh), kHigh);
  int reads = 0;
  EXPECT_TRUE(loop.addSocket(kHigh, [&] { ++reads; }, [] {}));
  a.makeReadable();
  loop.runOnce(1000000);
  EXPECT_EQ(reads, 1);
  loop.removeSocket(kHigh);
  close(kHigh);
  setrlimit(RLIMIT_NOFILE, &saved);
}

TEST_F(EventLoopTest, WakeEndsTheWaitFromAnotherThread) {
  std::thread waker([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    loop.wake();
  });
  const auto start = Clock::now();
  loop.runOnce(5000000);
  EXPECT_LT(msSince(start), 2000);
  waker.join();
}

TEST_F(EventLoopTest, TimerArmedFromAnotherThreadEndsTheWait) {
  bool fired = false;
  std::thread pump([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    SharedLoopLock lock(loop);
    loop.addTimer(10000, [&] { fired = true; });
  });
  // The first pass sleeps until the timer's arming ends it; the second runs it.
  const auto start = Clock::now();
  while (!fired && msSince(start) < 3000) loop.runOnce(5000000);
  EXPECT_TRUE(fired);
  EXPECT_LT(msSince(start), 1000);
  pump.join();
}

// A pump that leaves a tail unsent has the loop watch the connection: the
// watch ends the current wait, its handler runs once when the descriptor
// takes bytes (registered or not), and an unwatched one does not run.
TEST_F(EventLoopTest, WriteWatchFromAnotherThreadRunsOnceWhenWritable) {
  SocketPair connection;  // writable at once; not registered for reading
  int runs = 0;
  std::thread pump([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    SharedLoopLock lock(loop);
    loop.watchWritable(connection.fds[0], [&] { ++runs; });
  });
  const auto start = Clock::now();
  while (runs == 0 && msSince(start) < 3000) loop.runOnce(5000000);
  EXPECT_EQ(runs, 1);
  EXPECT_LT(msSince(start), 1000);
  pump.join();
  loop.runOnce(50000);
  EXPECT_EQ(runs, 1);

  // Registered for reading too; unwatched before the pass.
  loop.addSocket(connection.fds[0], [] {}, [] {});
  loop.watchWritable(connection.fds[0], [&] { ++runs; });
  loop.runOnce(50000);
  EXPECT_EQ(runs, 2);
  loop.watchWritable(connection.fds[0], [&] { ++runs; });
  loop.unwatchWritable(connection.fds[0]);
  loop.runOnce(50000);
  EXPECT_EQ(runs, 2);
  loop.removeSocket(connection.fds[0]);
}

TEST_F(EventLoopTest, PumpThreadsArmTimersConcurrently) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 2000;
  int fired = 0;  // timers run on this thread only
  std::vector<std::thread> pumps;
  for (int t = 0; t < kThreads; ++t) {
    pumps.emplace_back([&] {
      SharedLoopLock lock(loop);
      for (int i = 0; i < kPerThread; ++i) {
        uint64_t id = loop.addTimer(0, [&] { ++fired; });
        if (i % 2 == 1) loop.cancelTimer(id);
      }
    });
  }
  for (auto& p : pumps) p.join();
  loop.runOnce(0);
  EXPECT_EQ(fired, kThreads * kPerThread / 2);
}

}  // namespace
