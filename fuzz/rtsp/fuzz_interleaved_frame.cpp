// Interleaved frames on arbitrary bytes from a client, walked as the media
// transport walks them: parsing never reads past the bytes, a whole frame
// lies inside them and its header writes back byte for byte, and the walk
// either consumes everything or stops inside the bytes ("$" of a frame cut
// short, or request text).
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "rtsp/interleaved_frame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An exact-size copy, so that reading past the input is caught.
  uint8_t* bytes = static_cast<uint8_t*>(std::malloc(size == 0 ? 1 : size));
  std::copy(data, data + size, bytes);
  size_t at = 0;
  while (at < size) {
    const InterleavedFrame frame = parseInterleavedFrame(bytes + at, size - at);
    const size_t left = size - at;
    if (frame.status == FrameStatus::NotAFrame) {
      if (bytes[at] == kInterleavedMagic) std::abort();
      break;
    }
    if (frame.status == FrameStatus::Incomplete) {
      if (bytes[at] != kInterleavedMagic) std::abort();
      if (left >= kInterleavedHeaderSize && kInterleavedHeaderSize + frame.payloadLength <= left) std::abort();
      break;
    }
    if (kInterleavedHeaderSize + frame.payloadLength > left) std::abort();
    uint8_t header[kInterleavedHeaderSize];
    writeInterleavedHeader(header, frame.channel, frame.payloadLength);
    if (std::memcmp(header, bytes + at, sizeof header) != 0) std::abort();
    at += kInterleavedHeaderSize + frame.payloadLength;
  }
  if (at > size) std::abort();
  std::free(bytes);
  return 0;
}
