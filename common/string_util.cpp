#include "common/string_util.h"

#include <cstring>
#include <strings.h>

bool StringEquals(const char* a, const char* b) {
  return a != nullptr && b != nullptr && std::strcmp(a, b) == 0;
}

bool StringEquals(const char* a, const char* b, size_t maxLen) {
  return a != nullptr && b != nullptr && std::strncmp(a, b, maxLen) == 0;
}

bool StringEqualsIgnoreCase(const char* a, const char* b) {
  // strcasecmp follows the locale; the service never sets one, so this is ASCII.
  return a != nullptr && b != nullptr && strcasecmp(a, b) == 0;
}
