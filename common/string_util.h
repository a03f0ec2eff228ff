// String comparisons shared by the configuration handlers. Pure; any thread.
#pragma once

#include <cstddef>

// Exact equality of two NUL-terminated texts; false when either is null.
bool StringEquals(const char* a, const char* b);
// Exact equality of at most maxLen characters (strncmp semantics); false when either is null.
bool StringEquals(const char* a, const char* b, size_t maxLen);
// ASCII case-insensitive equality; false when either is null.
bool StringEqualsIgnoreCase(const char* a, const char* b);
