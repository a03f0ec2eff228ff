// Property: an RTSP audio document that parses survives text -> model -> text
// -> model and model -> record section -> model unchanged.
#include <cstdint>
#include <cstdlib>

#include "config/audio_rtsp_settings_model.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 64 * 1024) return 0;
  AudioRtspSettingsModel parsed;
  if (!parsed.FromJsonString(reinterpret_cast<const char*>(data), static_cast<int>(size))) return 0;

  char text[128];
  const int length = parsed.ToJsonString(text, sizeof text);
  if (length <= 0) std::abort();
  AudioRtspSettingsModel reparsed;
  if (!reparsed.FromJsonString(text, length) || !reparsed.Equals(&parsed)) std::abort();

  uint8_t section[8] = {};
  if (!parsed.CloneTo(section)) std::abort();
  AudioRtspSettingsModel stored(section);
  if (!stored.Equals(&parsed)) std::abort();
  return 0;
}
