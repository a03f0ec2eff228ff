// The one monotonic clock of the service and of the simulated device: every
// time-out, timer and media timestamp reads it. Any thread.
#pragma once

#include <time.h>

#include <cstdint>

// Microseconds since an unspecified start (boot); 0 if the clock cannot be read.
inline uint64_t monotonicUs() {
  timespec ts{};
  if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) return 0;
  return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}
