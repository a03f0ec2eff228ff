/*
 * Converts one image-settings block to a JSON object and back, using the single table
 * kImageFields, where entry i gives the key, type, byte offset and default of values_[i]. The
 * default constructor declares every field from the table. The block constructor starts from those
 * defaults and overwrites each field from its offset, and CloneTo writes each field back to the
 * same offset. The table, values_ and kFieldCount must stay in step, since all three paths index
 * them together.
 */
#include "config/video_common_settings_model.h"

#include "common/byte_order.h"

namespace {

// Key, JSON type (which gives the record width), record offset and model
// default, in declaration order.
struct ImageField {
  const char* key;
  JsonField::Type type;
  size_t offset;
  uint32_t modelDefault;
};

// Entries are in JSON key order, not offset order: lightCompensationMode at 0x2a comes before hue
// at 0x1d. The 4-byte fields go through the little-endian helpers, so unaligned offsets such as
// 0x15 need no padding.
constexpr ImageField kImageFields[VideoCommonSettingsModel::kFieldCount] = {
    {"irThreshold", JsonField::Type::UInt, 0x00, 0},
    {"irHystWidth", JsonField::Type::UInt, 0x04, 0},
    {"irExposureWindow", JsonField::Type::UInt, 0x08, 60},
    {"irMode", JsonField::Type::Int, 0x0c, 0},
    {"irBrightness", JsonField::Type::UInt, 0x10, 0},
    {"wdrEnabled", JsonField::Type::Bool, 0x14, 0},
    {"wdrLevel", JsonField::Type::UInt, 0x15, 0},
    {"lightCompensationMode", JsonField::Type::Int, 0x2a, 0},
    {"lightCompensationValue", JsonField::Type::UChar, 0x2e, 0},
    {"hue", JsonField::Type::UChar, 0x1d, 0},
    {"luma", JsonField::Type::UChar, 0x1e, 0},
    {"contrast", JsonField::Type::UChar, 0x1f, 0},
    {"saturation", JsonField::Type::UChar, 0x20, 0},
    {"noiseReduction2D", JsonField::Type::UChar, 0x25, 0},
    {"noiseReduction3D", JsonField::Type::Int, 0x26, 0},
    {"gammaMode", JsonField::Type::Int, 0x21, 0},
    {"minRectSize", JsonField::Type::UInt, 0x32, 0},
};

}  // namespace

VideoCommonSettingsModel::VideoCommonSettingsModel() {
  for (int i = 0; i < kFieldCount; ++i) {
    const ImageField& f = kImageFields[i];
    switch (f.type) {
      case JsonField::Type::UInt:
        values_[i] = InsertValue(f.key, f.modelDefault, false);
        break;
      case JsonField::Type::Int:
        values_[i] = InsertValue(f.key, static_cast<int32_t>(f.modelDefault), false);
        break;
      case JsonField::Type::UChar:
        values_[i] = InsertValue(f.key, static_cast<uint8_t>(f.modelDefault), false);
        break;
      default:
        // Every type other than UInt, Int and UChar is declared as a bool, true when its default
        // is nonzero.
        values_[i] = InsertValue(f.key, f.modelDefault != 0, false);
        break;
    }
  }
}

// Delegating first means every field exists before SetX is called on it; a null block stops there
// with the defaults.
VideoCommonSettingsModel::VideoCommonSettingsModel(const uint8_t* block) : VideoCommonSettingsModel() {
  if (block == nullptr) return;
  for (int i = 0; i < kFieldCount; ++i) {
    const uint8_t* p = block + kImageFields[i].offset;
    switch (kImageFields[i].type) {
      case JsonField::Type::UInt:
        values_[i]->SetUInt(readLe32(p));
        break;
      case JsonField::Type::Int:
        // The stored bits are read as signed, so 0xFFFFFFFF becomes -1, and CloneTo turns -1 back
        // into the same four bytes.
        values_[i]->SetInt(static_cast<int32_t>(readLe32(p)));
        break;
      case JsonField::Type::UChar:
        values_[i]->SetUChar(*p);
        break;
      default:
        // Any nonzero byte reads as true, and CloneTo writes back 1, so a stored 2 comes out as 1.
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
