/*
 * Fills the buffer from getrandom, looping because one call may return fewer bytes than asked.
 */
#include "rtsp/random_source.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

void randomBytes(void* out, size_t length) {
  uint8_t* bytes = static_cast<uint8_t*>(out);
  while (length > 0) {
    const ssize_t got = getrandom(bytes, length, 0);
    if (got < 0) {
      // An interrupted call is retried; any other error throws.
      if (errno == EINTR) continue;
      throw std::runtime_error(std::string("getrandom(): ") + std::strerror(errno));
    }
    bytes += got;
    length -= static_cast<size_t>(got);
  }
}
