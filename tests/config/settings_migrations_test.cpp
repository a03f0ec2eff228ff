/*
 * Checks the settings migration table against a list of every stored record layout. It covers the
 * step count and per-step sizes, and that building from version 0 gives the expected defaults. It
 * checks that the video and RTSP audio sections survive upgrades from each layout and downgrades
 * to older ones, and that the last step empties a placeholder name. Each record goes through
 * DataMigrations::Run, whose result callback copies the final record into a Sink. defaultsAt and
 * migrate wrap that call.
 */
#include "config/settings_migrations.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/byte_order.h"
#include "config/audio_rtsp_settings_model.h"
#include "config/settings_record.h"
#include "config/video_settings_model.h"
#include "tests/config/settings_log_capture.h"

namespace {

// Every listed layout: version, record size, offset of the RTSP audio section
// (-1 before 0x4185). The video section stands at 2084 in all of them; up to
// 0x4194 its channel slots are 14 bytes (no profile), 162 bytes in all.
struct LayoutRow {
  uint32_t version;
  uint32_t size;
  int32_t audioOffset;
};
// Row i - 1 matches table step i, because step 0 is the version-0 entry with no functions.
const LayoutRow kLayouts[] = {
    {0x4167, 16372, -1},        {0x4168, 12056, -1},        {0x4169, 13112, -1},        {0x416a, 13112, -1},
    {0x416b, 13124, -1},        {0x416c, 13124, -1},        {0x416d, 13124, -1},        {0x416e, 13128, -1},
    {0x416f, 13128, -1},        {0x4170, 13128, -1},        {0x4171, 13776, -1},        {0x4172, 13776, -1},
    {0x4173, 13776, -1},        {0x4174, 13776, -1},        {0x4175, 13776, -1},        {0x4176, 14516, -1},
    {0x4177, 14516, -1},        {0x4178, 14516, -1},        {0x4179, 14516, -1},        {0x417a, 14516, -1},
    {0x417b, 14516, -1},        {0x417c, 14556, -1},        {0x417d, 14556, -1},        {0x417e, 14556, -1},
    {0x417f, 14556, -1},        {0x4180, 14556, -1},        {0x4181, 14632, -1},        {0x4182, 14632, -1},
    {0x4183, 14632, -1},        {0x4184, 14632, -1},        {0x4185, 14640, 14632},     {0x4186, 16176, 16168},
    {0x4187, 16176, 16168},     {0x4188, 16176, 16168},     {0x4189, 16176, 16168},     {0x418a, 16176, 16168},
    {0x418b, 16176, 16168},     {0x418c, 16176, 16168},     {0x418d, 16176, 16168},     {0x418e, 16204, 16168},
    {0x418f, 16204, 16168},     {0x4190, 16204, 16168},     {0x4191, 16204, 16168},     {0x4192, 16204, 16168},
    {0x4193, 16204, 16168},     {0x4194, 16296, 16168},     {0x4195, 16352, 16186},     {0x4196, 16096, 15930},
    {0x4197, 16096, 15930},     {0x4198, 16096, 15930},     {0x4199, 16096, 15930},     {0x419a, 16096, 15930},
    {0x419b, 16096, 15930},     {0x419c, 16096, 15930},     {0x419d, 16096, 15930},     {0x419e, 16096, 15930},
    {0x419f, 16096, 15930},     {0x41a0, 16096, 15930},     {0x41a1, 16096, 15930},     {0x41a2, 16096, 15930},
    {0x41a3, 16096, 15930},     {0x41a4, 16096, 15930},     {0x41a5, 16392, 15960},     {0x41a6, 16392, 15960},
    {0x10221221, 16396, 15964}, {0x10230119, 16396, 15964}, {0x10230127, 16460, 16028}, {0x10230207, 16460, 16028},
    {0x10230327, 16560, 16128}, {0x10230419, 16560, 16128},
};

constexpr size_t kVideo = 2084;
// From 0x4195 on, a slot is 20 bytes instead of 14. The snapshot size after three slots therefore
// sits at 116 + 3*20 = 176 rather than 116 + 3*14 = 158.
bool newVideoForm(uint32_t version) { return version >= 0x4195; }
size_t slotSize(uint32_t version) { return newVideoForm(version) ? 20 : 14; }
size_t snapshotOffset(uint32_t version) { return kVideo + (newVideoForm(version) ? 176 : 158); }

// size is the number of bytes keep copies out of the record pointer. It must equal the target
// layout's size, because keep has no other way to learn it.
struct Sink {
  std::vector<uint8_t> record;
  size_t size;
};
// Result callback for Run: it copies sink->size bytes of the final record into the Sink. If Run
// never calls it, the vector stays empty.
bool keep(void* context, const void* record) {
  Sink* sink = static_cast<Sink*>(context);
  const uint8_t* bytes = static_cast<const uint8_t*>(record);
  sink->record.assign(bytes, bytes + sink->size);
  return true;
}

// A record of `version` built from defaults (through the table itself).
std::vector<uint8_t> defaultsAt(uint32_t version, size_t size) {
  Sink sink{{}, size};
  // Starts from version 0 with a null record and a length of 0, so the layout is built from
  // defaults. Run is expected to return 1, the value the tests get whenever a record is handed to
  // keep.
  EXPECT_EQ(DataMigrations::Run(0, version, SettingsMigrationTable(), nullptr, 0, &sink, keep), 1);
  return sink.record;
}

// expected is 1 by default. The tests pass 2 when source and target are the same version; Run then
// does not call keep and the returned vector stays empty.
std::vector<uint8_t> migrate(uint32_t from, const std::vector<uint8_t>& record, uint32_t to, size_t toSize,
                             int expected = 1) {
  Sink sink{{}, toSize};
  EXPECT_EQ(DataMigrations::Run(from, to, SettingsMigrationTable(), record.data(),
                                static_cast<uint32_t>(record.size()), &sink, keep),
            expected);
  return sink.record;
}

// Reads up to the first NUL byte, so a terminator must lie inside the record at or after offset.
std::string textAt(const std::vector<uint8_t>& record, size_t offset) {
  return std::string(reinterpret_cast<const char*>(&record[offset]));
}

TEST(SettingsMigrations, TableHoldsEveryListedLayout) {
  const MigrationTable* table = SettingsMigrationTable();
  // 71 steps: the version-0 entry plus the 70 listed layouts.
  ASSERT_EQ(table->count, 71u);
  EXPECT_EQ(table->steps[0].version, 0u);
  EXPECT_EQ(table->steps[0].upgrade, nullptr);
  EXPECT_EQ(table->steps[0].downgrade, nullptr);
  EXPECT_EQ(table->steps[0].size, nullptr);
  // Step 1 is the oldest layout and has no downgrade. Every later step must have one.
  EXPECT_EQ(table->steps[1].downgrade, nullptr);
  for (uint32_t i = 1; i < 71; ++i) {
    SCOPED_TRACE(i);
    const MigrationStep& step = table->steps[i];
    EXPECT_EQ(step.version, kLayouts[i - 1].version);
    ASSERT_NE(step.size, nullptr);
    EXPECT_EQ(step.size(), kLayouts[i - 1].size);
    EXPECT_NE(step.upgrade, nullptr);
    if (i > 1) {
      EXPECT_NE(step.downgrade, nullptr);
    }
  }
}

TEST(SettingsMigrations, DefaultsBuildHoldsTheRecordDefaults) {
  // Defaults for the current layout: a brc of 4 and per-channel codes for the video section, both
  // image blocks alike, and codec 1 at 8000 Hz for audio.
  const std::vector<uint8_t> record = defaultsAt(kSettingsVersion, kSettingsRecordSize);
  ASSERT_EQ(record.size(), kSettingsRecordSize);

  VideoSettingsModel video(&record[kVideoSectionOffset]);
  EXPECT_EQ(video.brc(), 4);
  const VideoChannelValues channels[3] = {{7, 2, 10, false, false, 0}, {6, 2, 6, false, false, 0},
                                          {3, 2, 2, true, true, 0}};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const VideoChannel* c = video.channels().channel(i);
    EXPECT_EQ(c->size(), channels[i].size);
    EXPECT_EQ(c->fps(), channels[i].fps);
    EXPECT_EQ(c->bitrate(), channels[i].bitrate);
    EXPECT_EQ(c->sip(), channels[i].sip);
    EXPECT_EQ(c->webrtc(), channels[i].webrtc);
    EXPECT_EQ(c->profile(), channels[i].profile);
  }
  EXPECT_EQ(video.snapshotChannel().size(), 3);
  const struct {
    const char* key;
    uint32_t value;
  } image[] = {{"irThreshold", 41}, {"irHystWidth", 85}, {"irExposureWindow", 60}, {"irMode", 0},
               {"irBrightness", 10}, {"wdrEnabled", 0}, {"wdrLevel", 450}, {"hue", 50},
               {"luma", 50}, {"contrast", 50}, {"saturation", 50}, {"gammaMode", 0},
               {"noiseReduction2D", 70}, {"noiseReduction3D", 1}, {"lightCompensationMode", 0},
               {"lightCompensationValue", 30}, {"minRectSize", 100}};
  for (VideoCommonSettingsModel* settings : {&video.dayTime(), &video.nightTime()}) {
    for (const auto& f : image) {
      SCOPED_TRACE(f.key);
      const JsonField* field = settings->GetField(f.key);
      ASSERT_NE(field, nullptr);
      // The image fields have several JSON types. Each is widened to uint32 so that one table of
      // expected values serves them all.
      const uint32_t value = field->GetType() == JsonField::Type::UInt    ? field->GetUInt()
                             : field->GetType() == JsonField::Type::UChar ? field->GetUChar()
                             : field->GetType() == JsonField::Type::Bool  ? field->GetBool()
                                                                          : static_cast<uint32_t>(field->GetInt());
      EXPECT_EQ(value, f.value);
    }
  }
  const AudioRtspSettingsModel audio(&record[kAudioRtspSectionOffset]);
  EXPECT_EQ(audio.codec(), 1);
  EXPECT_EQ(audio.sampleRate(), 8000);

  // Other services' defaults, and the placeholder name emptied by the last step.
  EXPECT_EQ(textAt(record, 0), "");
  EXPECT_EQ(textAt(record, 1036), "Orvanta");
  EXPECT_EQ(textAt(record, 2264).substr(0, 21), "void unlock_command()");
  EXPECT_EQ(textAt(record, 10440), "udp");
  EXPECT_EQ(textAt(record, 10448), "3623");
  EXPECT_EQ(textAt(record, 10844).substr(0, 12), "{\"s8CngMode\"");
  EXPECT_EQ(textAt(record, 13940).substr(0, 20), "{\"photoEvents\":[100,");
  EXPECT_EQ(textAt(record, 16052), "KM-7781");
  EXPECT_EQ(textAt(record, 16294), "stun.l.google.com:19302");
}

TEST(SettingsMigrations, EveryListedVersionCarriesBothSections) {
  // For every layout, a few video values are written at that layout's offsets, plus the audio
  // section where it exists, and then found at the current offsets. Layouts before 0x4185 have no
  // audio section, so the current record must hold the audio defaults, 1 and 8000.
  for (const LayoutRow& row : kLayouts) {
    SCOPED_TRACE(testing::Message() << std::hex << row.version);
    std::vector<uint8_t> record = defaultsAt(row.version, row.size);
    // The current version migrated to itself returns 2 and hands no record back, so there is
    // nothing more to check for it.
    if (row.version == kSettingsVersion) {
      EXPECT_EQ(migrate(row.version, record, kSettingsVersion, kSettingsRecordSize, 2).size(), 0u);
      continue;
    }
    // Channel 3's bitrate lies at 116 + 2*slot + 8: that is 152 in the old form and 164 (156 + 8)
    // in the current one.
    const size_t slot = slotSize(row.version);
    writeLe32(&record[kVideo], 5);                          // brc
    writeLe32(&record[kVideo + 116 + 4], 4);                // channel 1 fps
    writeLe32(&record[kVideo + 116 + 2 * slot + 8], 9);     // channel 3 bitrate
    // sip is the byte after the three 32-bit codes, at 12 within a slot.
    record[kVideo + 116 + slot + 12] = 1;                   // channel 2 sip
    writeLe32(&record[snapshotOffset(row.version)], 6);     // snapshot size
    if (row.audioOffset >= 0) {
      writeLe32(&record[static_cast<size_t>(row.audioOffset)], 2);
      writeLe32(&record[static_cast<size_t>(row.audioOffset) + 4], 16000);
    }
    const std::vector<uint8_t> current = migrate(row.version, record, kSettingsVersion, kSettingsRecordSize);
    ASSERT_EQ(current.size(), kSettingsRecordSize);
    EXPECT_EQ(readLe32(&current[2084]), 5u);
    EXPECT_EQ(readLe32(&current[2084 + 116 + 4]), 4u);
    EXPECT_EQ(readLe32(&current[2084 + 156 + 8]), 9u);
    EXPECT_EQ(current[2084 + 136 + 12], 1);
    EXPECT_EQ(readLe32(&current[2084 + 176]), 6u);
    EXPECT_EQ(readLe32(&current[16128]), row.audioOffset >= 0 ? 2u : 1u);
    EXPECT_EQ(readLe32(&current[16132]), row.audioOffset >= 0 ? 16000u : 8000u);
  }
}

// Builds the oldest layout by hand and compares the whole current video section byte for byte. The
// 14-byte slots become 20-byte ones with profile 0 and two zero gap bytes. The snapshot size moves
// from 158 to 176.
TEST(SettingsMigrations, GoldenRecordOfTheFirstLayout) {
  std::vector<uint8_t> record(16372, 0);
  std::memcpy(&record[0], "Front door", 11);
  writeLe32(&record[2084], 2);            // brc
  writeLe32(&record[2084 + 4], 0x11);     // day-time irThreshold
  writeLe32(&record[2084 + 60], 0x22);    // night-time irThreshold
  const uint8_t slots[42] = {
      0x09, 0, 0, 0, 0x07, 0, 0, 0, 0x10, 0, 0, 0, 0x01, 0x01,  // ch1: 9, 7, 16, sip, webrtc
      0x01, 0, 0, 0, 0x01, 0, 0, 0, 0x01, 0, 0, 0, 0x00, 0x01,  // ch2: 1, 1, 1, -, webrtc
      0x05, 0, 0, 0, 0x03, 0, 0, 0, 0x08, 0, 0, 0, 0x01, 0x00,  // ch3: 5, 3, 8, sip, -
  };
  std::memcpy(&record[2084 + 116], slots, sizeof slots);
  writeLe32(&record[2084 + 158], 8);  // snapshot

  const std::vector<uint8_t> current = migrate(0x4167, record, kSettingsVersion, kSettingsRecordSize);
  ASSERT_EQ(current.size(), kSettingsRecordSize);
  std::vector<uint8_t> expected(180, 0);
  expected[0] = 0x02;
  expected[4] = 0x11;
  expected[60] = 0x22;
  const uint8_t newSlots[60] = {
      0x09, 0, 0, 0, 0x07, 0, 0, 0, 0x10, 0, 0, 0, 0x01, 0x01, 0, 0, 0, 0, 0, 0,  // ch1, profile 0, gap
      0x01, 0, 0, 0, 0x01, 0, 0, 0, 0x01, 0, 0, 0, 0x00, 0x01, 0, 0, 0, 0, 0, 0,  // ch2
      0x05, 0, 0, 0, 0x03, 0, 0, 0, 0x08, 0, 0, 0, 0x01, 0x00, 0, 0, 0, 0, 0, 0,  // ch3
  };
  std::memcpy(&expected[116], newSlots, sizeof newSlots);
  expected[176] = 0x08;
  EXPECT_EQ(std::vector<uint8_t>(current.begin() + 2084, current.begin() + 2264), expected);
  // Carried: the name; new since: the audio defaults and the device model.
  EXPECT_EQ(textAt(current, 0), "Front door");
  // Offset 2264 lay inside the old record and held zeros. The upgrade keeps those zeros rather
  // than the default text that a build from version 0 puts there.
  EXPECT_EQ(textAt(current, 2264), "");
  EXPECT_EQ(textAt(current, 16052), "KM-7781");
  EXPECT_EQ(readLe32(&current[16128]), 1u);
  EXPECT_EQ(readLe32(&current[16132]), 8000u);
}

TEST(SettingsMigrations, LastStepCopiesAndEmptiesTheUndefName) {
  std::vector<uint8_t> record(16560);
  // A changing byte pattern, so a moved or altered byte shows when the whole record is compared.
  for (size_t i = 0; i < record.size(); ++i) record[i] = static_cast<uint8_t>(i * 7 + 3);
  const struct {
    const char* name;
    const char* text;
    size_t length;
    bool emptied;
  } rows[] = {{"placeholder", "undef", 6, true}, {"longer name", "undefined", 10, false}, {"prefix", "undo", 5, false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Rows write over the same start in turn. Bytes after a shorter row's NUL still hold the
    // previous row, and the copy in expected holds them too.
    std::memcpy(&record[0], row.text, row.length);
    const std::vector<uint8_t> current = migrate(0x10230327, record, kSettingsVersion, kSettingsRecordSize);
    std::vector<uint8_t> expected = record;
    if (row.emptied) std::memset(&expected[0], 0, 6);
    EXPECT_EQ(current, expected);
  }
}

TEST(SettingsMigrations, DowngradeCarriesBothSections) {
  std::vector<uint8_t> record(16560);
  for (size_t i = 0; i < record.size(); ++i) record[i] = static_cast<uint8_t>(i * 13 + 1);
  // One step down, the video section stays at 2084 and the 8 audio bytes move from 16128 to 16028.
  const std::vector<uint8_t> older = migrate(kSettingsVersion, record, 0x10230127, 16460);
  ASSERT_EQ(older.size(), 16460u);
  EXPECT_TRUE(std::equal(record.begin() + 2084, record.begin() + 2264, older.begin() + 2084));
  EXPECT_TRUE(std::equal(record.begin() + 16128, record.begin() + 16136, older.begin() + 16028));

  // Back to the old video form: the slots lose profile and gap.
  const std::vector<uint8_t> oldest = migrate(kSettingsVersion, record, 0x4194, 16296);
  ASSERT_EQ(oldest.size(), 16296u);
  for (size_t c = 0; c < 3; ++c) {
    EXPECT_TRUE(std::equal(record.begin() + 2200 + 20 * c, record.begin() + 2214 + 20 * c,
                           oldest.begin() + 2200 + 14 * c));
  }
  EXPECT_TRUE(std::equal(record.begin() + 2260, record.begin() + 2264, oldest.begin() + 2242));
  EXPECT_TRUE(std::equal(record.begin() + 16128, record.begin() + 16136, oldest.begin() + 16168));
  // And up again: what the old layout holds comes back; the profile is new.
  const std::vector<uint8_t> again = migrate(0x4194, oldest, kSettingsVersion, kSettingsRecordSize);
  // Bytes 2084 to 2213 come back: brc, both image blocks and the first 14 bytes of channel 1.
  // Channel 1's profile at 116 + 14 reads 0 because the old layout has no place for it.
  EXPECT_TRUE(std::equal(record.begin() + 2084, record.begin() + 2214, again.begin() + 2084));
  EXPECT_EQ(readLe32(&again[2084 + 116 + 14]), 0u);
}

}  // namespace
