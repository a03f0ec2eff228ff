/*
 * Tests how SettingsStorage loads the settings item from a temporary file store, and when it saves
 * it. The fixture writes an item under a chosen version and size. The test then builds a
 * SettingsStorage, with true for the read-only instances and false for the writable one, and calls
 * Load. Load returns 2 when the current item is taken unchanged and 1 when it was migrated or
 * rebuilt from defaults. The tests compare the logged lines, the record bytes and the file store's
 * item info afterwards.
 */
#include "config/settings_storage.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/byte_order.h"
#include "config/settings_record.h"
#include "platform/file_store.h"
#include "tests/config/settings_log_capture.h"
#include "tests/support/temp_store_dir.h"

namespace {

// Each test starts with an empty log capture, so only the lines of its own Load are compared.
class SettingsStorageLoad : public TempStoreDir {
 protected:
  void SetUp() override {
    TempStoreDir::SetUp();
    ClearLoggedLines();
  }
  // Writes the item under the given version; a nonzero return from StoreToFileStorage counts as
  // success.
  void store(uint32_t version, const std::vector<uint8_t>& data) {
    ASSERT_NE(StoreToFileStorage(version, kSettingsItemName, data.data(), static_cast<uint32_t>(data.size())), 0);
  }
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const LoggedLine& line : LoggedLines()) out.push_back(line.text);
    return out;
  }
  // Byte i is (i * 31 + 7) mod 256, giving 7, 38, 69, and so on. This lets memcmp tell loaded
  // content apart from a default-built record.
  static std::vector<uint8_t> pattern(size_t size) {
    std::vector<uint8_t> data(size);
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>(i * 31 + 7);
    return data;
  }
  // The record built from defaults carries codec 1 at the audio section.
  static bool holdsDefaults(const SettingsStorage& s) {
    // Both words are read little-endian at their section offsets; the video section must also hold
    // 4.
    return readLe32(s.record() + kAudioRtspSectionOffset) == 1 && readLe32(s.record() + kVideoSectionOffset) == 4;
  }
};

// An item with the current version and exact record size is taken byte for byte, and Load logs
// nothing.
TEST_F(SettingsStorageLoad, CurrentItemLoadsUnchangedAndSilently) {
  const std::vector<uint8_t> data = pattern(kSettingsRecordSize);
  store(kSettingsVersion, data);
  SettingsStorage storage(true);
  EXPECT_EQ(storage.Load(), 2);
  EXPECT_EQ(0, std::memcmp(storage.record(), data.data(), data.size()));
  EXPECT_TRUE(LoggedLines().empty());
}

// An item of the previous version with the same size migrates without changing a byte and logs one
// notice line (syslog priority 5).
TEST_F(SettingsStorageLoad, PreviousVersionMigratesInOneStep) {
  std::vector<uint8_t> data = pattern(kSettingsRecordSize);
  store(0x10230327, data);
  SettingsStorage storage(true);
  EXPECT_EQ(storage.Load(), 1);
  EXPECT_EQ(0, std::memcmp(storage.record(), data.data(), data.size()));
  const std::vector<LoggedLine> lines = LoggedLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].priority, 5);
  EXPECT_EQ(lines[0].text, "Successfully migrated 'ZelIntercomeV1.cfg' from v10230327 to v10230419");
  // Read-only: the stored item is what it was.
  FileStorageInfo info{};
  GetFileStorageInfo(kSettingsItemName, &info);
  EXPECT_EQ(info.version, 0x10230327u);
}

// One rebuild case: present false means no item is stored, and lines lists the expected log texts
// in order.
struct RebuildRow {
  const char* name;
  bool present;
  uint32_t version;
  size_t size;
  std::vector<std::string> lines;
};

// Every row ends in a default record with Load returning 1. An unknown version restarts from the
// initial version and names its own version in the success line, while the other rows report a
// migration from v00000000.
TEST_F(SettingsStorageLoad, UnusableItemsAreRebuiltFromDefaults) {
  const std::string success = "Successfully migrated 'ZelIntercomeV1.cfg' from v00000000 to v10230419";
  const RebuildRow rows[] = {
      {"no item", false, 0, 0, {success}},
      {"current version, wrong size", true, kSettingsVersion, 16000,
       {"[E] DataMigrations. wrong size of stored data", success}},
      {"unknown version", true, 0x12345678, 100,
       {"[E] DataMigrations. Restart from initial",
        "Successfully migrated 'ZelIntercomeV1.cfg' from v12345678 to v10230419"}},
      {"not a multiple", true, 0x4167, 16373,
       {"[E] DataMigrations. stored data does not match the migration", success}},
      {"empty item of a listed version", true, 0x4185, 0,
       {"[E] DataMigrations. stored data does not match the migration", success}},
  };
  for (const RebuildRow& row : rows) {
    SCOPED_TRACE(row.name);
    // Removes the item left by the previous row, so each row starts from an empty store.
    unlink(path(kSettingsItemName).c_str());
    if (row.present) store(row.version, pattern(row.size));
    // Cleared after store so that only the lines logged by Load are compared.
    ClearLoggedLines();
    SettingsStorage storage(true);
    EXPECT_EQ(storage.Load(), 1);
    EXPECT_TRUE(holdsDefaults(storage));
    EXPECT_EQ(texts(), row.lines);
    // Read-only: nothing written, even after a rebuild.
    FileStorageInfo info{};
    GetFileStorageInfo(kSettingsItemName, &info);
    // For the absent row, present and version are expected to read as 0.
    EXPECT_EQ(info.present != 0, row.present);
    EXPECT_EQ(info.version, row.version);
  }
}

// The item still carries the current version, but only 1000 bytes remain, so Load falls back to
// defaults.
TEST_F(SettingsStorageLoad, DamagedItemIsRebuilt) {
  store(kSettingsVersion, pattern(kSettingsRecordSize));
  // Cut the file short, as a torn write of another writer would.
  ASSERT_EQ(truncate(path(kSettingsItemName).c_str(), 1000), 0);
  SettingsStorage storage(true);
  EXPECT_EQ(storage.Load(), 1);
  EXPECT_TRUE(holdsDefaults(storage));
}

// Zero bytes of version 0x4185 migrate in a writable storage. The inner scope ends that storage
// before the file is checked. The item then holds the current version and record size, and a fresh
// read-only Load accepts it unchanged (2).
TEST_F(SettingsStorageLoad, WritableStorageSavesWhatItMigrated) {
  store(0x4185, std::vector<uint8_t>(14640, 0));
  {
    SettingsStorage storage(false);
    EXPECT_EQ(storage.Load(), 1);
  }
  FileStorageInfo info{};
  GetFileStorageInfo(kSettingsItemName, &info);
  EXPECT_EQ(info.version, kSettingsVersion);
  EXPECT_EQ(info.size, kSettingsRecordSize);
  SettingsStorage again(true);
  EXPECT_EQ(again.Load(), 2);
}

TEST_F(SettingsStorageLoad, DeferredSaveWritesOnlyWhenWritable) {
  SettingsStorage readOnly(true);
  SettingsStorage writable(false);
  ASSERT_EQ(writable.Load(), 1);
  // Load on the writable storage wrote the item, since unlink must succeed here. Removing it means
  // the item can only reappear through SaveLater.
  ASSERT_EQ(unlink(path(kSettingsItemName).c_str()), 0);
  writeLe32(writable.audioRtspSection(), 2);
  readOnly.SaveLater();
  writable.SaveLater();
  FileStorageInfo info{};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  // Polls every 50 ms for up to 15 s, because SaveLater writes later rather than during the call.
  while (info.present == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    GetFileStorageInfo(kSettingsItemName, &info);
  }
  ASSERT_EQ(info.present, 1u);
  std::vector<uint8_t> saved(kSettingsRecordSize);
  ASSERT_NE(ReadFromFileStorage(kSettingsVersion, kSettingsItemName, saved.data(), kSettingsRecordSize), 0);
  // The saved record carries the value written into the writable storage's audio section after
  // Load.
  EXPECT_EQ(readLe32(&saved[kAudioRtspSectionOffset]), 2u);
  // A read-only storage refuses an immediate save.
  EXPECT_FALSE(readOnly.Save());
}

}  // namespace
