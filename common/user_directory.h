// Source of RTSP user passwords, asked by the digest check. The account
// service's users list implements it; tests give a fixed list.
//
// Thread: the event-loop thread, for every call.
#pragma once

#include <functional>
#include <string>

class UserPasswordSource {
 public:
  virtual ~UserPasswordSource() = default;
  // Password of `user`, or an empty string when the user is unknown or no list
  // is held. Answers at once: it never waits for a list.
  virtual std::string GetPassword(const char* user) = 0;
  // Whether a list is held, so that GetPassword answers from it.
  virtual bool HasList() { return true; }
  // Asks for a list while none is held.
  virtual void RequestList() {}
  // `installed` runs on the event-loop thread after each list that arrives;
  // an empty function ends that. The server that waits for a list sets it.
  virtual void SetListListener(std::function<void()> installed) { (void)installed; }
};
