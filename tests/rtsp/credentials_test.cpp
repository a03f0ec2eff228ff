// The credentials check on its own, times passed in: what counts as a failed
// login, the user a connection has logged in as while its address is locked,
// and the timing of the wait for a users list.
#include "rtsp/credentials.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/user_directory.h"
#include "tests/support/test_server.h"

namespace {

// alice/s3cret and bob/pw, while a list is held.
class ListedUsers : public UserPasswordSource {
 public:
  std::string GetPassword(const char* user) override {
    if (!held) return std::string();
    const std::string name(user);
    return name == "alice" ? "s3cret" : name == "bob" ? "pw" : std::string();
  }
  bool HasList() override { return held; }
  void RequestList() override { ++requests; }

  bool held = true;
  int requests = 0;
};

const std::string kNonce = "0123456789abcdef0123456789abcdef";
const std::string kUri = "rtsp://127.0.0.1:554/channel1";

std::string answer(const std::string& user, const std::string& password) {
  return digestAuthorization(user, password, "DESCRIBE", kUri, kNonce);
}

// One failure locks an address: whether a check counted shows in whether
// the right answer from its address is refused right after.
LoginGuardPolicy lockAtOnce() {
  LoginGuardPolicy policy;
  policy.freeFailures = 1;
  return policy;
}

TEST(Credentials, WhatCountsAsAFailedLogin) {
  struct Row {
    const char* name;
    std::string nonce;
    std::string authorization;
    bool listHeld;
    bool accepted;
    bool counted;
  };
  const std::vector<Row> rows = {
      {"right password", kNonce, answer("alice", "s3cret"), true, true, false},
      {"wrong password", kNonce, answer("alice", "guess"), true, false, true},
      {"unknown user, counted as a wrong password", kNonce, answer("mallory", "guess"), true, false, true},
      {"not Digest", kNonce, "Basic YWxpY2U6czNjcmV0", true, false, false},
      {"no nonce issued yet", "", answer("alice", "guess"), true, false, false},
      {"wrong password while no list is held", kNonce, answer("alice", "guess"), false, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ListedUsers users;
    Credentials credentials(&users, lockAtOnce());
    users.held = row.listHeld;
    std::string user;
    EXPECT_EQ(credentials.check("10.0.0.1", row.nonce, row.authorization, "DESCRIBE", user, 1000), row.accepted);
    EXPECT_EQ(user, row.accepted ? "alice" : "");
    users.held = true;
    std::string next;
    EXPECT_EQ(credentials.check("10.0.0.1", kNonce, answer("alice", "s3cret"), "DESCRIBE", next, 2000), !row.counted);
  }
  // Without a users source every answer is refused, and none counts.
  Credentials none(nullptr, lockAtOnce());
  std::string user;
  EXPECT_FALSE(none.check("10.0.0.1", kNonce, answer("alice", "s3cret"), "DESCRIBE", user, 1000));
  EXPECT_FALSE(none.mustWaitForUsers(1000));
}

// A connection that has logged in goes on being answered while other
// connections from its address guess; a different user on it does not.
TEST(Credentials, ALockedAddressStillChecksTheUserItLoggedInAs) {
  ListedUsers users;
  Credentials credentials(&users, lockAtOnce());
  std::string loggedIn;
  ASSERT_TRUE(credentials.check("10.0.0.1", kNonce, answer("alice", "s3cret"), "DESCRIBE", loggedIn, 0));
  std::string guessing;
  EXPECT_FALSE(credentials.check("10.0.0.1", kNonce, answer("alice", "guess"), "DESCRIBE", guessing, 100));
  EXPECT_FALSE(credentials.check("10.0.0.1", kNonce, answer("alice", "s3cret"), "DESCRIBE", guessing, 200));
  EXPECT_FALSE(credentials.check("10.0.0.1", kNonce, answer("bob", "pw"), "DESCRIBE", loggedIn, 300));
  EXPECT_TRUE(credentials.check("10.0.0.1", kNonce, answer("alice", "s3cret"), "DESCRIBE", loggedIn, 400));
  EXPECT_EQ(loggedIn, "alice");
}

TEST(Credentials, TheWaitForAUsersList) {
  ListedUsers users;
  Credentials credentials(&users);
  EXPECT_FALSE(credentials.mustWaitForUsers(0));
  users.held = false;
  EXPECT_TRUE(credentials.mustWaitForUsers(0));

  // The first request starts the wait and asks for the list; the next joins it.
  EXPECT_TRUE(credentials.park(5));
  EXPECT_FALSE(credentials.park(6));
  EXPECT_FALSE(credentials.park(7));
  EXPECT_EQ(users.requests, 1);
  credentials.forget(6);
  const uint32_t timedOut = 0xFFFFF000u;  // the clock wraps during the retry time
  EXPECT_EQ(credentials.waitTimedOut(timedOut), (std::vector<int>{5, 7}));

  // After a wait in vain requests are refused at once, until the retry time.
  EXPECT_FALSE(credentials.mustWaitForUsers(timedOut));
  EXPECT_FALSE(credentials.mustWaitForUsers(timedOut + 4999));
  EXPECT_TRUE(credentials.mustWaitForUsers(timedOut + 5000));
  EXPECT_TRUE(credentials.park(8));
  EXPECT_EQ(users.requests, 2);

  // A list ends the wait; once it is gone again, the next request waits at once.
  users.held = true;
  EXPECT_EQ(credentials.listArrived(), std::vector<int>{8});
  EXPECT_FALSE(credentials.mustWaitForUsers(timedOut + 5100));
  users.held = false;
  EXPECT_TRUE(credentials.mustWaitForUsers(timedOut + 5200));
  EXPECT_TRUE(credentials.park(9));
  EXPECT_EQ(users.requests, 3);
}

}  // namespace
