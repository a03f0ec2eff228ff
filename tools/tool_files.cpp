/*
 * Reads a whole file or standard input into a string, under a byte cap.
 */
#include "tools/tool_files.h"

#include <cstdio>
#include <cstring>

bool ReadWholeFile(const char* path, size_t maxBytes, std::string& out) {
  const bool stdinput = std::strcmp(path, "-") == 0;
  FILE* f = stdinput ? stdin : std::fopen(path, "rb");
  if (f == nullptr) return false;
  out.clear();
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0 && out.size() <= maxBytes) out.append(buffer, n);
  // Reading stops once the cap is passed, so input larger than maxBytes arrives here too long and
  // fails.
  const bool ok = std::ferror(f) == 0 && out.size() <= maxBytes;
  if (!stdinput) std::fclose(f);
  return ok;
}
