// Source of RTSP user passwords, asked by the digest check. The account
// service's users list implements it; tests give a fixed list.
#pragma once

#include <string>

class UserPasswordSource {
 public:
  virtual ~UserPasswordSource() = default;
  // Password of `user`, or an empty string when the user is unknown or no list
  // could be obtained. Called on the event-loop thread.
  virtual std::string GetPassword(const char* user) = 0;
};
