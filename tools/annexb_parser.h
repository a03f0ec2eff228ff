// Splits an H.264 Annex-B byte stream (3- or 4-byte start codes) into NAL
// units, fed in chunks of any size. Pure: no I/O.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class AnnexBParser {
 public:
  // Adds input. Invalidates the unit last returned by next().
  void append(const uint8_t* data, size_t size);
  // The next complete NAL unit (from its header byte, no start code, no
  // trailing zero bytes): one that the following start code closes, or with
  // atEnd the rest of the input. False when more input is needed. The unit
  // stays valid until the next append() or reset().
  bool next(const uint8_t** nal, size_t* size, bool atEnd);
  // Forgets all input (a looped file starts again).
  void reset();
  // Units dropped for exceeding kMaxNalBytes.
  uint32_t oversizedUnits() const { return oversized_; }

 private:
  std::vector<uint8_t> buf_;
  size_t start_ = 0;    // first byte of the open unit, when inUnit_
  size_t scan_ = 0;     // where the search for the next start code resumes
  bool inUnit_ = false;
  uint32_t oversized_ = 0;
};
