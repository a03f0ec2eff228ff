// The video channels of the video settings: one stream each (picture size,
// frame rate, bitrate, profile), the list of exactly three of them, and the
// snapshot channel.
//
// Channel slot of the record's video section, 20 bytes, little-endian:
//
//   0      4      8        12  13     14        18  20
//   +------+------+--------+---+------+---------+---+
//   | size | fps  |bitrate |sip|webrtc| profile |gap|
//   +------+------+--------+---+------+---------+---+
//
// size, fps, bitrate and profile signed 32-bit (profile unaligned), the flags
// one byte 0 / 1, the last two bytes never written. The id is not stored: it
// is the slot's position (1, 2, 3). One thread per object.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/json_model.h"

struct VideoChannelValues {
  int32_t size;
  int32_t fps;
  int32_t bitrate;
  bool sip;
  bool webrtc;
  int32_t profile;
};

class VideoChannel : public JsonObject {
 public:
  static constexpr size_t kSlotSize = 20;

  // What the array parser makes: id -1, every value 0.
  VideoChannel();
  // From a slot; a null slot gives every value 0. Normalised.
  VideoChannel(const uint8_t* slot, int32_t id);
  VideoChannel(const VideoChannelValues& values, int32_t id);

  // Base parse / copy, then normalisation. CloneFrom(null) does nothing.
  bool FromJson(void* node) override;
  bool CloneFrom(JsonObject* other) override;

  // Writes the values into a slot, leaving its last two bytes as they are;
  // false only for null.
  bool CloneTo(uint8_t* slot) const;

  int32_t id() const { return id_->GetInt(); }
  int32_t size() const { return size_->GetInt(); }
  int32_t fps() const { return fps_->GetInt(); }
  int32_t bitrate() const { return bitrate_->GetInt(); }
  bool sip() const { return sip_->GetBool(); }
  bool webrtc() const { return webrtc_->GetBool(); }
  int32_t profile() const { return profile_->GetInt(); }
  void setFlags(bool sip, bool webrtc);

 private:
  // Codes outside their valid range become 0: size 1-9, fps 1-7, bitrate 1-16.
  void normalise();

  JsonField* id_;
  JsonField* size_;
  JsonField* fps_;
  JsonField* bitrate_;
  JsonField* sip_;
  JsonField* webrtc_;
  JsonField* profile_;
};

// Always exactly the channels 1, 2, 3 in that order. A parsed "channels"
// array updates them by id; elements with other ids are dropped.
class VideoChannelsList : public JsonArray {
 public:
  static constexpr int kChannelCount = 3;

  // The stored default channels (channel 3's flags false).
  VideoChannelsList();
  // From three slots; when any is null, the stored default channels.
  VideoChannelsList(const uint8_t* slot1, const uint8_t* slot2, const uint8_t* slot3);

  // The channels never go away.
  bool Remove(JsonObject* item) override;
  JsonObject* CreateItem() override;
  // Copies a parsed element into the held channel of the same id; logs
  // "[E] VideoChannelsList. ProcessParsedItem error" when it does not parse.
  bool ProcessParsedItem(void* node, JsonObject* item) override;
  bool ValidateCount() override;

  // Channel 1, 2 or 3 by index 0, 1, 2, whatever the array order.
  VideoChannel* channel(int index) const { return channels_[index]; }

 private:
  void addChannels();

  VideoChannel* channels_[kChannelCount];  // owned by the array
};

class SnapshotChannel : public JsonObject {
 public:
  // Size code 3.
  SnapshotChannel();
  // From the 4-byte snapshot field, taken as stored; null gives size 3.
  explicit SnapshotChannel(const uint8_t* field);

  // Base parse / copy, then the size code normalised (1-9, else 0).
  bool FromJson(void* node) override;
  bool CloneFrom(JsonObject* other) override;
  bool CloneTo(uint8_t* field) const;

  int32_t size() const { return size_->GetInt(); }

 private:
  void normalise();

  JsonField* size_;
};
