// What the stream manager tells the description of each channel (the SDP of
// DESCRIBE): the channel's video and audio values at bring-up and restart, and
// every SPS and PPS its video pump passes on, so that the description follows
// the stream when its parameter sets change. The RTSP side implements it, so
// the media plane does not depend on the control plane.
//
// Threads: bring-up and restart run on the thread that builds or restarts the
// stream manager, the parameter sets on the video pumps; implementations lock.
#pragma once

#include <cstddef>
#include <cstdint>

class ChannelDescriptions {
 public:
  virtual ~ChannelDescriptions() = default;

  // Appends the next channel's record (channels are added in order 0, 1, 2).
  virtual void addChannelSdpInfo(uint32_t sizeCode, uint32_t frameRateCode, uint32_t profileCode,
                                 uint32_t audioPayloadType, uint32_t audioCodecCode, uint32_t audioClockRate) = 0;
  // Replaces the video values of a channel, whose stream starts anew (the
  // parameter sets are then the new stream's to give).
  virtual void setVideoParams(size_t channel, uint32_t profileCode, uint32_t sizeCode, uint32_t frameRateCode) = 0;
  // Whether the channel's stream has given its SPS / PPS yet.
  virtual bool hasSps(size_t channel) const = 0;
  virtual bool hasPps(size_t channel) const = 0;
  // The channel's parameter set from now on (the stream repeats them before
  // every key frame, mostly unchanged). `unit` starts with its 4-byte start code.
  virtual void storeSps(size_t channel, const uint8_t* unit, size_t length) = 0;
  virtual void storePps(size_t channel, const uint8_t* unit, size_t length) = 0;
  virtual void clearChannelSdpInfo() = 0;
};
