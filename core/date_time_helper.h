// Monotonic time readings and wrap-safe elapsed time: the time base of every
// time-out in the service. Stateless; any thread.
#pragma once

#include <cstdint>

class DateTimeHelper {
 public:
  // Monotonic seconds; 0 if the clock cannot be read.
  static int64_t GetSeconds();
  // Monotonic milliseconds, wrapping modulo 2^32; 0 if the clock cannot be read.
  static uint32_t GetMiliseconds();
  // Monotonic microseconds, wrapping modulo 2^32; 0 if the clock cannot be read.
  static uint32_t GetMicroseconds();
  // Milliseconds since `start` (a GetMiliseconds value), correct across one wrap.
  static uint32_t GetDuration(uint32_t start);
  // Elapsed time between two readings, in unsigned 32-bit arithmetic.
  static constexpr uint32_t DurationBetween(uint32_t start, uint32_t now) { return now - start; }
  // Sets the wall clock to `seconds` since the epoch; true on success.
  static bool SetTime(int64_t seconds);
  // True when the offset in seconds lies in [-86400, 86400].
  static bool ValidateTimeZone(int32_t offset);
  // True when t lies in [1420113600, 2082801600] (2015-01-01 12:00 to 2036-01-01 12:00 UTC).
  static bool ValidateTimestamp(uint32_t t);
  static bool CurrentTimeIsValid();
};
