// How much of a 16 kHz signal is one tone: the share of its power at that
// frequency (Goertzel), 1 for a pure tone, near 0 without it.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

inline double toneShare(const int16_t* samples, size_t count, double hz) {
  const double coefficient = 2 * std::cos(2 * M_PI * hz / 16000);
  double s1 = 0, s2 = 0, energy = 0;
  for (size_t i = 0; i < count; ++i) {
    const double s0 = samples[i] + coefficient * s1 - s2;
    s2 = s1;
    s1 = s0;
    energy += double(samples[i]) * samples[i];
  }
  const double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
  return energy == 0 ? 0 : 2 * power / (energy * count);
}
