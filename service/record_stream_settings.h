// What a server is built from: the settings record's video channel slots and
// RTSP audio section as the stream manager takes them. Part of the rtspd
// executable (it joins the configuration layer and the media plane).
// Pure; the caller holds whatever guards the record (the server mutex).
#pragma once

#include <cstdint>

#include "rtp/stream_settings.h"

// Picture-size, frame-rate and profile codes of the three channels of a
// video section (codes outside their range read as 0).
VideoStreamSettings videoStreamSettings(const uint8_t* videoSection);
// The whole record: its video section and its RTSP audio section.
StreamSettings streamSettings(const uint8_t* record);
