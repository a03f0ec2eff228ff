// Failed logins per client address, so that the password cannot be guessed
// at network speed: after a few failures an address is locked out for a time
// that doubles with every failure after a lock, and a budget of failures for
// the whole device keeps many addresses together from guessing fast. A
// locked-out answer is refused without being evaluated, so it tells nothing
// of the password.
//
// Times are milliseconds on a 32-bit clock that may wrap; callers pass the
// current time, so the object itself reads no clock. Thread: the event-loop
// thread (no lock of its own).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct LoginGuardPolicy {
  // Failures within `windowMs` that an address may have before its first lock.
  uint32_t freeFailures = 5;
  uint32_t windowMs = 60000;
  // The first lock; each failure after a lock locks again for twice as long,
  // up to `maxLockMs`. At the cap an address gets one answer evaluated per
  // lock, 288 a day.
  uint32_t firstLockMs = 30000;
  uint32_t maxLockMs = 300000;
  // An address without a failure for this long starts afresh.
  uint32_t forgetMs = 3600000;
  // Addresses remembered; the least recently seen goes first, addresses that
  // have logged in last.
  size_t maxAddresses = 256;
  // Failures the whole device takes in a burst, and refills per second. While
  // none is left, only addresses that have logged in before are evaluated.
  uint32_t deviceBurst = 20;
  uint32_t deviceFailuresPerSecond = 2;
};

class LoginGuard {
 public:
  explicit LoginGuard(const LoginGuardPolicy& policy = LoginGuardPolicy{});

  // Whether a Digest answer from `address` may be evaluated now.
  bool mayTry(const std::string& address, uint32_t nowMs);

  struct Failure {
    uint32_t failures = 0;  // failures of the address since it was last forgotten or logged in
    uint32_t lockMs = 0;    // the lock this failure started; 0 for none
    bool deviceLimited = false;  // this failure used the device's last allowance
  };
  // An evaluated answer that failed (a wrong response or an unknown user).
  Failure recordFailure(const std::string& address, uint32_t nowMs);
  // A login that passed: the address is trusted and its failures are
  // forgotten. Returns how many there were.
  uint32_t recordSuccess(const std::string& address, uint32_t nowMs);

  size_t addressCount() const { return entries_.size(); }
  const LoginGuardPolicy& policy() const { return policy_; }

 private:
  struct Entry {
    std::string address;
    uint32_t lastSeenMs = 0;      // last failure or success
    uint32_t failures = 0;
    uint32_t windowStartMs = 0;
    uint32_t inWindow = 0;
    uint32_t lockStartMs = 0;
    uint32_t lockMs = 0;          // length of the last lock; 0 before the first
    bool trusted = false;         // has logged in
  };

  Entry* find(const std::string& address);
  Entry& findOrAdd(const std::string& address, uint32_t nowMs);
  bool locked(const Entry& entry, uint32_t nowMs) const;
  // Refills the device budget up to `nowMs`.
  void refill(uint32_t nowMs);

  LoginGuardPolicy policy_;
  std::vector<Entry> entries_;
  // The device's budget in thousandths of a failure, and when it was filled.
  uint64_t budget_;
  uint32_t budgetFilledMs_ = 0;
  bool budgetStarted_ = false;
};
