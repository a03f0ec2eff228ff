// Groups the NAL units of an H.264 stream into access units (one picture
// with its parameter sets and SEI), the batches the media broker delivers.
// Pure: no I/O.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct AccessUnit {
  std::vector<uint8_t> bytes;  // the units back to back, without start codes
  struct Span {
    uint32_t offset;
    uint32_t size;
  };
  std::vector<Span> nals;
  bool overflow = false;  // exceeded kMaxAccessUnitNals/kMaxAccessUnitBytes: units were left out
  bool hasPicture = false;
  void clear();
};

class AccessUnitAssembler {
 public:
  // Adds one NAL unit (from its header byte). True when it begins a new
  // access unit while one was being collected: that one is then ready().
  bool add(const uint8_t* nal, size_t size);
  // End of input: the unit being collected becomes ready(). True when there was one.
  bool flush();
  // The last completed access unit; valid until the next add() or flush().
  const AccessUnit& ready() const { return ready_; }

 private:
  void append(const uint8_t* nal, size_t size);
  AccessUnit pending_;
  AccessUnit ready_;
};
