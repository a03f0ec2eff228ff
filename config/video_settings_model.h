// Video settings: the JSON document published on the bus and the 180-byte
// video section of the settings record (little-endian):
//
//   0     4          58  60           114 116      136      156      176   180
//   +-----+----------+---+------------+---+--------+--------+--------+-----+
//   | brc | day-time |gap| night-time |gap| chan 1 | chan 2 | chan 3 |snap |
//   +-----+----------+---+------------+---+--------+--------+--------+-----+
//
// brc and the snapshot size code are signed 32-bit; the image blocks are laid
// out in video_common_settings_model.h, the channel slots in video_channel.h.
// Gaps are never written. One thread per object.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "config/video_channel.h"
#include "config/video_common_settings_model.h"
#include "platform/json_model.h"

class VideoSettingsModel : public JsonObject {
 public:
  // Model defaults: brc 1, the stored default channels with channel 3's sip
  // and webrtc set, snapshot size 3, image settings defaults.
  VideoSettingsModel();
  // From a video section, brc and the snapshot size as stored; null gives the
  // model defaults.
  explicit VideoSettingsModel(const uint8_t* section);
  ~VideoSettingsModel() override;

  // Base parse / copy, then "brc" normalised (1-6, else 0). CloneFrom(null)
  // does nothing.
  bool FromJson(void* node) override;
  bool CloneFrom(JsonObject* other) override;

  // Writes brc, channels 1-3, the snapshot size, day and night blocks into a
  // video section, leaving the gaps as they are. On failure logs
  // "[E] VideoSettingsModel::CloneTo" and returns false at once (the parts
  // written before stay written); only a null section fails.
  bool CloneTo(uint8_t* section) const;

  int32_t brc() const { return brc_->GetInt(); }
  VideoChannelsList& channels() const { return *channels_; }
  SnapshotChannel& snapshotChannel() const { return *snapshot_; }
  VideoCommonSettingsModel& dayTime() const { return *dayTime_; }
  VideoCommonSettingsModel& nightTime() const { return *nightTime_; }

 private:
  void declareFields();
  void normalise();

  // Nested models, declared as fields of this object, which deletes them.
  std::unique_ptr<VideoChannelsList> channels_;
  std::unique_ptr<SnapshotChannel> snapshot_;
  std::unique_ptr<VideoCommonSettingsModel> dayTime_;
  std::unique_ptr<VideoCommonSettingsModel> nightTime_;
  JsonField* brc_ = nullptr;
};
