// The users list of "users/list/rtsp" ([{"name":..,"password":..,"role":..}, ...])
// as the service parses it. Property: whatever part of the array was taken
// (elements that fail are dropped) survives text -> list -> text -> list with
// every name, password and normalised role unchanged.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "config/user_account.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 256 * 1024) return 0;
  UsersList parsed;
  parsed.FromJsonString(reinterpret_cast<const char*>(data), static_cast<int>(size));

  // Each element prints to at most ~6 bytes per text byte plus keys and role.
  std::vector<char> text(static_cast<size_t>(parsed.GetCount()) * 900 + 16);
  const int length = parsed.ToJsonString(text.data(), static_cast<int>(text.size()));
  if (length <= 0) std::abort();
  UsersList reparsed;
  if (!reparsed.FromJsonString(text.data(), length) || reparsed.GetCount() != parsed.GetCount()) std::abort();
  for (int i = 0; i < parsed.GetCount(); ++i) {
    const UserAccount* a = parsed.user(i);
    const UserAccount* b = reparsed.user(i);
    if (std::strcmp(a->name(), b->name()) != 0 || std::strcmp(a->password(), b->password()) != 0 ||
        a->role() != b->role())
      std::abort();
    switch (a->role()) {
      case 0: case -1: case 30: case 40: case 100: case 255: break;
      default: std::abort();
    }
  }
  return 0;
}
