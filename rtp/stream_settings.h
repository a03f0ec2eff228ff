// What the stream manager needs of the settings record: per channel the
// encoder's picture-size, frame-rate and profile codes, and the one RTSP audio
// setting shared by all channels. The service fills it from the record's video
// and RTSP audio sections; the defaults are those of a record built from defaults.
#pragma once

#include <array>
#include <cstdint>

struct ChannelVideoSettings {
  int32_t pictureSizeCode;  // 1 "352x288" ... 9 "2560x1440"
  int32_t frameRateCode;    // 1 = 10 fps ... 7 = 5 fps
  int32_t profileCode;      // H.264 profile code for the SDP's profile-level-id
};

constexpr int kVideoChannelCount = 3;

struct VideoStreamSettings {
  std::array<ChannelVideoSettings, kVideoChannelCount> channels{{{7, 2, 0}, {6, 2, 0}, {3, 2, 0}}};
};

struct AudioStreamSettings {
  int32_t codec = 1;  // 0 L16, 1 G.711 A-law, 2 G.711 mu-law
  int32_t sampleRate = 8000;
};

struct StreamSettings {
  VideoStreamSettings video;
  AudioStreamSettings audio;
  // A viewer's PLAY starts with the channel's last key frame instead of
  // waiting for the next one. Not part of the record: on in the service.
  bool instantStart = true;
};
