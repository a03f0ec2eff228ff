// The credentials of RTSP requests: the Digest check against the users list,
// within the limits on failed logins (LoginGuard), and the wait for a users
// list that a request with credentials makes while none is held.
//
// Connections are named by an id of the caller's (the server's descriptors);
// this class holds no socket and no timer: the caller stops and resumes the
// connections it names, and arms the timer it asks for. Times are milliseconds
// on the 32-bit DateTimeHelper clock, passed in by the caller.
//
// Thread: the event-loop thread, for every call.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "rtsp/login_guard.h"

class UserPasswordSource;

class Credentials {
 public:
  // `users` is not owned and may be null (every password lookup then fails
  // and nothing ever waits for a list).
  explicit Credentials(UserPasswordSource* users, const LoginGuardPolicy& logins = LoginGuardPolicy{});

  // The limits on failed logins; what the old ones had counted is forgotten.
  void setLoginPolicy(const LoginGuardPolicy& logins);

  // Checks an Authorization value of a request from `address` against the
  // connection's `nonce`, within the limits on failed logins: an address
  // that failed too often is refused without its answer being evaluated.
  // `user` is the user the connection has logged in as (empty before), which
  // is still checked while its address is locked; a login that passes sets it.
  // Logs each lock, and a login after failures.
  bool check(const std::string& address, const std::string& nonce, const std::string& authorization,
             const char* method, std::string& user, uint32_t nowMs);

  // Whether a request with credentials must wait for a users list: none is
  // held, and the account service has not just failed to send one (within
  // kUsersListRetryMs of a wait that ended without a list, they are refused
  // at once).
  bool mustWaitForUsers(uint32_t nowMs) const;
  // The request of connection `id` waits for a users list. True when that
  // starts a wait: the list has been asked for, and the caller calls
  // waitTimedOut after kUsersListParkMs unless listArrived ends it first.
  bool park(int id);
  // Connection `id` is gone: it is not taken up again.
  void forget(int id);
  // The wait ended without a list: the parked connections, to be taken up
  // again (their requests are then refused).
  std::vector<int> waitTimedOut(uint32_t nowMs);
  // A list arrived: the parked connections, to be taken up again. When there
  // are none, a wait in progress runs on to its time-out.
  std::vector<int> listArrived();

 private:
  UserPasswordSource* users_;
  LoginGuard logins_;
  std::vector<int> parked_;      // connections whose request waits for a list
  bool waiting_ = false;         // a wait was started and has not ended
  bool waitFailed_ = false;      // the last wait ended without a list
  uint32_t waitFailedMs_ = 0;
};
