#include "service/date_time_helper.h"

#include <ctime>

namespace {
bool monotonicNow(timespec& ts) { return clock_gettime(CLOCK_MONOTONIC, &ts) == 0; }
}  // namespace

int64_t DateTimeHelper::GetSeconds() {
  timespec ts{};
  if (!monotonicNow(ts)) return 0;
  return static_cast<int64_t>(ts.tv_sec);
}

uint32_t DateTimeHelper::GetMiliseconds() {
  timespec ts{};
  if (!monotonicNow(ts)) return 0;
  // Unsigned arithmetic: wraps every 49.7 days by design.
  return static_cast<uint32_t>(ts.tv_sec) * 1000u + static_cast<uint32_t>(ts.tv_nsec / 1000000);
}

uint32_t DateTimeHelper::GetMicroseconds() {
  timespec ts{};
  if (!monotonicNow(ts)) return 0;
  return static_cast<uint32_t>(ts.tv_sec) * 1000000u + static_cast<uint32_t>(ts.tv_nsec / 1000);
}

uint32_t DateTimeHelper::GetDuration(uint32_t start) { return DurationBetween(start, GetMiliseconds()); }

bool DateTimeHelper::SetTime(int64_t seconds) {
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(seconds);
  if (static_cast<int64_t>(ts.tv_sec) != seconds) return false;  // 32-bit time_t
  return clock_settime(CLOCK_REALTIME, &ts) == 0;
}

bool DateTimeHelper::ValidateTimeZone(int32_t offset) {
  return static_cast<uint32_t>(offset) + 86400u <= 172800u;
}

bool DateTimeHelper::ValidateTimestamp(uint32_t t) { return t + 0xab5ac940u <= 0x277fd100u; }

bool DateTimeHelper::CurrentTimeIsValid() {
  timespec ts{};
  if (clock_gettime(CLOCK_REALTIME, &ts) != 0) return false;
  if (ts.tv_sec < 0 || static_cast<uint64_t>(ts.tv_sec) > 0xFFFFFFFFu) return false;
  return ValidateTimestamp(static_cast<uint32_t>(ts.tv_sec));
}
