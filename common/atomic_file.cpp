#include "common/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

namespace {

// 0, or the errno of the failing write.
int writeAll(int fd, const uint8_t* data, size_t length) {
  while (length > 0) {
    const ssize_t n = write(fd, data, length);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;
    data += n;
    length -= static_cast<size_t>(n);
  }
  return 0;
}

// 0, or the errno of the failing open or fsync.
int syncFolder(const std::string& folder) {
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  const int error = fsync(fd) == 0 ? 0 : errno;
  close(fd);
  return error;
}

}  // namespace

AtomicWriteResult writeFileAtomically(const std::string& path, const void* data, size_t size, mode_t mode) {
  // Without a slash (npos + 1 == 0) the file is in the working folder.
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  std::string temporary = path.substr(0, slash + 1) + "." + path.substr(slash + 1) + ".XXXXXX";
  // mkostemp creates it 0600; fchmod sets `mode` whatever the umask.
  const int fd = mkostemp(&temporary[0], O_CLOEXEC);
  if (fd < 0) return {AtomicWriteStatus::NoTemporary, errno};
  int error = fchmod(fd, mode) == 0 ? writeAll(fd, static_cast<const uint8_t*>(data), size) : errno;
  if (error == 0 && fsync(fd) != 0) error = errno;
  if (close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && rename(temporary.c_str(), path.c_str()) != 0) error = errno;
  if (error != 0) {
    unlink(temporary.c_str());
    return {AtomicWriteStatus::Failed, error};
  }
  error = syncFolder(folder);
  return {error == 0 ? AtomicWriteStatus::Written : AtomicWriteStatus::Failed, error};
}
