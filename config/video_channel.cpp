/*
 * Moves video channel settings between the record's fixed binary slots and JSON objects. Slot
 * values are read as little-endian and clamped into their code ranges. Parsed or copied values are
 * clamped the same way, and CloneTo writes them back. The channel list builds its three channels
 * once, from slots or from the stored defaults, and hands them to the owning array. Parsed
 * "channels" elements only update the held channel with the same id, so the list never grows,
 * shrinks or reorders. The snapshot channel does the same for a single 4-byte size field.
 */
#include "config/video_channel.h"

#include <syslog.h>

#include "common/byte_order.h"
#include "core/log_limit.h"

namespace {

// Each settings document a publisher sends can carry a bad element.
LogSite gParseErrorSite;

// Each offset adds the width of the previous field: 0, 4, 8, 12, 13 and 14. Profile therefore ends
// at byte 18, and bytes 18 and 19 are left alone.
constexpr size_t kSizeOffset = 0;
constexpr size_t kFpsOffset = kSizeOffset + 4;
constexpr size_t kBitrateOffset = kFpsOffset + 4;
constexpr size_t kSipOffset = kBitrateOffset + 4;
constexpr size_t kWebrtcOffset = kSipOffset + 1;
constexpr size_t kProfileOffset = kWebrtcOffset + 1;

// The stored default channels (the record defaults differ only in channel 3's
// flags, which the video settings model sets itself).
constexpr VideoChannelValues kDefaultChannels[VideoChannelsList::kChannelCount] = {
    {7, 2, 10, false, false, 0},
    {6, 2, 6, false, false, 0},
    {3, 2, 2, false, false, 0},
};

constexpr int32_t kMaxSizeCode = 9;
constexpr int32_t kMaxFpsCode = 7;
constexpr int32_t kMaxBitrateCode = 16;

// 0 passes unchanged, and any other value outside 1..max becomes 0. With max 9, 10 and -2 become 0
// while 9 stays.
void clampCode(JsonField* field, int32_t max) {
  const int32_t value = field->GetInt();
  if ((value < 1 || value > max) && value != 0) field->SetInt(0);
}

}  // namespace

// ------------------------------------------------------------- VideoChannel

VideoChannel::VideoChannel()
    : id_(InsertValue("id", int32_t{-1}, false)),
      size_(InsertValue("size", int32_t{0}, false)),
      fps_(InsertValue("fps", int32_t{0}, false)),
      bitrate_(InsertValue("bitrate", int32_t{0}, false)),
      sip_(InsertValue("sip", false, false)),
      webrtc_(InsertValue("webrtc", false, false)),
      profile_(InsertValue("profile", int32_t{0}, false)) {}

// Stored words are reinterpreted as signed. Normalising afterwards replaces any code the record
// holds outside its range.
VideoChannel::VideoChannel(const uint8_t* slot, int32_t id) : VideoChannel() {
  id_->SetInt(id);
  if (slot == nullptr) return;
  size_->SetInt(static_cast<int32_t>(readLe32(slot + kSizeOffset)));
  fps_->SetInt(static_cast<int32_t>(readLe32(slot + kFpsOffset)));
  bitrate_->SetInt(static_cast<int32_t>(readLe32(slot + kBitrateOffset)));
  sip_->SetBool(slot[kSipOffset] != 0);
  webrtc_->SetBool(slot[kWebrtcOffset] != 0);
  profile_->SetInt(static_cast<int32_t>(readLe32(slot + kProfileOffset)));
  normalise();
}

// Not normalised, because only the default table uses this constructor and its codes are already
// in range.
VideoChannel::VideoChannel(const VideoChannelValues& values, int32_t id) : VideoChannel() {
  id_->SetInt(id);
  size_->SetInt(values.size);
  fps_->SetInt(values.fps);
  bitrate_->SetInt(values.bitrate);
  sip_->SetBool(values.sip);
  webrtc_->SetBool(values.webrtc);
  profile_->SetInt(values.profile);
}

void VideoChannel::normalise() {
  clampCode(size_, kMaxSizeCode);
  clampCode(fps_, kMaxFpsCode);
  clampCode(bitrate_, kMaxBitrateCode);
}

bool VideoChannel::FromJson(void* node) {
  if (!JsonObject::FromJson(node)) return false;
  normalise();
  return true;
}

bool VideoChannel::CloneFrom(JsonObject* other) {
  if (other == nullptr) return false;
  const bool ok = JsonObject::CloneFrom(other);
  normalise();
  return ok;
}

// Values are cast back to unsigned, so a signed code keeps its two's-complement bytes.
bool VideoChannel::CloneTo(uint8_t* slot) const {
  if (slot == nullptr) return false;
  writeLe32(slot + kSizeOffset, static_cast<uint32_t>(size()));
  writeLe32(slot + kFpsOffset, static_cast<uint32_t>(fps()));
  writeLe32(slot + kBitrateOffset, static_cast<uint32_t>(bitrate()));
  slot[kSipOffset] = sip() ? 1 : 0;
  slot[kWebrtcOffset] = webrtc() ? 1 : 0;
  writeLe32(slot + kProfileOffset, static_cast<uint32_t>(profile()));
  return true;
}

void VideoChannel::setFlags(bool sip, bool webrtc) {
  sip_->SetBool(sip);
  webrtc_->SetBool(webrtc);
}

// -------------------------------------------------------- VideoChannelsList

VideoChannelsList::VideoChannelsList() : JsonArray(true) {
  // Ids are the 1-based slot positions. addChannels then gives each pointer to the array, which
  // owns and deletes them.
  for (int i = 0; i < kChannelCount; ++i) channels_[i] = new VideoChannel(kDefaultChannels[i], i + 1);
  addChannels();
}

VideoChannelsList::VideoChannelsList(const uint8_t* slot1, const uint8_t* slot2, const uint8_t* slot3)
    : JsonArray(true) {
  const uint8_t* slots[kChannelCount] = {slot1, slot2, slot3};
  // Defaults and slots are never mixed: a single null slot makes all three channels take the
  // stored defaults.
  const bool complete = slot1 != nullptr && slot2 != nullptr && slot3 != nullptr;
  for (int i = 0; i < kChannelCount; ++i) {
    channels_[i] = complete ? new VideoChannel(slots[i], i + 1) : new VideoChannel(kDefaultChannels[i], i + 1);
  }
  addChannels();
}

void VideoChannelsList::addChannels() {
  for (VideoChannel* channel : channels_) Add(channel);
}

// Refusing removal keeps the three pointers in channels_ valid for the whole life of the list.
bool VideoChannelsList::Remove(JsonObject*) { return false; }

JsonObject* VideoChannelsList::CreateItem() { return new VideoChannel(); }

// The fresh element is only used to learn the id. It is deleted on every path, because the array
// never takes it. An id that matches no held channel is dropped but still returns true.
bool VideoChannelsList::ProcessParsedItem(void* node, JsonObject* item) {
  VideoChannel* parsed = static_cast<VideoChannel*>(item);
  if (!parsed->FromJson(node)) {
    logRemote(gParseErrorSite, LOG_ERR, "[E] VideoChannelsList. ProcessParsedItem error");
    delete parsed;
    return false;
  }
  // Parsed again into the held channel rather than copied from the fresh
  // element, so that keys the element leaves out keep the channel's values.
  for (VideoChannel* channel : channels_) {
    if (channel->id() == parsed->id()) {
      channel->FromJson(node);
      break;
    }
  }
  delete parsed;
  return true;
}

bool VideoChannelsList::ValidateCount() { return GetCount() != kChannelCount; }

// ---------------------------------------------------------- SnapshotChannel

SnapshotChannel::SnapshotChannel() : size_(InsertValue("size", int32_t{3}, false)) {}

// The field is taken as a signed code without normalising; a stored 12 stays 12 until the next
// parse or copy.
SnapshotChannel::SnapshotChannel(const uint8_t* field) : SnapshotChannel() {
  if (field != nullptr) size_->SetInt(static_cast<int32_t>(readLe32(field)));
}

void SnapshotChannel::normalise() { clampCode(size_, kMaxSizeCode); }

bool SnapshotChannel::FromJson(void* node) {
  if (!JsonObject::FromJson(node)) return false;
  normalise();
  return true;
}

bool SnapshotChannel::CloneFrom(JsonObject* other) {
  if (other == nullptr) return false;
  const bool ok = JsonObject::CloneFrom(other);
  normalise();
  return ok;
}

// All four bytes of the field are written, little-endian.
bool SnapshotChannel::CloneTo(uint8_t* field) const {
  if (field == nullptr) return false;
  writeLe32(field, static_cast<uint32_t>(size()));
  return true;
}
