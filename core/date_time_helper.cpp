/*
 * Static time helpers: elapsed time from the monotonic clock, setting the wall clock, and range
 * checks written as single unsigned comparisons.
 */
#include "core/date_time_helper.h"

#include <ctime>

#include "core/monotonic_clock.h"

int64_t DateTimeHelper::GetSeconds() { return static_cast<int64_t>(monotonicUs() / 1000000u); }

// Unsigned arithmetic: the readings wrap every 49.7 days (ms) and 71.6 minutes (µs) by design.
uint32_t DateTimeHelper::GetMiliseconds() { return static_cast<uint32_t>(monotonicUs() / 1000u); }

uint32_t DateTimeHelper::GetMicroseconds() { return static_cast<uint32_t>(monotonicUs()); }

uint32_t DateTimeHelper::GetDuration(uint32_t start) { return DurationBetween(start, GetMiliseconds()); }

bool DateTimeHelper::SetTime(int64_t seconds) {
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(seconds);
  // With a 32-bit time_t the cast truncates, so a value that does not survive the round trip is
  // refused before the clock is touched.
  if (static_cast<int64_t>(ts.tv_sec) != seconds) return false;  // 32-bit time_t
  return clock_settime(CLOCK_REALTIME, &ts) == 0;
}

bool DateTimeHelper::ValidateTimeZone(int32_t offset) {
  // Adding 86400 maps the valid range onto [0, 172800]; -86401 wraps to 2^32 - 1 and fails.
  return static_cast<uint32_t>(offset) + 86400u <= 172800u;
}

// The added constant is 2^32 minus the lower bound and the right side is upper minus lower, so any
// t below 1420113600 wraps high and fails.
bool DateTimeHelper::ValidateTimestamp(uint32_t t) { return t + 0xab5ac940u <= 0x277fd100u; }

bool DateTimeHelper::CurrentTimeIsValid() {
  timespec ts{};
  if (clock_gettime(CLOCK_REALTIME, &ts) != 0) return false;
  // Pre-epoch times and times beyond 32 bits are refused before the narrowing cast.
  if (ts.tv_sec < 0 || static_cast<uint64_t>(ts.tv_sec) > 0xFFFFFFFFu) return false;
  return ValidateTimestamp(static_cast<uint32_t>(ts.tv_sec));
}
