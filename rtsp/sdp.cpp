#include "rtsp/sdp.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "common/base64.h"
#include "rtp/rtp_header.h"
#include "rtp/speaker_output.h"
#include "rtp/talk_receiver.h"
#include "rtp/video_codes.h"

namespace {
// profile_idc, constraint flags, level_idc (4.1) per profile code.
constexpr const char* kProfileLevelIds[] = {"420029", "4D0029", "F40029"};
constexpr const char* kEncodingNames[] = {"L16", "PCMA", "PCMU"};

// Twelve conversions: the address, the channel number, framerate,
// profile-level-id, the two parameter sets, width, height, the audio payload
// type twice, the encoding name and the clock rate.
constexpr char kSdpTemplate[] =
    "v=0\r\n"
    "o=ZodivozevIvevur 15515378411 1465128453541 IN IP4 %s\r\n"
    "s=channel%i\r\n"
    "c=IN IP4 0.0.0.0\r\n"
    "b=AS:50064\r\n"
    "t=0 0\r\n"
    "a=control:*\r\n"
    "m=video 0 RTP/AVP 96\r\n"
    "b=AS:50000\r\n"
    "a=framerate:%u\r\n"
    "a=control:track=0\r\n"
    "a=rtpmap:96 H264/90000\r\n"
    "a=fmtp:96 packetization-mode=1;profile-level-id=%s; sprop-parameter-sets=%s,%s\r\n"
    "a=x-dimensions:%u,%u\r\n"
    "m=audio 0 RTP/AVP %u\r\n"
    "a=control:track=1\r\n"
    "a=rtpmap:%u %s/%u\r\n";
// What a client that requires the audio backchannel gets on top: the two
// sections it receives are marked so, and a third one, which it sends on,
// offers the speaker's formats (G.711 first, which every such client sends).
constexpr char kReceiveOnly[] = "a=recvonly\r\n";
constexpr char kBackchannelSection[] =
    "m=audio 0 RTP/AVP %u %u %u\r\n"
    "a=control:track=2\r\n"
    "a=rtpmap:%u PCMU/8000\r\n"
    "a=rtpmap:%u PCMA/8000\r\n"
    "a=rtpmap:%u L16/%u\r\n"
    "a=sendonly\r\n";
// A dotted IPv4 address (INET_ADDRSTRLEN less its NUL).
constexpr size_t kMaxAddressLength = 15;
// The description without its parameter sets, at its longest: the template
// less its conversions (two characters each), the address, profile-level-id
// (6), the encoding name (4) and seven numbers of up to ten digits.
constexpr size_t kSdpFixedMaxLength = sizeof kSdpTemplate - 1 - 12 * 2 + kMaxAddressLength + 6 + 4 + 7 * 10;
// Each set rounds up to whole groups of four Base64 characters: the two take
// at most one group more than their bytes together would.
static_assert(kSdpFixedMaxLength + b64EncodedSize(kMaxSdpParameterSetsSize) + 4 <= kMaxSdpLength,
              "parameter sets within their cap fit the description");

// The Base64 text of a set, NUL-terminated; `text` holds any set within the cap.
void encodeSet(const ParameterSet& set, char (&text)[b64EncodedSize(kMaxSdpParameterSetsSize) + 1]) {
  size_t length = 0;
  b64encode(set.bytes, set.size, text, sizeof text - 1, length);
  text[length] = '\0';
}

template <size_t N>
const char* codeText(const char* const (&table)[N], uint32_t code) {
  return code < N ? table[code] : "";
}

void applyVideo(ChannelSdpInfo& info, uint32_t sizeCode, uint32_t frameRateCode, uint32_t profileCode) {
  // Unknown codes announce 0 (the settings turn sizes past the table into 0).
  const PictureSize& size = pictureSize(sizeCode);
  info.width = size.width;
  info.height = size.height;
  info.framerate = frameRate(frameRateCode);
  info.profileLevelId = codeText(kProfileLevelIds, profileCode);
}
}  // namespace

void ChannelSdpTable::addChannelSdpInfo(uint32_t sizeCode, uint32_t frameRateCode, uint32_t profileCode,
                                        uint32_t audioPayloadType, uint32_t audioCodecCode, uint32_t audioClockRate) {
  ChannelSdpInfo info;
  applyVideo(info, sizeCode, frameRateCode, profileCode);
  info.audioPayloadType = audioPayloadType;
  info.audioClockRate = audioClockRate;
  info.audioEncodingName = codeText(kEncodingNames, audioCodecCode);
  std::lock_guard<std::mutex> guard(mutex_);
  channels_.push_back(std::move(info));
}

void ChannelSdpTable::setVideoParams(size_t channel, uint32_t profileCode, uint32_t sizeCode, uint32_t frameRateCode) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (channel >= channels_.size()) return;
  ChannelSdpInfo& info = channels_[channel];
  applyVideo(info, sizeCode, frameRateCode, profileCode);
  // The old stream's sets would describe another picture size or profile.
  info.sps.size = 0;
  info.pps.size = 0;
}

bool ChannelSdpTable::hasSps(size_t channel) const {
  std::lock_guard<std::mutex> guard(mutex_);
  return channel < channels_.size() && channels_[channel].sps.size != 0;
}

bool ChannelSdpTable::hasPps(size_t channel) const {
  std::lock_guard<std::mutex> guard(mutex_);
  return channel < channels_.size() && channels_[channel].pps.size != 0;
}

void ChannelSdpTable::storeParameterSet(size_t channel, const uint8_t* unit, size_t length, uint8_t type,
                                        ParameterSet ChannelSdpInfo::*field) {
  // Units come with a 4-byte start code; byte 4 is the NAL header.
  if (length < kNalStartCodeSize + 1 || (unit[kNalStartCodeSize] & kNalTypeMask) != type) return;
  std::lock_guard<std::mutex> guard(mutex_);
  if (channel >= channels_.size()) return;
  ParameterSet& set = channels_[channel].*field;
  set.size = length - kNalStartCodeSize;
  if (set.kept()) std::memcpy(set.bytes, unit + kNalStartCodeSize, set.size);
}

void ChannelSdpTable::storeSps(size_t channel, const uint8_t* unit, size_t length) {
  storeParameterSet(channel, unit, length, kNalTypeSps, &ChannelSdpInfo::sps);
}

void ChannelSdpTable::storePps(size_t channel, const uint8_t* unit, size_t length) {
  storeParameterSet(channel, unit, length, kNalTypePps, &ChannelSdpInfo::pps);
}

void ChannelSdpTable::clearChannelSdpInfo() {
  std::lock_guard<std::mutex> guard(mutex_);
  channels_.clear();
}

size_t ChannelSdpTable::channelCount() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return channels_.size();
}

std::string ChannelSdpTable::buildSdp(const std::string& serverAddress, size_t channel, bool backchannel,
                                      size_t maxLength) const {
  std::lock_guard<std::mutex> guard(mutex_);
  if (channel >= channels_.size()) return std::string();
  const ChannelSdpInfo& info = channels_[channel];
  char sps[b64EncodedSize(kMaxSdpParameterSetsSize) + 1] = {};
  char pps[sizeof sps] = {};
  // Too long together, both are left out: a client needs the two, and takes
  // them from the stream.
  if (info.sps.kept() && info.pps.kept() && info.sps.size + info.pps.size <= kMaxSdpParameterSetsSize) {
    encodeSet(info.sps, sps);
    encodeSet(info.pps, pps);
  }
  for (;;) {
    char text[kMaxSdpLength + 1];
    const int length =
        std::snprintf(text, sizeof text, kSdpTemplate, serverAddress.c_str(), static_cast<int>(channel + 1),
                      info.framerate, info.profileLevelId.c_str(), sps, pps, info.width, info.height,
                      info.audioPayloadType, info.audioPayloadType, info.audioEncodingName.c_str(),
                      info.audioClockRate);
    // Only an address longer than a dotted IPv4 address gets here.
    if (length < 0 || static_cast<size_t>(length) >= sizeof text)
      throw std::length_error("buildSdp: description too long");
    std::string sdp(text, static_cast<size_t>(length));
    if (backchannel) {
      sdp.insert(sdp.find("m=audio"), kReceiveOnly);
      sdp += kReceiveOnly;
      char section[sizeof kBackchannelSection + 6 * 10];
      std::snprintf(section, sizeof section, kBackchannelSection, kTalkPayloadPcmu, kTalkPayloadPcma, kTalkPayloadL16,
                    kTalkPayloadPcmu, kTalkPayloadPcma, kTalkPayloadL16, kSpeakerRate);
      sdp += section;
    }
    if (sdp.size() <= maxLength) return sdp;
    // The sets are what may give way; without them it fits any cap an answer uses.
    if (sps[0] == '\0') throw std::length_error("buildSdp: description too long");
    sps[0] = '\0';
    pps[0] = '\0';
  }
}

std::string withSrtpKeys(std::string_view sdp, const std::string* attributes, size_t sections) {
  constexpr std::string_view kProfile = " RTP/AVP ";
  std::string out;
  size_t extra = sections;
  for (size_t k = 0; k < sections; ++k) extra += attributes[k].size();
  out.reserve(sdp.size() + extra);
  size_t section = 0;  // media sections begun so far; 0 in the session part
  const auto endSection = [&] {
    if (section >= 1 && section <= sections) out += attributes[section - 1];
  };
  while (!sdp.empty()) {
    const size_t end = sdp.find('\n');
    const std::string_view line = sdp.substr(0, end == std::string_view::npos ? sdp.size() : end + 1);
    sdp.remove_prefix(line.size());
    if (line.compare(0, 2, "m=") == 0) {
      endSection();
      ++section;
      const size_t profile = line.find(kProfile);
      if (profile != std::string_view::npos) {
        out.append(line.substr(0, profile));
        out += " RTP/SAVP ";
        out.append(line.substr(profile + kProfile.size()));
        continue;
      }
    }
    out.append(line);
  }
  endSection();
  return out;
}
