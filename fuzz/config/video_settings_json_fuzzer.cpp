// Property: a video settings document that parses survives text -> model ->
// text -> model and model -> record section -> model unchanged (after the
// normalisation of the first parse).
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "config/video_settings_model.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 64 * 1024) return 0;
  VideoSettingsModel parsed;
  if (!parsed.FromJsonString(reinterpret_cast<const char*>(data), static_cast<int>(size))) return 0;

  std::vector<char> text(64 * 1024);
  const int length = parsed.ToJsonString(text.data(), static_cast<int>(text.size()));
  if (length <= 0) std::abort();
  VideoSettingsModel reparsed;
  if (!reparsed.FromJsonString(text.data(), length) || !reparsed.Equals(&parsed)) std::abort();

  std::vector<uint8_t> section(180, 0);
  if (!parsed.CloneTo(section.data())) std::abort();
  VideoSettingsModel stored(section.data());
  if (!stored.Equals(&parsed)) std::abort();
  return 0;
}
