// The persisted settings record shared by the device's services: its item,
// its current layout and where the sections this service reads stand in it.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr const char* kSettingsItemName = "ZelIntercomeV1.cfg";
constexpr uint32_t kSettingsVersion = 0x10230419;
constexpr size_t kSettingsRecordSize = 16560;

// Video settings section (layout in video_settings_model.h).
constexpr size_t kVideoSectionOffset = 2084;
constexpr size_t kVideoSectionSize = 180;
// RTSP audio settings section: signed 32-bit codec, signed 32-bit sample rate.
constexpr size_t kAudioRtspSectionOffset = 16128;
constexpr size_t kAudioRtspSectionSize = 8;
