/*
 * Splits one 180-byte video section among nested models (three channels, the snapshot, and the day
 * and night image blocks) plus brc, and joins them again. Each nested model is built from its own
 * offset and registered as a JSON field of this object. Parsing or copying a document then goes
 * through normalise to keep brc in range, and CloneTo writes every part back at the offset it was
 * read from.
 */
#include "config/video_settings_model.h"

#include <syslog.h>

#include "common/byte_order.h"

namespace {

constexpr size_t kBrcOffset = 0;
constexpr size_t kDayTimeOffset = kBrcOffset + 4;
// Each image block is followed by 2 bytes that are never written, giving day at 4, night at 60 and
// channels at 116.
constexpr size_t kNightTimeOffset = kDayTimeOffset + VideoCommonSettingsModel::kBlockSize + 2;
constexpr size_t kChannelOffset = kNightTimeOffset + VideoCommonSettingsModel::kBlockSize + 2;
constexpr size_t kSnapshotOffset = kChannelOffset + VideoChannelsList::kChannelCount * VideoChannel::kSlotSize;
// Fails the build if the channel slot size moves the snapshot away from offset 176.
static_assert(kSnapshotOffset + 4 == 180, "video section layout");

constexpr int32_t kDefaultBrc = 1;
constexpr int32_t kMaxBrc = 6;

// Null passes through, so a null section gives every nested model its own defaults.
const uint8_t* at(const uint8_t* section, size_t offset) { return section == nullptr ? nullptr : section + offset; }

}  // namespace

VideoSettingsModel::VideoSettingsModel()
    : channels_(new VideoChannelsList()),
      snapshot_(new SnapshotChannel()),
      dayTime_(new VideoCommonSettingsModel()),
      nightTime_(new VideoCommonSettingsModel()) {
  declareFields();
  channels_->channel(2)->setFlags(true, true);
}

VideoSettingsModel::VideoSettingsModel(const uint8_t* section)
    : channels_(new VideoChannelsList(at(section, kChannelOffset), at(section, kChannelOffset + VideoChannel::kSlotSize),
                                      at(section, kChannelOffset + 2 * VideoChannel::kSlotSize))),
      snapshot_(new SnapshotChannel(at(section, kSnapshotOffset))),
      dayTime_(new VideoCommonSettingsModel(at(section, kDayTimeOffset))),
      nightTime_(new VideoCommonSettingsModel(at(section, kNightTimeOffset))) {
  declareFields();
  if (section == nullptr) {
    // Sets the same flags as the default constructor, so both routes to defaults agree; a stored
    // section keeps the channel flags it holds.
    channels_->channel(2)->setFlags(true, true);
    return;
  }
  // Taken as stored, like the snapshot size: a stored brc out of range then
  // differs from every received document, which replaces it.
  brc_->SetInt(static_cast<int32_t>(readLe32(section + kBrcOffset)));
}

VideoSettingsModel::~VideoSettingsModel() = default;

void VideoSettingsModel::declareFields() {
  brc_ = InsertValue("brc", kDefaultBrc, false);
  // The nested models are registered by pointer, while the unique_ptr members keep ownership.
  InsertValue("channels", static_cast<JsonArray*>(channels_.get()), false);
  InsertValue("snapshotChannel", static_cast<JsonObject*>(snapshot_.get()), false);
  InsertValue("dayTime", static_cast<JsonObject*>(dayTime_.get()), false);
  InsertValue("nightTime", static_cast<JsonObject*>(nightTime_.get()), false);
}

void VideoSettingsModel::normalise() {
  const int32_t value = brc_->GetInt();
  // Keeps 0 and 1 to 6 and sets anything else to 0, so 7 and -1 both become 0.
  if ((value < 1 || value > kMaxBrc) && value != 0) brc_->SetInt(0);
}

bool VideoSettingsModel::FromJson(void* node) {
  if (!JsonObject::FromJson(node)) return false;
  normalise();
  return true;
}

bool VideoSettingsModel::CloneFrom(JsonObject* other) {
  if (other == nullptr) return false;
  const bool ok = JsonObject::CloneFrom(other);
  // Runs even when the base copy fails, so brc is in range whatever was copied; the base result is
  // still returned.
  normalise();
  return ok;
}

bool VideoSettingsModel::CloneTo(uint8_t* section) const {
  // The lambda gives a single exit for the log line, and the first part that fails skips all parts
  // after it.
  const bool ok = [&] {
    if (section == nullptr) return false;
    writeLe32(section + kBrcOffset, static_cast<uint32_t>(brc()));
    for (int i = 0; i < VideoChannelsList::kChannelCount; ++i) {
      if (!channels_->channel(i)->CloneTo(section + kChannelOffset + i * VideoChannel::kSlotSize)) return false;
    }
    return snapshot_->CloneTo(section + kSnapshotOffset) && dayTime_->CloneTo(section + kDayTimeOffset) &&
           nightTime_->CloneTo(section + kNightTimeOffset);
  }();
  if (!ok) syslog(LOG_ERR, "[E] VideoSettingsModel::CloneTo");
  return ok;
}
