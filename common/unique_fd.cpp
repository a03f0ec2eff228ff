#include "common/unique_fd.h"

#include <unistd.h>

void UniqueFd::reset(int fd) {
  if (fd < 0) fd = -1;
  if (fd == fd_) return;
  // Not retried on EINTR: Linux has released the descriptor whatever close
  // reports, and a second close could hit a descriptor opened meanwhile.
  if (fd_ >= 0) close(fd_);
  fd_ = fd;
}
