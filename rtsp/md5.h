// MD5 message digest (RFC 1321), for Digest access authentication only.
// Pure; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class Md5 {
 public:
  Md5();
  void update(const void* data, size_t length);
  // Pads, appends the bit length and writes the 16-byte digest. The object is
  // spent afterwards.
  void finalize(uint8_t digest[16]);

 private:
  void transform(const uint8_t block[64]);

  uint32_t state_[4];
  uint64_t totalBytes_ = 0;
  uint8_t block_[64] = {};
  size_t blockUsed_ = 0;
};

// MD5 of the text's bytes as 32 lower-case hexadecimal characters.
std::string md5Hex(const std::string& text);
