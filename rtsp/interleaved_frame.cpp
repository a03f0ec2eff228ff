/*
 * Reads and writes the "$" header of an interleaved frame; parsing only looks at the header and
 * leaves the payload where it is.
 */
#include "rtsp/interleaved_frame.h"

#include "common/byte_order.h"

InterleavedFrame parseInterleavedFrame(const uint8_t* data, size_t length) {
  InterleavedFrame frame;
  if (length == 0 || data[kInterleavedMagicOffset] != kInterleavedMagic) return frame;
  frame.status = FrameStatus::Incomplete;
  if (length < kInterleavedHeaderSize) return frame;
  frame.channel = data[kInterleavedChannelOffset];
  frame.payloadLength = readBe16(data + kInterleavedLengthOffset);
  // The earlier check makes length at least the header size, so this cannot wrap: 10 bytes with
  // payloadLength 6 leave 6, so the frame is Complete.
  if (length - kInterleavedHeaderSize >= frame.payloadLength) frame.status = FrameStatus::Complete;
  return frame;
}

void writeInterleavedHeader(uint8_t* out, uint8_t channel, uint16_t payloadLength) {
  out[kInterleavedMagicOffset] = kInterleavedMagic;
  out[kInterleavedChannelOffset] = channel;
  writeBe16(out + kInterleavedLengthOffset, payloadLength);
}
