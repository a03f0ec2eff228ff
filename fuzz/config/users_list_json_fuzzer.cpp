// Users-list shaped arrays ([{"name":..,"password":..,"role":..}, ...]) through
// the JSON model library. Property: whatever part of the array was taken
// (elements that fail are dropped) survives text -> model -> text -> model.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/json_model.h"

namespace {

struct Account : JsonObject {
  Account() {
    InsertValue("name", "", 65, false);
    InsertValue("password", "", 65, false);
    InsertValue("role", int32_t{-1}, false);
  }
};

struct Accounts : JsonArray {
  Accounts() : JsonArray(true) {}
  JsonObject* CreateItem() override { return new Account(); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 256 * 1024) return 0;
  Accounts parsed;
  parsed.FromJsonString(reinterpret_cast<const char*>(data), static_cast<int>(size));

  // Each element prints to at most ~6 bytes per text byte plus keys and role.
  std::vector<char> text(static_cast<size_t>(parsed.GetCount()) * 900 + 16);
  const int length = parsed.ToJsonString(text.data(), static_cast<int>(text.size()));
  if (length <= 0) std::abort();
  Accounts reparsed;
  if (!reparsed.FromJsonString(text.data(), length) || !reparsed.Equals(&parsed)) std::abort();
  return 0;
}
