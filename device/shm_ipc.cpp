// Host implementation of the shared-memory library on POSIX shared memory.
// A segment "Name" is the POSIX object "/Name".
#include "platform/shm_ipc.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <new>
#include <string>

// The handle owns fd. address stays null until the first retrieve call maps the segment, and size
// is the object's real size at open, not the size the caller asked for.
struct IpcSharedMem {
  int fd = -1;
  void* address = nullptr;
  size_t size = 0;
};

namespace {
std::string objectName(const char* name) { return std::string("/") + name; }

// Returns -1 when the name is unusable as a single POSIX object name.
int openSegment(const char* name) {
  // The name becomes "/" plus name, so an empty name or one containing '/' would not form a single
  // object name.
  if (name == nullptr || *name == '\0' || std::strchr(name, '/') != nullptr) return -1;
  return shm_open(objectName(name).c_str(), O_RDONLY | O_CLOEXEC, 0);
}
}  // namespace

int GetSharedMemAllocSize(const char* name) {
  const int fd = openSegment(name);
  if (fd < 0) return 0;
  struct stat st {};
  const int rc = fstat(fd, &st);
  close(fd);
  // Returns 0 for a missing object, a failed fstat, or a size that does not fit in an int.
  if (rc != 0 || st.st_size < 0 || st.st_size > 0x7FFFFFFF) return 0;
  return static_cast<int>(st.st_size);
}

IpcSharedMemHandle OpenIpcSharedMem(const char* name, int size) {
  const int fd = openSegment(name);
  if (fd < 0) return nullptr;
  struct stat st {};
  // The requested size is only a minimum. A larger object is accepted and mapped in full.
  if (fstat(fd, &st) != 0 || size < 0 || st.st_size < size) {
    close(fd);
    return nullptr;
  }
  auto* h = new (std::nothrow) IpcSharedMem;
  if (h == nullptr) {
    close(fd);
    return nullptr;
  }
  h->fd = fd;
  h->size = static_cast<size_t>(st.st_size);
  return h;
}

int RetreiveIpcSharedMemAddress(IpcSharedMemHandle handle, void** address, int* size) {
  // A zero-size object is refused here, because mmap cannot map zero bytes.
  if (handle == nullptr || address == nullptr || size == nullptr || handle->size == 0) return -1;
  // The segment is mapped only on the first call. Later calls return the same address without
  // mapping again.
  if (handle->address == nullptr) {
    void* p = mmap(nullptr, handle->size, PROT_READ, MAP_SHARED, handle->fd, 0);
    if (p == MAP_FAILED) return -1;
    handle->address = p;
  }
  *address = handle->address;
  *size = static_cast<int>(handle->size);
  return 0;
}

void CloseIpcSharedMem(IpcSharedMemHandle handle) {
  if (handle == nullptr) return;
  // Unmaps only if a retrieve call mapped the segment, then closes the descriptor and frees the
  // handle.
  if (handle->address != nullptr) munmap(handle->address, handle->size);
  close(handle->fd);
  delete handle;
}
