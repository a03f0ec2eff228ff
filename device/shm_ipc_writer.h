// Writer side of the host shared-memory library, used by the simulated
// supervisor and by tests (the service itself only reads segments).
#pragma once

#include <cstddef>

// Creates or replaces segment `name` holding `text` and its NUL, padded with
// zeros to `size` bytes. Returns false on failure.
bool WriteIpcSharedMemText(const char* name, const char* text, size_t size);
// Removes segment `name`; true when it is gone afterwards.
bool RemoveIpcSharedMem(const char* name);
