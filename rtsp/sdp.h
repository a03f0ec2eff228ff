// The SDP description of DESCRIBE (RFC 4566): one H.264 video stream
// (RFC 6184, packetization mode 1) and one audio stream per channel, printed
// from one fixed template with the per-channel values kept here.
//
// Threads: the stream manager fills the table while it brings the channels up
// and restarts them (settings thread), the video pumps store each SPS and PPS
// they pass on, and buildSdp runs on the event-loop thread; every operation
// takes the table's mutex.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "rtp/channel_descriptions.h"
#include "rtsp/rtsp_constants.h"

// The latest SPS or PPS of a channel's stream as it carried it (NAL header
// on, start code off), kept raw: storing it again costs the pump a copy, no
// allocation. One longer than kMaxSdpParameterSetsSize is only counted as seen.
struct ParameterSet {
  size_t size = 0;  // 0 until one is seen
  uint8_t bytes[kMaxSdpParameterSetsSize] = {};
  bool kept() const { return size <= sizeof bytes; }
};

struct ChannelSdpInfo {
  ParameterSet sps;
  ParameterSet pps;
  std::string profileLevelId;   // six hex characters, or empty
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t framerate = 0;
  uint32_t audioPayloadType = 0;
  uint32_t audioClockRate = 0;
  std::string audioEncodingName;  // "L16", "PCMA", "PCMU" or empty
};

class ChannelSdpTable : public ChannelDescriptions {
 public:
  // The service entry owns the one table of the process; the server fills
  // it through its stream manager and reads it for DESCRIBE.
  ChannelSdpTable() = default;
  ChannelSdpTable(const ChannelSdpTable&) = delete;
  ChannelSdpTable& operator=(const ChannelSdpTable&) = delete;

  // Appends the next channel's record from the settings codes (unknown codes
  // give 0 or empty texts), with no parameter sets yet.
  void addChannelSdpInfo(uint32_t sizeCode, uint32_t frameRateCode, uint32_t profileCode, uint32_t audioPayloadType,
                         uint32_t audioCodecCode, uint32_t audioClockRate) override;
  // Replaces the video values of a channel, whose stream starts anew: its
  // parameter sets are forgotten until the new stream's pass.
  void setVideoParams(size_t channel, uint32_t profileCode, uint32_t sizeCode, uint32_t frameRateCode) override;
  bool hasSps(size_t channel) const override;
  bool hasPps(size_t channel) const override;
  // The channel's SPS / PPS from now on: a unit given with its 4-byte start
  // code, if its NAL type is 7 (SPS) / 8 (PPS); shorter or other units are
  // ignored.
  void storeSps(size_t channel, const uint8_t* unit, size_t length) override;
  void storePps(size_t channel, const uint8_t* unit, size_t length) override;
  void clearChannelSdpInfo() override;
  // Number of channels the stream manager brought up (one record each).
  size_t channelCount() const;

  // The description for `channel` as seen at `serverAddress` (a dotted IPv4
  // address), at most `maxLength` bytes:
  // parameter sets longer together than kMaxSdpParameterSetsSize, or that
  // would make it longer than that, are left out. With `backchannel` (a
  // client that requires it) the two sections are receive-only and a third,
  // send-only one follows: the track the client talks into. Empty for a
  // channel without a record. Throws std::length_error for a longer address,
  // which would not fit.
  std::string buildSdp(const std::string& serverAddress, size_t channel, bool backchannel = false,
                       size_t maxLength = kMaxSdpLength) const;

 private:
  void storeParameterSet(size_t channel, const uint8_t* unit, size_t length, uint8_t type,
                         ParameterSet ChannelSdpInfo::*field);

  mutable std::mutex mutex_;
  std::vector<ChannelSdpInfo> channels_;  // guarded by mutex_
};

// The description for an encrypted (RTSPS) connection: every media line's
// RTP/AVP becomes RTP/SAVP, and `attributes[k]` (whole "a=" lines with their
// CRLF) ends media section k (0 video, 1 audio, 2 the backchannel), for the
// first `sections` sections. Pure; any thread.
std::string withSrtpKeys(std::string_view sdp, const std::string* attributes, size_t sections);
