/*
 * Hashes the text's bytes in one Nettle MD5 update and returns the 16-byte digest as hexadecimal
 * text.
 */
#include "rtsp/md5.h"

#include <nettle/md5.h>

#include <cstdint>

#include "common/hex.h"

std::string md5Hex(const std::string& text) {
  md5_ctx context;
  md5_init(&context);
  md5_update(&context, text.size(), reinterpret_cast<const uint8_t*>(text.data()));
  uint8_t digest[MD5_DIGEST_SIZE];
  md5_digest(&context, sizeof digest, digest);
  return hexEncode(digest, sizeof digest);
}
