/*
 * Creates shared-memory text segments and removes them by name. Each call opens and closes its own
 * descriptor.
 */
#include "device/shm_ipc_writer.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

bool WriteIpcSharedMemText(const char* name, const char* text, size_t size) {
  const size_t len = std::strlen(text);
  // The text and its NUL must fit. For example, "abc" needs a size of at least 4.
  if (size < len + 1) return false;
  const std::string obj = std::string("/") + name;
  const int fd = shm_open(obj.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  // Sets the size even for an existing object, and memset then clears any earlier contents before
  // the text is copied in.
  bool ok = ftruncate(fd, static_cast<off_t>(size)) == 0;
  if (ok) {
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ok = p != MAP_FAILED;
    if (ok) {
      std::memset(p, 0, size);
      std::memcpy(p, text, len);
      munmap(p, size);
    }
  }
  close(fd);
  return ok;
}

bool RemoveIpcSharedMem(const char* name) {
  const std::string obj = std::string("/") + name;
  // An object that was already absent counts as removed.
  return shm_unlink(obj.c_str()) == 0 || errno == ENOENT;
}
