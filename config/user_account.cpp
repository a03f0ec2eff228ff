/*
 * Builds one RTSP user from three JSON fields and keeps its role within the known codes after
 * every parse or copy; the list's parser gets a fresh, default entry from CreateItem for each
 * element.
 */
#include "config/user_account.h"

#include "common/string_util.h"
#include "config/config_constants.h"

UserAccount::UserAccount()
    : name_(InsertValue("name", "", kUserTextLength, false)),
      password_(InsertValue("password", "", kUserTextLength, false)),
      role_(InsertValue("role", int32_t{-1}, false)) {}

void UserAccount::normaliseRole() {
  switch (role_->GetInt()) {
    case 0:
    case -1:
    case 30:
    case 40:
    case 100:
    case 255:
      return;
    default:
      // Any unknown code, for example 7, becomes -1, the same value an entry starts with.
      role_->SetInt(-1);
  }
}

bool UserAccount::FromJson(void* node) {
  if (!JsonObject::FromJson(node)) return false;
  normaliseRole();
  // Role is normalised first; the null check then makes an element without "role" fail, even
  // though -1 is kept.
  return !role_->IsNull();
}

bool UserAccount::CloneFrom(JsonObject* other) {
  if (other == nullptr) return false;
  const bool ok = JsonObject::CloneFrom(other);
  normaliseRole();
  return ok;
}

bool UserAccount::Equals(JsonObject* other) {
  auto* account = dynamic_cast<UserAccount*>(other);
  return account != nullptr && StringEqualsIgnoreCase(name(), account->name());
}

JsonObject* UsersList::CreateItem() { return new UserAccount(); }
