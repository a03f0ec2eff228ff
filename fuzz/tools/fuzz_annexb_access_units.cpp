// Annex-B splitting and access-unit grouping of the camera feed. Properties:
// the result does not depend on how the input is cut into reads; no unit is
// empty, holds a start code or ends in a zero byte; access units respect their caps.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "tools/access_unit_assembler.h"
#include "tools/annexb_parser.h"
#include "tools/tools_constants.h"

namespace {
using Units = std::vector<std::vector<std::vector<uint8_t>>>;

void check(const AccessUnit& au, Units& out) {
  if (au.nals.size() > kMaxAccessUnitNals || au.bytes.size() + 4 * au.nals.size() > kMaxAccessUnitBytes) abort();
  out.emplace_back();
  for (const AccessUnit::Span& s : au.nals) {
    if (s.size == 0 || s.offset + s.size > au.bytes.size()) abort();
    const uint8_t* p = au.bytes.data() + s.offset;
    if (p[s.size - 1] == 0) abort();
    for (size_t i = 0; i + 2 < s.size; ++i)
      if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1) abort();
    out.back().emplace_back(p, p + s.size);
  }
}

// Reads of `chunk` bytes (the first input byte chooses it; 0 means all at once).
Units split(const uint8_t* data, size_t size, size_t chunk) {
  AnnexBParser parser;
  AccessUnitAssembler assembler;
  Units out;
  for (size_t pos = 0;;) {
    const bool atEnd = pos >= size;
    const size_t n = atEnd ? 0 : (chunk == 0 || size - pos < chunk ? size - pos : chunk);
    parser.append(data + pos, n);
    pos += n;
    const uint8_t* nal = nullptr;
    size_t len = 0;
    while (parser.next(&nal, &len, atEnd))
      if (assembler.add(nal, len)) check(assembler.ready(), out);
    if (atEnd) break;
  }
  if (assembler.flush()) check(assembler.ready(), out);
  return out;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t chunk = data[0] % 17 + 1;
  if (split(data + 1, size - 1, 0) != split(data + 1, size - 1, chunk)) abort();
  return 0;
}
