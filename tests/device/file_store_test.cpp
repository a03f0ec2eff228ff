/*
 * Tests the file store, where StoreToFileStorage writes an item under a version and a name,
 * GetFileStorageInfo reports whether it is present with its size and version, and
 * ReadFromFileStorage fills a buffer only when the caller's version and buffer size both match the
 * stored item. Each item is one file in the directory that TempStoreDir provides, holding a
 * 16-byte header of magic, version, size and CRC-32 before the data. Any damage to the file makes
 * the item read as absent. Names must be single path components of at most 128 characters.
 */
#include "platform/file_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/temp_store_dir.h"

namespace {

// Reads the whole file as bytes; a missing file gives an empty vector.
std::vector<uint8_t> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces the file's content with bytes, truncating whatever was there.
void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

class FileStore : public TempStoreDir {};

TEST_F(FileStore, StoresReadsAndReplacesAnItem) {
  // The fields start at 9, so the checks below show that GetFileStorageInfo clears them for a
  // missing item and still returns 1.
  FileStorageInfo info{9, 9, 9};
  ASSERT_EQ(GetFileStorageInfo("item.cfg", &info), 1);
  EXPECT_EQ(info.present, 0u);
  EXPECT_EQ(info.size, 0u);
  EXPECT_EQ(info.version, 0u);

  const char first[] = "first value";
  // sizeof first counts the terminating NUL, so the stored size is 12 for the 11 characters.
  ASSERT_NE(StoreToFileStorage(0x4167, "item.cfg", first, sizeof first), 0);
  GetFileStorageInfo("item.cfg", &info);
  EXPECT_EQ(info.present, 1u);
  EXPECT_EQ(info.size, 12u);
  EXPECT_EQ(info.version, 0x4167u);
  char buffer[12] = {};
  ASSERT_NE(ReadFromFileStorage(0x4167, "item.cfg", buffer, sizeof buffer), 0);
  EXPECT_STREQ(buffer, "first value");

  const char second[] = "2nd";
  ASSERT_NE(StoreToFileStorage(0x10230419, "item.cfg", second, sizeof second), 0);
  GetFileStorageInfo("item.cfg", &info);
  EXPECT_EQ(info.size, 4u);
  EXPECT_EQ(info.version, 0x10230419u);
  // A reader that looked before the replacement must not get the new bytes.
  EXPECT_EQ(ReadFromFileStorage(0x4167, "item.cfg", buffer, 4), 0);
  // The current version with the old size 12 fails too, because the buffer size must equal the
  // stored 4.
  EXPECT_EQ(ReadFromFileStorage(0x10230419, "item.cfg", buffer, 12), 0);
  ASSERT_NE(ReadFromFileStorage(0x10230419, "item.cfg", buffer, 4), 0);
  EXPECT_STREQ(buffer, "2nd");
  // Only the item itself: no temporary file stays behind.
  EXPECT_EQ(files(), std::vector<std::string>{"item.cfg"});
}

TEST_F(FileStore, FileLayoutIsHeaderThenData) {
  ASSERT_NE(StoreToFileStorage(0x10230419, "x", "abc", 3), 0);
  const std::vector<uint8_t> expected = {
      'F',  'S',  'I',  '1',   // magic
      0x19, 0x04, 0x23, 0x10,  // version 0x10230419
      0x03, 0x00, 0x00, 0x00,  // size 3
      0x32, 0xf4, 0x36, 0x31,  // CRC-32 of bytes 0..11 and the data: 0x3136f432
      'a',  'b',  'c',         // data
  };
  EXPECT_EQ(readFile(path("x")), expected);
  struct stat st {};
  ASSERT_EQ(stat(path("x").c_str(), &st), 0);
  // The item file is readable and writable by its owner only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Each case stores an intact 8-byte item, damages its file, and checks that both
// GetFileStorageInfo and a correctly sized read treat it as absent. The header is 16 bytes, so
// f[20] is data byte 4. The version is little-endian, so f[4] is its low byte. Setting f[8] to
// 0xff makes the size claim 255 bytes, f[15] is the checksum's top byte, and resize(10) cuts
// inside the size field.
TEST_F(FileStore, DamagedItemsReadAsAbsent) {
  struct Case {
    const char* name;
    void (*damage)(std::vector<uint8_t>&);
  };
  const Case cases[] = {
      {"truncated data", [](std::vector<uint8_t>& f) { f.pop_back(); }},
      {"truncated header", [](std::vector<uint8_t>& f) { f.resize(10); }},
      {"empty file", [](std::vector<uint8_t>& f) { f.clear(); }},
      {"extra byte", [](std::vector<uint8_t>& f) { f.push_back(0); }},
      {"flipped data bit", [](std::vector<uint8_t>& f) { f[20] ^= 0x01; }},
      {"flipped version bit", [](std::vector<uint8_t>& f) { f[4] ^= 0x80; }},
      {"size claims more", [](std::vector<uint8_t>& f) { f[8] = 0xff; }},
      {"wrong magic", [](std::vector<uint8_t>& f) { f[0] = 'X'; }},
      {"wrong checksum", [](std::vector<uint8_t>& f) { f[15] ^= 0x10; }},
  };
  const uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NE(StoreToFileStorage(7, "item", data, sizeof data), 0);
    std::vector<uint8_t> file = readFile(path("item"));
    c.damage(file);
    writeFile(path("item"), file);
    FileStorageInfo info{};
    GetFileStorageInfo("item", &info);
    EXPECT_EQ(info.present, 0u);
    uint8_t buffer[8] = {};
    EXPECT_EQ(ReadFromFileStorage(7, "item", buffer, sizeof buffer), 0);
  }
}

TEST_F(FileStore, NamesAreSinglePathComponents) {
  // 129 characters is one too many; the 128-character name stored at the end is accepted.
  const std::string tooLong(129, 'n');
  const char* names[] = {"", ".hidden", "a/b", "../escape", "..", tooLong.c_str()};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    EXPECT_EQ(StoreToFileStorage(1, name, "x", 1), 0);
    FileStorageInfo info{};
    GetFileStorageInfo(name, &info);
    EXPECT_EQ(info.present, 0u);
  }
  EXPECT_EQ(StoreToFileStorage(1, nullptr, "x", 1), 0);
  // Rejected stores leave no file behind at all.
  EXPECT_TRUE(files().empty());
  EXPECT_NE(StoreToFileStorage(1, std::string(128, 'n').c_str(), "x", 1), 0);
}

TEST_F(FileStore, EmptyItemAndMissingDirectory) {
  // The directory is made on the first store, private to the owner.
  rmdir(dir_.c_str());
  // An empty item may be stored with nullptr data and read back into a nullptr buffer of size 0.
  ASSERT_NE(StoreToFileStorage(3, "empty", nullptr, 0), 0);
  struct stat st {};
  ASSERT_EQ(stat(dir_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  FileStorageInfo info{};
  GetFileStorageInfo("empty", &info);
  EXPECT_EQ(info.present, 1u);
  EXPECT_EQ(info.size, 0u);
  EXPECT_NE(ReadFromFileStorage(3, "empty", nullptr, 0), 0);
  // With a null info pointer, GetFileStorageInfo returns 0.
  EXPECT_EQ(GetFileStorageInfo("empty", nullptr), 0);
}

TEST_F(FileStore, LeftoverTemporaryFileDoesNotDisturbTheItem) {
  // What a crash between writing and renaming leaves behind.
  writeFile(path(".item.Ab12Cd"), {'F', 'S', 'I', '1', 0, 0});
  ASSERT_NE(StoreToFileStorage(5, "item", "ok", 2), 0);
  char buffer[2] = {};
  ASSERT_NE(ReadFromFileStorage(5, "item", buffer, 2), 0);
  EXPECT_EQ(std::string(buffer, 2), "ok");
}

}  // namespace
