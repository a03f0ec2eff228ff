// The failed-login table: when an address is locked and for how long, what a
// login clears, the device-wide budget, and its bound on addresses.
#include "rtsp/login_guard.h"

#include <gtest/gtest.h>

#include <string>

namespace {

LoginGuardPolicy smallPolicy() {
  LoginGuardPolicy policy;
  policy.freeFailures = 5;
  policy.windowMs = 60000;
  policy.firstLockMs = 30000;
  policy.maxLockMs = 120000;
  policy.forgetMs = 3600000;
  policy.maxAddresses = 4;
  policy.deviceBurst = 1000;  // out of the way unless a test sets it
  return policy;
}

// Guesses as fast as allowed from `address` for `durationMs`, starting at
// `startMs`; returns how many were evaluated.
int guessFor(LoginGuard& guard, const std::string& address, uint32_t startMs, uint32_t durationMs) {
  int evaluated = 0;
  for (uint32_t t = startMs; t - startMs < durationMs; t += 100) {
    if (!guard.mayTry(address, t)) continue;
    ++evaluated;
    guard.recordFailure(address, t);
  }
  return evaluated;
}

TEST(LoginGuard, LocksAfterTheFreeFailuresAndDoublesUpToTheCap) {
  LoginGuard guard(smallPolicy());
  uint32_t now = 0xFFFFF000u;  // the clock wraps during the test
  for (uint32_t i = 1; i < 5; ++i) {
    ASSERT_TRUE(guard.mayTry("10.0.0.1", now));
    const LoginGuard::Failure failure = guard.recordFailure("10.0.0.1", now);
    EXPECT_EQ(failure.failures, i);
    EXPECT_EQ(failure.lockMs, 0u);
    now += 1000;
  }
  EXPECT_EQ(guard.recordFailure("10.0.0.1", now).lockMs, 30000u);
  // Locks follow one another, each twice the last, up to the cap.
  const uint32_t expected[] = {60000, 120000, 120000};
  uint32_t lock = 30000;
  for (uint32_t next : expected) {
    EXPECT_FALSE(guard.mayTry("10.0.0.1", now + lock - 1));
    EXPECT_TRUE(guard.mayTry("10.0.0.2", now + lock - 1));  // others are not affected
    now += lock;
    ASSERT_TRUE(guard.mayTry("10.0.0.1", now));
    EXPECT_EQ(guard.recordFailure("10.0.0.1", now).lockMs, next);
    lock = next;
  }
}

TEST(LoginGuard, GuessesOverTimeStayFew) {
  LoginGuard guard(smallPolicy());
  EXPECT_EQ(guessFor(guard, "10.0.0.1", 0, 30000), 5);
  LoginGuardPolicy dayPolicy = smallPolicy();
  dayPolicy.maxLockMs = 300000;
  LoginGuard day(dayPolicy);
  EXPECT_LE(guessFor(day, "10.0.0.1", 0, 86400000u), 300);
}

TEST(LoginGuard, FailuresSpreadOverTimeDoNotLock) {
  LoginGuard guard(smallPolicy());
  // Four failures a minute, an hour long: a user who mistypes now and then.
  for (uint32_t t = 0; t < 3600000; t += 15000) {
    ASSERT_TRUE(guard.mayTry("10.0.0.1", t)) << t;
    EXPECT_EQ(guard.recordFailure("10.0.0.1", t).lockMs, 0u) << t;
  }
}

TEST(LoginGuard, ALoginClearsTheFailuresAndAQuietAddressIsForgotten) {
  LoginGuard guard(smallPolicy());
  for (int i = 0; i < 5; ++i) guard.recordFailure("10.0.0.1", 0);
  EXPECT_FALSE(guard.mayTry("10.0.0.1", 1000));
  EXPECT_TRUE(guard.mayTry("10.0.0.1", 30000));
  EXPECT_EQ(guard.recordSuccess("10.0.0.1", 30000), 5u);
  EXPECT_EQ(guard.recordSuccess("10.0.0.1", 30001), 0u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(guard.recordFailure("10.0.0.1", 31000).lockMs, 0u);

  for (int i = 0; i < 5; ++i) guard.recordFailure("10.0.0.2", 0);
  // An hour after its last failure the address starts afresh: no doubled lock.
  EXPECT_TRUE(guard.mayTry("10.0.0.2", 3600000));
  EXPECT_EQ(guard.recordFailure("10.0.0.2", 3600000).lockMs, 0u);
}

TEST(LoginGuard, TheDeviceBudgetHoldsManyAddressesButNotTrustedOnes) {
  LoginGuardPolicy policy = smallPolicy();
  policy.maxAddresses = 64;
  policy.deviceBurst = 10;
  policy.deviceFailuresPerSecond = 2;
  LoginGuard guard(policy);
  guard.recordSuccess("10.0.0.100", 0);
  bool limited = false;
  int evaluated = 0;
  for (int a = 0; a < 50; ++a) {
    const std::string address = "10.0.1." + std::to_string(a);
    if (!guard.mayTry(address, 0)) continue;
    ++evaluated;
    limited = guard.recordFailure(address, 0).deviceLimited || limited;
  }
  EXPECT_EQ(evaluated, 10);
  EXPECT_TRUE(limited);
  EXPECT_FALSE(guard.mayTry("10.0.2.1", 0));
  EXPECT_TRUE(guard.mayTry("10.0.0.100", 0));
  // Two a second come back.
  EXPECT_TRUE(guard.mayTry("10.0.2.1", 500));
  guard.recordFailure("10.0.2.1", 500);
  EXPECT_FALSE(guard.mayTry("10.0.2.2", 500));
}

TEST(LoginGuard, TheTableIsBoundedAndKeepsTrustedAddresses) {
  LoginGuardPolicy policy = smallPolicy();
  policy.maxAddresses = 3;
  LoginGuard guard(policy);
  guard.recordSuccess("10.0.0.100", 0);
  for (int i = 0; i < 5; ++i) guard.recordFailure("10.0.0.1", 10);  // locked
  for (int a = 0; a < 100; ++a) guard.recordFailure("10.0.1." + std::to_string(a), static_cast<uint32_t>(20 + a));
  EXPECT_EQ(guard.addressCount(), 3u);
  // The locked address was the least recently seen of those that never
  // logged in, so it went; the trusted one stayed.
  EXPECT_TRUE(guard.mayTry("10.0.0.1", 200));
  EXPECT_EQ(guard.recordSuccess("10.0.0.100", 200), 0u);
  EXPECT_EQ(guard.addressCount(), 3u);
}

}  // namespace
