// The frame of RTP and RTCP over the RTSP connection (RFC 2326 section 10.12):
//
//   0                   1                   2                   3
//   0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1
//  +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
//  |  magic "$"    |    channel    |   payload length (BE16)       |
//  +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
//  |        one RTP or RTCP packet: payload length bytes           :
//  +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
//
// Pure functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint8_t kInterleavedMagic = '$';
constexpr size_t kInterleavedMagicOffset = 0;
constexpr size_t kInterleavedChannelOffset = kInterleavedMagicOffset + 1;
constexpr size_t kInterleavedLengthOffset = kInterleavedChannelOffset + 1;
constexpr size_t kInterleavedHeaderSize = kInterleavedLengthOffset + 2;

enum class FrameStatus : uint32_t {
  Complete = 0,    // header and whole payload are there
  NotAFrame = 1,   // the first byte is no "$" (request text, or nothing at all)
  Incomplete = 2,  // a "$" whose header or payload is cut short
};

struct InterleavedFrame {
  FrameStatus status = FrameStatus::NotAFrame;
  uint8_t channel = 0;         // set unless NotAFrame or a header cut short
  uint16_t payloadLength = 0;  // set unless NotAFrame or a header cut short
};

// The frame that starts at data[0] of data[0, length). A Complete frame
// occupies kInterleavedHeaderSize + payloadLength bytes from data[0].
InterleavedFrame parseInterleavedFrame(const uint8_t* data, size_t length);

// Writes the kInterleavedHeaderSize header bytes.
void writeInterleavedHeader(uint8_t* out, uint8_t channel, uint16_t payloadLength);
