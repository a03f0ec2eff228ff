// The settings record's layout history as data.
//
// A layout is an ordered list of blocks packed without padding; a block keeps
// its identity (and size) from the layout that adds it to the one that drops
// it. Converting between two adjacent layouts copies every block present in
// both to its new offset, writes the default of every block the target adds,
// and drops the rest; the same copy serves upgrades and downgrades. Row 1
// (0x4167) converts from the empty pseudo-layout, so it builds all defaults.
//
// Only the video and RTSP audio sections are read by this service; every
// other block belongs to another service of the device and is carried as
// opaque bytes (the names below only make the table readable).
#include "config/settings_migrations.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstring>
#include <utility>

#include "config/settings_record.h"

namespace {

enum class Block : uint8_t {
  DeviceName, General, Brand, Network,
  // Video section: up to 0x4194 the channel slots are 14 bytes (no profile).
  VideoBrc, VideoDayTime, VideoGap1, VideoNightTime, VideoGap2,
  Ch1Size, Ch1Fps, Ch1Bitrate, Ch1Sip, Ch1Webrtc, Ch1Profile, Ch1Gap,
  Ch2Size, Ch2Fps, Ch2Bitrate, Ch2Sip, Ch2Webrtc, Ch2Profile, Ch2Gap,
  Ch3Size, Ch3Fps, Ch3Bitrate, Ch3Sip, Ch3Webrtc, Ch3Profile, Ch3Gap,
  VideoSnapshot,
  RelayScript, InputScript, SoundScript, Schedules, Contacts, ContactsExt, CloudFlags, CloudMode, CloudId,
  Reserved2023, Sip, SipTransport, SipPort, SipAccount, RelayTiming, EchoCanceller, Display, DisplayExt, Audio,
  Access, AccessExt, PhotoEvents, Upload, Time, Mail, MailExt, Region, DeviceModel,
  AudioRtsp,
  Discovery, WatchdogWord, WatchdogFlag, WatchdogGap, Led, Webrtc, WebrtcExt, Turn, StunServer,
  EventLog, LegacyCloud, LegacyOsd,
  Count
};
constexpr size_t kBlockCount = static_cast<size_t>(Block::Count);

// Default day-time and night-time image settings (54 bytes, little-endian).
constexpr uint8_t kImageDefaults[54] = {
    0x29, 0x00, 0x00, 0x00,  // 0x00 irThreshold 41
    0x55, 0x00, 0x00, 0x00,  // 0x04 irHystWidth 85
    0x3c, 0x00, 0x00, 0x00,  // 0x08 irExposureWindow 60
    0x00, 0x00, 0x00, 0x00,  // 0x0c irMode 0
    0x0a, 0x00, 0x00, 0x00,  // 0x10 irBrightness 10
    0x00,                    // 0x14 wdrEnabled 0
    0xc2, 0x01, 0x00, 0x00,  // 0x15 wdrLevel 450
    0x00, 0x00, 0x00, 0x00,  // 0x19 gap
    0x32, 0x32, 0x32, 0x32,  // 0x1d hue, luma, contrast, saturation 50
    0x00, 0x00, 0x00, 0x00,  // 0x21 gammaMode 0
    0x46,                    // 0x25 noiseReduction2D 70
    0x01, 0x00, 0x00, 0x00,  // 0x26 noiseReduction3D 1
    0x00, 0x00, 0x00, 0x00,  // 0x2a lightCompensationMode 0
    0x1e,                    // 0x2e lightCompensationValue 30
    0x00, 0x00, 0x00,        // 0x2f gap
    0x64, 0x00, 0x00, 0x00,  // 0x32 minRectSize 100
};

// Codec 1 (G.711 A-law), sample rate 8000 Hz.
constexpr uint8_t kAudioRtspDefaults[8] = {0x01, 0x00, 0x00, 0x00, 0x40, 0x1f, 0x00, 0x00};

// A block's size and default: a NUL-padded text, bytes, or a little-endian
// word (zero for most blocks).
struct BlockSpec {
  Block id;
  uint16_t size;
  const char* text;
  const uint8_t* bytes;
  int32_t word;
};

constexpr BlockSpec kBlocks[kBlockCount] = {
    {Block::DeviceName, 64, "undef", nullptr, 0},
    {Block::General, 972, nullptr, nullptr, 0},
    {Block::Brand, 32, "Orvanta", nullptr, 0},
    {Block::Network, 1016, nullptr, nullptr, 0},
    {Block::VideoBrc, 4, nullptr, nullptr, 4},
    {Block::VideoDayTime, 54, nullptr, kImageDefaults, 0},
    {Block::VideoGap1, 2, nullptr, nullptr, 0},
    {Block::VideoNightTime, 54, nullptr, kImageDefaults, 0},
    {Block::VideoGap2, 2, nullptr, nullptr, 0},
    {Block::Ch1Size, 4, nullptr, nullptr, 7},
    {Block::Ch1Fps, 4, nullptr, nullptr, 2},
    {Block::Ch1Bitrate, 4, nullptr, nullptr, 10},
    {Block::Ch1Sip, 1, nullptr, nullptr, 0},
    {Block::Ch1Webrtc, 1, nullptr, nullptr, 0},
    {Block::Ch1Profile, 4, nullptr, nullptr, 0},
    {Block::Ch1Gap, 2, nullptr, nullptr, 0},
    {Block::Ch2Size, 4, nullptr, nullptr, 6},
    {Block::Ch2Fps, 4, nullptr, nullptr, 2},
    {Block::Ch2Bitrate, 4, nullptr, nullptr, 6},
    {Block::Ch2Sip, 1, nullptr, nullptr, 0},
    {Block::Ch2Webrtc, 1, nullptr, nullptr, 0},
    {Block::Ch2Profile, 4, nullptr, nullptr, 0},
    {Block::Ch2Gap, 2, nullptr, nullptr, 0},
    {Block::Ch3Size, 4, nullptr, nullptr, 3},
    {Block::Ch3Fps, 4, nullptr, nullptr, 2},
    {Block::Ch3Bitrate, 4, nullptr, nullptr, 2},
    {Block::Ch3Sip, 1, nullptr, nullptr, 1},
    {Block::Ch3Webrtc, 1, nullptr, nullptr, 1},
    {Block::Ch3Profile, 4, nullptr, nullptr, 0},
    {Block::Ch3Gap, 2, nullptr, nullptr, 0},
    {Block::VideoSnapshot, 4, nullptr, nullptr, 3},
    {Block::RelayScript, 2048,
     "void unlock_command(){sound(2);}void lock_command(){sound(0);}"
     "void extrem_sit_command(){loop(3);sound(9);wait(20000);}",
     nullptr, 0},
    {Block::InputScript, 2048, "void input1_command(){unlock_command();}void input2_command(){sound(1);}", nullptr, 0},
    {Block::SoundScript, 1024, "void ring_command(){sound(1);}void busy_command(){loop(2);sound(3);}", nullptr, 0},
    {Block::Schedules, 740, nullptr, nullptr, 0},
    {Block::Contacts, 1536, nullptr, nullptr, 0},
    {Block::ContactsExt, 86, nullptr, nullptr, 0},
    {Block::CloudFlags, 30, nullptr, nullptr, 0},
    {Block::CloudMode, 4, nullptr, nullptr, 0},
    {Block::CloudId, 64, nullptr, nullptr, 0},
    {Block::Reserved2023, 100, nullptr, nullptr, 0},
    {Block::Sip, 496, nullptr, nullptr, 0},
    {Block::SipTransport, 8, "udp", nullptr, 0},
    {Block::SipPort, 8, "3623", nullptr, 0},
    {Block::SipAccount, 376, nullptr, nullptr, 0},
    {Block::RelayTiming, 12, nullptr, nullptr, 0},
    {Block::EchoCanceller, 1600,
     "{\"s8CngMode\":1,\"s8NlpMode\":2,\"s16TailLength\":256,\"s16NoiseFloor\":-65,\"bEnabled\":true}", nullptr, 0},
    {Block::Display, 150, nullptr, nullptr, 0},
    {Block::DisplayExt, 110, nullptr, nullptr, 0},
    {Block::Audio, 640, nullptr, nullptr, 0},
    {Block::Access, 580, nullptr, nullptr, 0},
    {Block::AccessExt, 16, nullptr, nullptr, 0},
    {Block::PhotoEvents, 820,
     "{\"photoEvents\":[100,101,201,401,400,202,600,105,108,104,700,703,704,705,200,302]}", nullptr, 0},
    {Block::Upload, 228, nullptr, nullptr, 0},
    {Block::Time, 12, nullptr, nullptr, 0},
    {Block::Mail, 812, nullptr, nullptr, 0},
    {Block::MailExt, 236, nullptr, nullptr, 0},
    {Block::Region, 4, nullptr, nullptr, 0},
    {Block::DeviceModel, 76, "KM-7781", nullptr, 0},
    {Block::AudioRtsp, 8, nullptr, kAudioRtspDefaults, 0},
    {Block::Discovery, 28, nullptr, nullptr, 0},
    {Block::WatchdogWord, 2, nullptr, nullptr, 0},
    {Block::WatchdogFlag, 1, nullptr, nullptr, 0},
    {Block::WatchdogGap, 1, nullptr, nullptr, 0},
    {Block::Led, 4, nullptr, nullptr, 0},
    {Block::Webrtc, 38, nullptr, nullptr, 0},
    {Block::WebrtcExt, 30, nullptr, nullptr, 0},
    {Block::Turn, 54, nullptr, nullptr, 0},
    {Block::StunServer, 266, "stun.l.google.com:19302", nullptr, 0},
    {Block::EventLog, 6506, nullptr, nullptr, 0},
    {Block::LegacyCloud, 302, nullptr, nullptr, 0},
    {Block::LegacyOsd, 40, nullptr, nullptr, 0},
};

constexpr bool blocksInEnumOrder() {
  for (size_t i = 0; i < kBlockCount; ++i) {
    if (static_cast<size_t>(kBlocks[i].id) != i) return false;
  }
  return true;
}
static_assert(blocksInEnumOrder(), "kBlocks must list every block in enumeration order");

constexpr uint32_t kVersions[kSettingsMigrationRows - 1] = {
    0x4167, 0x4168, 0x4169, 0x416a, 0x416b, 0x416c, 0x416d, 0x416e, 0x416f, 0x4170, 0x4171, 0x4172,
    0x4173, 0x4174, 0x4175, 0x4176, 0x4177, 0x4178, 0x4179, 0x417a, 0x417b, 0x417c, 0x417d, 0x417e,
    0x417f, 0x4180, 0x4181, 0x4182, 0x4183, 0x4184, 0x4185, 0x4186, 0x4187, 0x4188, 0x4189, 0x418a,
    0x418b, 0x418c, 0x418d, 0x418e, 0x418f, 0x4190, 0x4191, 0x4192, 0x4193, 0x4194, 0x4195, 0x4196,
    0x4197, 0x4198, 0x4199, 0x419a, 0x419b, 0x419c, 0x419d, 0x419e, 0x419f, 0x41a0, 0x41a1, 0x41a2,
    0x41a3, 0x41a4, 0x41a5, 0x41a6, 0x10221221, 0x10230119, 0x10230127, 0x10230207, 0x10230327, 0x10230419,
};

enum class Op : uint8_t { Append, InsertAfter, Drop };

// One change a row makes to the previous row's layout.
struct Change {
  uint8_t row;
  Op op;
  Block block;
  Block anchor;  // InsertAfter only
};

constexpr Change append(uint8_t row, Block block) { return {row, Op::Append, block, block}; }
constexpr Change after(uint8_t row, Block block, Block anchor) { return {row, Op::InsertAfter, block, anchor}; }
constexpr Change drop(uint8_t row, Block block) { return {row, Op::Drop, block, block}; }

// Rows without a change kept the previous layout (their changes were in
// values only, or in meaning).
constexpr Change kChanges[] = {
    // 0x4167: the initial layout, 16372 bytes.
    append(1, Block::DeviceName), append(1, Block::General), append(1, Block::Brand), append(1, Block::Network),
    append(1, Block::VideoBrc), append(1, Block::VideoDayTime), append(1, Block::VideoGap1),
    append(1, Block::VideoNightTime), append(1, Block::VideoGap2),
    append(1, Block::Ch1Size), append(1, Block::Ch1Fps), append(1, Block::Ch1Bitrate), append(1, Block::Ch1Sip),
    append(1, Block::Ch1Webrtc),
    append(1, Block::Ch2Size), append(1, Block::Ch2Fps), append(1, Block::Ch2Bitrate), append(1, Block::Ch2Sip),
    append(1, Block::Ch2Webrtc),
    append(1, Block::Ch3Size), append(1, Block::Ch3Fps), append(1, Block::Ch3Bitrate), append(1, Block::Ch3Sip),
    append(1, Block::Ch3Webrtc),
    append(1, Block::VideoSnapshot),
    append(1, Block::RelayScript), append(1, Block::InputScript), append(1, Block::SoundScript),
    append(1, Block::Sip), append(1, Block::SipTransport), append(1, Block::SipPort), append(1, Block::SipAccount),
    append(1, Block::RelayTiming), append(1, Block::EchoCanceller), append(1, Block::EventLog),
    // 0x4168: 12056 bytes.
    drop(2, Block::EventLog), after(2, Block::Display, Block::EchoCanceller), after(2, Block::Audio, Block::Display),
    after(2, Block::Access, Block::Audio), after(2, Block::PhotoEvents, Block::Access),
    // 0x4169: 13112 bytes.
    after(3, Block::AccessExt, Block::Access), after(3, Block::Upload, Block::PhotoEvents),
    after(3, Block::Mail, Block::Upload),
    after(5, Block::Time, Block::Upload),
    after(8, Block::Region, Block::Mail),
    // 0x4171: 13776 bytes.
    after(11, Block::DisplayExt, Block::Display), after(11, Block::LegacyCloud, Block::Region),
    after(11, Block::MailExt, Block::Mail),
    // 0x4176: 14516 bytes.
    after(16, Block::Schedules, Block::SoundScript),
    after(22, Block::LegacyOsd, Block::MailExt),
    // 0x4181: the device model.
    after(27, Block::DeviceModel, Block::LegacyCloud),
    // 0x4185: 14640 bytes, the RTSP audio section at 14632.
    append(31, Block::AudioRtsp),
    // 0x4186: 16176 bytes.
    after(32, Block::Contacts, Block::Schedules),
    after(40, Block::Discovery, Block::AudioRtsp),
    // 0x4194: 16296 bytes.
    after(46, Block::Webrtc, Block::Discovery), after(46, Block::Turn, Block::Webrtc),
    // 0x4195: 16352 bytes; the video section takes its 180-byte form (20-byte channel slots).
    after(47, Block::Ch1Profile, Block::Ch1Webrtc), after(47, Block::Ch1Gap, Block::Ch1Profile),
    after(47, Block::Ch2Profile, Block::Ch2Webrtc), after(47, Block::Ch2Gap, Block::Ch2Profile),
    after(47, Block::Ch3Profile, Block::Ch3Webrtc), after(47, Block::Ch3Gap, Block::Ch3Profile),
    after(47, Block::WatchdogWord, Block::Discovery), after(47, Block::WatchdogFlag, Block::WatchdogWord),
    after(47, Block::WatchdogGap, Block::WatchdogFlag), after(47, Block::Led, Block::WatchdogGap),
    after(47, Block::WebrtcExt, Block::Webrtc),
    // 0x4196: 16096 bytes.
    drop(48, Block::LegacyCloud), drop(48, Block::LegacyOsd), after(48, Block::ContactsExt, Block::Contacts),
    // 0x41a5: 16392 bytes, the STUN server.
    after(63, Block::StunServer, Block::Turn), after(63, Block::CloudFlags, Block::ContactsExt),
    // 0x10221221: 16396 bytes.
    after(65, Block::CloudMode, Block::CloudFlags),
    // 0x10230127: 16460 bytes.
    after(67, Block::CloudId, Block::CloudMode),
    // 0x10230327: 16560 bytes, the current layout (0x10230419 keeps it).
    after(69, Block::Reserved2023, Block::CloudId),
};

constexpr int16_t kAbsent = -1;

struct Layout {
  uint32_t size = 0;
  uint8_t count = 0;
  Block order[kBlockCount] = {};
  int16_t offset[kBlockCount] = {};  // kAbsent when the layout lacks the block
};

struct Layouts {
  Layout rows[kSettingsMigrationRows];  // row 0: the empty pseudo-layout

  Layouts() {
    Layout current;
    for (int16_t& o : current.offset) o = kAbsent;
    rows[0] = current;
    for (uint32_t row = 1; row < kSettingsMigrationRows; ++row) {
      for (const Change& change : kChanges) {
        if (change.row == row) apply(current, change);
      }
      current.size = 0;
      for (uint8_t i = 0; i < current.count; ++i) {
        const size_t b = static_cast<size_t>(current.order[i]);
        current.offset[b] = static_cast<int16_t>(current.size);
        current.size += kBlocks[b].size;
      }
      rows[row] = current;
    }
  }

  static void apply(Layout& layout, const Change& change) {
    Block* begin = layout.order;
    Block* end = layout.order + layout.count;
    switch (change.op) {
      case Op::Append:
        *end = change.block;
        ++layout.count;
        break;
      case Op::InsertAfter: {
        Block* anchor = std::find(begin, end, change.anchor);
        assert(anchor != end && "a block is inserted after one the layout holds");
        ++anchor;
        std::copy_backward(anchor, end, end + 1);
        *anchor = change.block;
        ++layout.count;
        break;
      }
      case Op::Drop: {
        Block* dropped = std::find(begin, end, change.block);
        assert(dropped != end && "a block is dropped from a layout that holds it");
        std::copy(dropped + 1, end, dropped);
        --layout.count;
        layout.offset[static_cast<size_t>(change.block)] = kAbsent;
        break;
      }
    }
  }
};

const Layouts& layouts() {
  static const Layouts all;
  return all;
}

void writeDefault(const BlockSpec& spec, uint8_t* out) {
  std::memset(out, 0, spec.size);
  if (spec.text != nullptr) {
    std::memcpy(out, spec.text, strnlen(spec.text, spec.size - 1u));
  } else if (spec.bytes != nullptr) {
    std::memcpy(out, spec.bytes, spec.size);
  } else {
    const uint32_t word = static_cast<uint32_t>(spec.word);
    for (size_t i = 0; i < spec.size && i < 4; ++i) out[i] = static_cast<uint8_t>(word >> (8 * i));
  }
}

// The one conversion: blocks of both layouts are copied, blocks new in the
// target get their defaults, the others are dropped.
void convert(const Layout& from, const uint8_t* source, const Layout& to, uint8_t* destination) {
  for (uint8_t i = 0; i < to.count; ++i) {
    const size_t b = static_cast<size_t>(to.order[i]);
    uint8_t* out = destination + to.offset[b];
    if (source != nullptr && from.offset[b] != kAbsent) {
      std::memcpy(out, source + from.offset[b], kBlocks[b].size);
    } else {
      writeDefault(kBlocks[b], out);
    }
  }
}

// Since 0x10230419 the device name placeholder "undef" reads as no name.
void emptyUndefinedName(uint8_t* record) {
  static const char kUndefined[] = "undef";
  if (std::memcmp(record, kUndefined, sizeof kUndefined) == 0) std::memset(record, 0, sizeof kUndefined);
}

template <uint32_t Row>
void upgradeRow(void* destination, const void* source) {
  const Layouts& all = layouts();
  convert(all.rows[Row - 1], Row == 1 ? nullptr : static_cast<const uint8_t*>(source), all.rows[Row],
          static_cast<uint8_t*>(destination));
  if (Row == kSettingsMigrationRows - 1) emptyUndefinedName(static_cast<uint8_t*>(destination));
}

template <uint32_t Row>
void downgradeRow(const void* source, void* destination) {
  const Layouts& all = layouts();
  convert(all.rows[Row], static_cast<const uint8_t*>(source), all.rows[Row - 1], static_cast<uint8_t*>(destination));
}

template <uint32_t Row>
uint32_t rowSize() {
  return layouts().rows[Row].size;
}

template <size_t... I>
constexpr std::array<MigrationStep, kSettingsMigrationRows> makeSteps(std::index_sequence<I...>) {
  return {{MigrationStep{0, nullptr, nullptr, nullptr},
           MigrationStep{kVersions[I], &upgradeRow<I + 1>, I == 0 ? nullptr : &downgradeRow<I + 1>,
                         &rowSize<I + 1>}...}};
}

constexpr std::array<MigrationStep, kSettingsMigrationRows> kSteps =
    makeSteps(std::make_index_sequence<kSettingsMigrationRows - 1>());
constexpr MigrationTable kTable{kSteps.data(), kSettingsMigrationRows};

}  // namespace

const MigrationTable* SettingsMigrationTable() {
  // Built before any conversion runs, so the walk never pays for it.
  layouts();
  return &kTable;
}
