// Persisted-item store of the device (closed on the device; device/ holds the
// host implementation). Each item has a name, a version word and a byte size
// kept beside its data. Items are replaced whole: a reader sees the old item
// or the new one, never a mix. Any thread; the calls do not block each other.
#pragma once

#include <cstdint>

// What GetFileStorageInfo reports: three 32-bit words, in this order.
struct FileStorageInfo {
  uint32_t present;  // non-zero when an intact item of that name exists
  uint32_t size;     // its size in bytes
  uint32_t version;  // its version word
};

// Fills `info` (all zero when the item is absent, damaged or truncated).
// Returns non-zero when `info` was filled, 0 for a null `info`.
int GetFileStorageInfo(const char* name, FileStorageInfo* info);
// Reads the item into `buffer`. Non-zero on success; 0 when the item is absent,
// damaged, or no longer has exactly this version and size (it was replaced
// since the caller looked).
int ReadFromFileStorage(uint32_t version, const char* name, void* buffer, uint32_t size);
// Replaces (or creates) the item with `size` bytes of `data` and the version.
// Non-zero once the item is durably stored.
int StoreToFileStorage(uint32_t version, const char* name, const void* data, uint32_t size);
