#include "tools/access_unit_assembler.h"

#include <utility>

#include "tools/tools_constants.h"

namespace {
// nal_unit_type values (H.264 table 7-1).
constexpr uint8_t kSliceFirst = 1, kSliceLast = 5, kSei = 6, kSps = 7, kPps = 8, kAud = 9;
constexpr uint8_t kPrefixFirst = 14, kPrefixLast = 18;

// Whether this unit opens a new access unit once the current one holds a
// picture (H.264 7.4.1.2.3): AUD, SEI, parameter sets and types 14..18 come
// before their picture; a slice opens a new picture when first_mb_in_slice is
// 0, whose ue(v) code is the single bit 1 right after the NAL header.
bool opensAccessUnit(const uint8_t* nal, size_t size) {
  const uint8_t type = nal[0] & 0x1F;
  if (type >= kSliceFirst && type <= kSliceLast) return size > 1 && (nal[1] & 0x80) != 0;
  return type == kSei || type == kSps || type == kPps || type == kAud || (type >= kPrefixFirst && type <= kPrefixLast);
}

bool isSlice(uint8_t header) {
  const uint8_t type = header & 0x1F;
  return type >= kSliceFirst && type <= kSliceLast;
}
}  // namespace

void AccessUnit::clear() {
  bytes.clear();
  nals.clear();
  overflow = false;
  hasPicture = false;
}

bool AccessUnitAssembler::add(const uint8_t* nal, size_t size) {
  if (nal == nullptr || size == 0) return false;
  bool completed = false;
  if (pending_.hasPicture && opensAccessUnit(nal, size)) {
    std::swap(ready_, pending_);
    pending_.clear();
    completed = true;
  }
  append(nal, size);
  return completed;
}

bool AccessUnitAssembler::flush() {
  if (pending_.nals.empty() && !pending_.overflow) return false;
  std::swap(ready_, pending_);
  pending_.clear();
  return true;
}

void AccessUnitAssembler::append(const uint8_t* nal, size_t size) {
  // Each unit takes a 4-byte start code in the broker's batch.
  const size_t total = pending_.bytes.size() + 4 * pending_.nals.size() + 4 + size;
  if (pending_.nals.size() >= kMaxAccessUnitNals || total > kMaxAccessUnitBytes) {
    pending_.overflow = true;
  } else {
    pending_.nals.push_back({static_cast<uint32_t>(pending_.bytes.size()), static_cast<uint32_t>(size)});
    pending_.bytes.insert(pending_.bytes.end(), nal, nal + size);
  }
  if (isSlice(nal[0])) pending_.hasPicture = true;
}
