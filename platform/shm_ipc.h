// Shared-memory IPC library of the device (closed on the device; device/ holds
// the host implementation). Named segments written by other services.
#pragma once

// Opaque handle of an opened segment.
typedef struct IpcSharedMem* IpcSharedMemHandle;

// Size in bytes of the named segment, or 0 when it does not exist.
int GetSharedMemAllocSize(const char* name);
// Opens an existing segment of at least `size` bytes for reading; null on failure.
IpcSharedMemHandle OpenIpcSharedMem(const char* name, int size);
// Maps the segment; stores its address and size. Returns 0 on success, -1 on failure.
int RetreiveIpcSharedMemAddress(IpcSharedMemHandle handle, void** address, int* size);
// Unmaps and releases the handle. Null is ignored.
void CloseIpcSharedMem(IpcSharedMemHandle handle);
