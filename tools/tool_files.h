// File reading shared by the simulator tools.
#pragma once

#include <cstddef>
#include <string>

// Reads the whole file (`-` is standard input) into `out`; false when it
// cannot be read or holds more than `maxBytes`.
bool ReadWholeFile(const char* path, size_t maxBytes, std::string& out);
