// One RTSP user of the account service's list, and the list itself, in the
// payload format of "users/list/rtsp":
//   [{"name": "admin", "password": "...", "role": 100}, ...]
// Names and passwords hold at most 64 bytes. The role is carried, never
// consulted: the kept codes are 0, -1, 30, 40, 100 and 255, any other arrives
// as -1. An element without "role" fails its parse and the list drops it (the
// library's default for a failing element); the other elements stay.
// One thread per object.
#pragma once

#include <cstdint>

#include "platform/json_model.h"

class UserAccount : public JsonObject {
 public:
  // Empty name and password, role -1 (no value yet).
  UserAccount();

  // Base parse, then role normalisation; false also when "role" was absent.
  bool FromJson(void* node) override;
  // Base copy, then role normalisation; a null source does nothing.
  bool CloneFrom(JsonObject* other) override;
  // Same user: the names are equal ignoring ASCII case (password and role
  // are not compared); false for null.
  bool Equals(JsonObject* other) override;

  const char* name() const { return name_->GetString(); }
  const char* password() const { return password_->GetString(); }
  int32_t role() const { return role_->GetInt(); }

 private:
  void normaliseRole();

  JsonField* name_;
  JsonField* password_;
  JsonField* role_;
};

// The users in document order; owns its elements.
class UsersList : public JsonArray {
 public:
  UsersList() : JsonArray(true) {}
  // A new, default UserAccount for the parser; the caller owns it.
  JsonObject* CreateItem() override;

  UserAccount* user(int index) const { return static_cast<UserAccount*>(GetItem(index)); }
};
