// Caps of the host implementations of the device's closed libraries.
#pragma once

#include <cstddef>
#include <cstdint>

// JSON documents on the bus are a few kilobytes; a users list of a few hundred
// accounts stays well below this. Anything bigger is refused before parsing.
constexpr size_t kMaxJsonTextBytes = 256 * 1024;
// Real documents nest three levels; the parser recurses per level, so cap it
// far below what would strain a small thread stack.
constexpr int kMaxJsonDepth = 32;
// Elements of one JSON array: far above any users list the device can hold.
constexpr int kMaxJsonArrayItems = 1024;

// The largest item the store accepts: the settings record is 16 KiB; a damaged
// header must not make a reader allocate more than this.
constexpr uint32_t kMaxFileStoreItemBytes = 1024 * 1024;
// Item names are single path components of at most this many bytes.
constexpr size_t kMaxFileStoreNameLength = 128;
