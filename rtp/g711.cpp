#include "rtp/g711.h"

namespace {
// Upper ends of the eight segments of the A-law (13-bit) and µ-law (biased
// 14-bit) magnitudes.
constexpr int kAlawSegmentEnd[8] = {0x1F, 0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF};
constexpr int kUlawSegmentEnd[8] = {0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF, 0x1FFF};
constexpr int kSegmentCount = 8;
constexpr int kQuantMask = 0x0F;
constexpr int kSegmentShift = 4;
// µ-law: magnitude clip and bias (ITU-T G.711, 14-bit scale).
constexpr int kUlawClip = 8159;
constexpr int kUlawBias = 33;

int segmentOf(int value, const int (&ends)[8]) {
  for (int seg = 0; seg < kSegmentCount; ++seg)
    if (value <= ends[seg]) return seg;
  return kSegmentCount;
}
}  // namespace

uint8_t linearToAlaw(int16_t sample) {
  int value = sample >> 3;  // arithmetic shift: 13-bit signed
  int mask;
  if (value >= 0) {
    mask = 0xD5;  // sign bit set, even bits inverted
  } else {
    mask = 0x55;
    value = -value - 1;  // one's complement keeps -1 and 0 symmetric
  }
  const int seg = segmentOf(value, kAlawSegmentEnd);
  if (seg >= kSegmentCount) return static_cast<uint8_t>(0x7F ^ mask);
  const int mantissa = (seg < 2 ? value >> 1 : value >> seg) & kQuantMask;
  return static_cast<uint8_t>(((seg << kSegmentShift) | mantissa) ^ mask);
}

uint8_t linearToUlaw(int16_t sample) {
  int value = sample >> 2;  // arithmetic shift: 14-bit signed
  int mask;
  if (value < 0) {
    value = -value;
    mask = 0x7F;
  } else {
    mask = 0xFF;  // all bits inverted on the wire
  }
  if (value > kUlawClip) value = kUlawClip;
  value += kUlawBias;
  const int seg = segmentOf(value, kUlawSegmentEnd);
  if (seg >= kSegmentCount) return static_cast<uint8_t>(0x7F ^ mask);
  return static_cast<uint8_t>(((seg << kSegmentShift) | ((value >> (seg + 1)) & kQuantMask)) ^ mask);
}

int16_t alawToLinear(uint8_t code) {
  const int value = code ^ 0x55;  // even bits back
  const int seg = (value >> kSegmentShift) & 0x07;
  // The middle of the interval: half a step above the mantissa; segments 0
  // and 1 share one step size, the others double it each.
  int magnitude = ((value & kQuantMask) << 4) + 8;
  if (seg != 0) magnitude = (magnitude + 0x100) << (seg - 1);
  return static_cast<int16_t>((value & 0x80) != 0 ? magnitude : -magnitude);
}

int16_t ulawToLinear(uint8_t code) {
  const int value = ~code & 0xFF;
  const int seg = (value >> kSegmentShift) & 0x07;
  // Biased magnitude at the middle of the interval, less the bias (both on
  // the 16-bit scale: kUlawBias << 2 = 0x84).
  const int magnitude = ((((value & kQuantMask) << 3) + (kUlawBias << 2)) << seg) - (kUlawBias << 2);
  return static_cast<int16_t>((value & 0x80) != 0 ? -magnitude : magnitude);
}
