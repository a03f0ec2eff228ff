// Host implementation of the persisted-item store: one file per item in the
// store directory.
//
// The directory is RTSPD_FILE_STORE_DIR, fixed at build time (CMake cache
// variable of the same name). On the host the environment variable
// RTSPD_FILE_STORE_DIR, when set and non-empty, points it elsewhere, so that
// the simulator and tests run against a private directory.
//
// Item file, little-endian, 16-byte header then the data:
//
//   0       4       8       12      16
//   +-------+-------+-------+-------+----------- ... ---+
//   | magic |version| size  | crc32 | data (size bytes)  |
//   +-------+-------+-------+-------+----------- ... ---+
//
// magic "FSI1"; crc32 (IEEE) covers bytes 0..11 and the data, so a torn,
// truncated or otherwise damaged file reads as absent. Writes go to a fresh
// temporary file in the same directory, are fsync'ed and renamed over the
// item, then the directory is fsync'ed: a crash leaves the old item or the new.
#include "platform/file_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "common/atomic_file.h"
#include "common/byte_order.h"
#include "device/device_constants.h"
#include "device/file_store_directory.h"

#ifndef RTSPD_FILE_STORE_DIR
#error "RTSPD_FILE_STORE_DIR must name the store directory"
#endif

namespace {

constexpr uint8_t kMagic[4] = {'F', 'S', 'I', '1'};
constexpr size_t kMagicOffset = 0;
constexpr size_t kVersionOffset = kMagicOffset + 4;
constexpr size_t kSizeOffset = kVersionOffset + 4;
constexpr size_t kCrcOffset = kSizeOffset + 4;
constexpr size_t kHeaderSize = kCrcOffset + 4;

uint32_t crc32Update(uint32_t crc, const uint8_t* data, size_t length) {
  crc = ~crc;
  for (size_t i = 0; i < length; ++i) {
    crc ^= data[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// A name is one path component; dot-names are the store's temporary files.
bool validName(const char* name) {
  if (name == nullptr || name[0] == '\0' || name[0] == '.') return false;
  const size_t length = strnlen(name, kMaxFileStoreNameLength + 1);
  return length <= kMaxFileStoreNameLength && std::strchr(name, '/') == nullptr;
}

bool readAll(int fd, uint8_t* data, size_t length) {
  while (length > 0) {
    const ssize_t n = read(fd, data, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

struct Item {
  uint32_t version = 0;
  std::vector<uint8_t> data;
};

// Loads and checks a whole item; false when absent or damaged.
bool loadItem(const char* name, Item& item) {
  if (!validName(name)) return false;
  const std::string path = fileStoreDirectory() + "/" + name;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = false;
  struct stat st {};
  uint8_t header[kHeaderSize];
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= static_cast<off_t>(kHeaderSize) &&
      readAll(fd, header, kHeaderSize) && std::memcmp(header + kMagicOffset, kMagic, sizeof kMagic) == 0) {
    const uint32_t size = readLe32(header + kSizeOffset);
    if (size <= kMaxFileStoreItemBytes && static_cast<off_t>(kHeaderSize + size) == st.st_size) {
      item.data.resize(size);
      uint32_t crc = crc32Update(0, header, kCrcOffset);
      if (readAll(fd, item.data.data(), size)) {
        crc = crc32Update(crc, item.data.data(), size);
        item.version = readLe32(header + kVersionOffset);
        ok = crc == readLe32(header + kCrcOffset);
      }
    }
  }
  close(fd);
  return ok;
}

}  // namespace

int GetFileStorageInfo(const char* name, FileStorageInfo* info) {
  if (info == nullptr) return 0;
  *info = FileStorageInfo{0, 0, 0};
  try {
    Item item;
    if (loadItem(name, item)) *info = FileStorageInfo{1, static_cast<uint32_t>(item.data.size()), item.version};
  } catch (const std::exception&) {
    // Out of memory reads as absent.
  }
  return 1;
}

int ReadFromFileStorage(uint32_t version, const char* name, void* buffer, uint32_t size) {
  if (buffer == nullptr && size != 0) return 0;
  try {
    Item item;
    if (!loadItem(name, item) || item.version != version || item.data.size() != size) return 0;
    if (size != 0) std::memcpy(buffer, item.data.data(), size);
    return 1;
  } catch (const std::exception&) {
    return 0;
  }
}

int StoreToFileStorage(uint32_t version, const char* name, const void* data, uint32_t size) {
  if (!validName(name) || (data == nullptr && size != 0) || size > kMaxFileStoreItemBytes) return 0;
  try {
    const std::string directory = fileStoreDirectory();
    // The store may hold other services' secrets: owner only.
    if (mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) return 0;
    std::vector<uint8_t> file(kHeaderSize + size);
    std::memcpy(file.data() + kMagicOffset, kMagic, sizeof kMagic);
    writeLe32(file.data() + kVersionOffset, version);
    writeLe32(file.data() + kSizeOffset, size);
    if (size != 0) std::memcpy(file.data() + kHeaderSize, data, size);
    uint32_t crc = crc32Update(0, file.data(), kCrcOffset);
    crc = crc32Update(crc, file.data() + kHeaderSize, size);
    writeLe32(file.data() + kCrcOffset, crc);

    const std::string path = directory + "/" + name;
    return writeFileAtomically(path, file.data(), file.size(), 0600).status == AtomicWriteStatus::Written ? 1 : 0;
  } catch (const std::exception&) {
    return 0;
  }
}

std::string fileStoreDirectory() {
  const char* overridden = std::getenv("RTSPD_FILE_STORE_DIR");
  return overridden != nullptr && *overridden != '\0' ? overridden : RTSPD_FILE_STORE_DIR;
}
