/*
 * Converts the RTSP audio settings between the JSON model and the 8-byte record section. The
 * section constructor starts from the model defaults and overwrites both fields, and CloneTo
 * writes them back at the same offsets.
 */
#include "config/audio_rtsp_settings_model.h"

#include "common/byte_order.h"

namespace {
constexpr size_t kCodecOffset = 0;
// The sample rate follows the 4-byte codec word, so it starts at byte 4 of the section.
constexpr size_t kSampleRateOffset = kCodecOffset + 4;
}  // namespace

AudioRtspSettingsModel::AudioRtspSettingsModel()
    : codec_(InsertValue("codec", int32_t{0}, false)), sampleRate_(InsertValue("sampleRate", int32_t{8000}, false)) {}

AudioRtspSettingsModel::AudioRtspSettingsModel(const uint8_t* section) : AudioRtspSettingsModel() {
  if (section == nullptr) return;
  codec_->SetInt(static_cast<int32_t>(readLe32(section + kCodecOffset)));
  sampleRate_->SetInt(static_cast<int32_t>(readLe32(section + kSampleRateOffset)));
}

bool AudioRtspSettingsModel::CloneTo(uint8_t* section) const {
  if (section == nullptr) return false;
  writeLe32(section + kCodecOffset, static_cast<uint32_t>(codec()));
  writeLe32(section + kSampleRateOffset, static_cast<uint32_t>(sampleRate()));
  return true;
}
