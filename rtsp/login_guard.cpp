/*
 * Keeps a bounded table of per-address failure records and a device-wide failure budget counted in
 * thousandths of a failure. mayTry consults both before an answer is evaluated, and recordFailure
 * or recordSuccess then updates them. Every interval is an unsigned difference on the 32-bit
 * clock, so intervals stay right across a wrap.
 */
#include "rtsp/login_guard.h"

#include <algorithm>

namespace {
constexpr uint64_t kUnit = 1000;  // budget units per failure

// Example: then 4294967000 and now 296 give 592 ms.
uint32_t since(uint32_t thenMs, uint32_t nowMs) { return nowMs - thenMs; }  // wraps with the clock
}  // namespace

LoginGuard::LoginGuard(const LoginGuardPolicy& policy)
    : policy_(policy), budget_(static_cast<uint64_t>(policy.deviceBurst) * kUnit) {
  // At least one slot, so that eviction in findOrAdd always has an entry to replace.
  policy_.maxAddresses = std::max<size_t>(policy_.maxAddresses, 1);
  entries_.reserve(policy_.maxAddresses);
}

LoginGuard::Entry* LoginGuard::find(const std::string& address) {
  for (Entry& entry : entries_)
    if (entry.address == address) return &entry;
  return nullptr;
}

LoginGuard::Entry& LoginGuard::findOrAdd(const std::string& address, uint32_t nowMs) {
  if (Entry* entry = find(address)) {
    // A stale record is reset on lookup and keeps only whether the address has logged in. A lock
    // still running keeps the record whatever its age.
    if (entry->failures != 0 && since(entry->lastSeenMs, nowMs) >= policy_.forgetMs && !locked(*entry, nowMs)) {
      const bool trusted = entry->trusted;
      *entry = Entry{};
      entry->address = address;
      entry->trusted = trusted;
    }
    return *entry;
  }
  if (entries_.size() >= policy_.maxAddresses) {
    // The least recently seen goes; one that has logged in only when all have.
    auto oldest = entries_.end();
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (oldest == entries_.end() || (oldest->trusted && !it->trusted) ||
          (oldest->trusted == it->trusted && since(it->lastSeenMs, nowMs) > since(oldest->lastSeenMs, nowMs)))
        oldest = it;
    }
    *oldest = entries_.back();
    entries_.pop_back();
  }
  entries_.push_back(Entry{});
  entries_.back().address = address;
  entries_.back().lastSeenMs = nowMs;
  return entries_.back();
}

bool LoginGuard::locked(const Entry& entry, uint32_t nowMs) const {
  return entry.lockMs != 0 && since(entry.lockStartMs, nowMs) < entry.lockMs;
}

void LoginGuard::refill(uint32_t nowMs) {
  const uint64_t full = static_cast<uint64_t>(policy_.deviceBurst) * kUnit;
  if (budgetStarted_) {
    // At most a full budget's worth: a long gap must not overflow the product.
    const uint64_t elapsed = std::min<uint64_t>(since(budgetFilledMs_, nowMs), 3600000);
    // Example: at 2 per second, 1500 ms since the last fill adds 3000, that is three failures,
    // capped at deviceBurst times 1000.
    budget_ = std::min(full, budget_ + elapsed * policy_.deviceFailuresPerSecond);
  }
  budgetStarted_ = true;
  budgetFilledMs_ = nowMs;
}

bool LoginGuard::mayTry(const std::string& address, uint32_t nowMs) {
  const Entry* entry = find(address);
  if (entry != nullptr && locked(*entry, nowMs)) return false;
  refill(nowMs);
  // A trusted address passes even when the budget is spent; a locked one is refused before any
  // refill.
  return budget_ >= kUnit || (entry != nullptr && entry->trusted);
}

LoginGuard::Failure LoginGuard::recordFailure(const std::string& address, uint32_t nowMs) {
  refill(nowMs);
  Failure result;
  // An empty budget is never driven below zero; the failure still counts for the address.
  if (budget_ >= kUnit) {
    budget_ -= kUnit;
    result.deviceLimited = budget_ < kUnit;
  }
  Entry& entry = findOrAdd(address, nowMs);
  if (entry.inWindow == 0 || since(entry.windowStartMs, nowMs) >= policy_.windowMs) {
    entry.windowStartMs = nowMs;
    entry.inWindow = 0;
  }
  ++entry.inWindow;
  ++entry.failures;
  entry.lastSeenMs = nowMs;
  // With the defaults, the fifth failure within a minute locks for 30 s; later failures lock for
  // 60 s, 120 s, 240 s, then 300 s.
  if (entry.lockMs != 0) {
    // Locked before and failing again once the lock is over: twice as long.
    entry.lockMs = static_cast<uint32_t>(std::min<uint64_t>(policy_.maxLockMs, uint64_t{entry.lockMs} * 2));
  } else if (entry.inWindow >= policy_.freeFailures) {
    entry.lockMs = policy_.firstLockMs;
  } else {
    result.failures = entry.failures;
    return result;
  }
  entry.lockStartMs = nowMs;
  result.failures = entry.failures;
  result.lockMs = entry.lockMs;
  return result;
}

uint32_t LoginGuard::recordSuccess(const std::string& address, uint32_t nowMs) {
  Entry& entry = findOrAdd(address, nowMs);
  const uint32_t failures = entry.failures;
  // Clears any lock and its doubling, so later failures start over from the free ones.
  entry = Entry{};
  entry.address = address;
  entry.lastSeenMs = nowMs;
  entry.trusted = true;
  return failures;
}
