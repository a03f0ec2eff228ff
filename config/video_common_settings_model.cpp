#include "config/video_common_settings_model.h"

#include "common/byte_order.h"

namespace {

// Key, JSON type (which gives the record width) and record offset, in
// declaration order.
struct ImageField {
  const char* key;
  JsonField::Type type;
  size_t offset;
};

constexpr ImageField kImageFields[VideoCommonSettingsModel::kFieldCount] = {
    {"irThreshold", JsonField::Type::UInt, 0x00},
    {"irHystWidth", JsonField::Type::UInt, 0x04},
    {"irExposureWindow", JsonField::Type::UInt, 0x08},
    {"irMode", JsonField::Type::Int, 0x0c},
    {"irBrightness", JsonField::Type::UInt, 0x10},
    {"wdrEnabled", JsonField::Type::Bool, 0x14},
    {"wdrLevel", JsonField::Type::UInt, 0x15},
    {"lightCompensationMode", JsonField::Type::Int, 0x2a},
    {"lightCompensationValue", JsonField::Type::UChar, 0x2e},
    {"hue", JsonField::Type::UChar, 0x1d},
    {"luma", JsonField::Type::UChar, 0x1e},
    {"contrast", JsonField::Type::UChar, 0x1f},
    {"saturation", JsonField::Type::UChar, 0x20},
    {"noiseReduction2D", JsonField::Type::UChar, 0x25},
    {"noiseReduction3D", JsonField::Type::Int, 0x26},
    {"gammaMode", JsonField::Type::Int, 0x21},
    {"minRectSize", JsonField::Type::UInt, 0x32},
};

constexpr uint32_t kDefaultExposureWindow = 60;

}  // namespace

VideoCommonSettingsModel::VideoCommonSettingsModel() {
  for (int i = 0; i < kFieldCount; ++i) {
    const ImageField& f = kImageFields[i];
    switch (f.type) {
      case JsonField::Type::UInt:
        values_[i] = InsertValue(f.key, i == 2 ? kDefaultExposureWindow : uint32_t{0}, false);
        break;
      case JsonField::Type::Int:
        values_[i] = InsertValue(f.key, int32_t{0}, false);
        break;
      case JsonField::Type::UChar:
        values_[i] = InsertValue(f.key, uint8_t{0}, false);
        break;
      default:
        values_[i] = InsertValue(f.key, false, false);
        break;
    }
  }
}

VideoCommonSettingsModel::VideoCommonSettingsModel(const uint8_t* block) : VideoCommonSettingsModel() {
  if (block == nullptr) return;
  for (int i = 0; i < kFieldCount; ++i) {
    const uint8_t* p = block + kImageFields[i].offset;
    switch (kImageFields[i].type) {
      case JsonField::Type::UInt:
        values_[i]->SetUInt(readLe32(p));
        break;
      case JsonField::Type::Int:
        values_[i]->SetInt(static_cast<int32_t>(readLe32(p)));
        break;
      case JsonField::Type::UChar:
        values_[i]->SetUChar(*p);
        break;
      default:
        values_[i]->SetBool(*p != 0);
        break;
    }
  }
}

bool VideoCommonSettingsModel::CloneTo(uint8_t* block) const {
  if (block == nullptr) return false;
  for (int i = 0; i < kFieldCount; ++i) {
    uint8_t* p = block + kImageFields[i].offset;
    switch (kImageFields[i].type) {
      case JsonField::Type::UInt:
        writeLe32(p, values_[i]->GetUInt());
        break;
      case JsonField::Type::Int:
        writeLe32(p, static_cast<uint32_t>(values_[i]->GetInt()));
        break;
      case JsonField::Type::UChar:
        *p = values_[i]->GetUChar();
        break;
      default:
        *p = values_[i]->GetBool() ? 1 : 0;
        break;
    }
  }
  return true;
}
