// Day-time or night-time image settings of the video settings: a JSON model
// of 17 keys and the 54-byte block of the record's video section
// (little-endian, unaligned, gaps never written):
//
//   0x00 irThreshold u32      0x1d hue u8                0x2a lightCompensationMode i32
//   0x04 irHystWidth u32      0x1e luma u8               0x2e lightCompensationValue u8
//   0x08 irExposureWindow u32 0x1f contrast u8           0x2f-0x31 gap
//   0x0c irMode i32           0x20 saturation u8         0x32 minRectSize u32
//   0x10 irBrightness u32     0x21 gammaMode i32         0x36 end
//   0x14 wdrEnabled u8 (0/1)  0x25 noiseReduction2D u8
//   0x15 wdrLevel u32         0x26 noiseReduction3D i32
//   0x19-0x1c gap
//
// Values are carried as they come (other services interpret them). One
// thread per object.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/json_model.h"

class VideoCommonSettingsModel : public JsonObject {
 public:
  static constexpr size_t kBlockSize = 0x36;
  static constexpr int kFieldCount = 17;

  // Model defaults: every value 0 except irExposureWindow 60.
  VideoCommonSettingsModel();
  // From a 54-byte block; null gives the model defaults.
  explicit VideoCommonSettingsModel(const uint8_t* block);

  // Writes every value into a 54-byte block, leaving its gaps as they are;
  // false only for null.
  bool CloneTo(uint8_t* block) const;

 private:
  JsonField* values_[kFieldCount];
};
