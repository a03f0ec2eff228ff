// RTSP user accounts: the users-list payload, the look-up the Digest check
// asks and the list's replacement under the event loop's lock.
#include "config/account.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "config/mqtt_connection.h"
#include "config/mqtt_topics.h"
#include "config/user_account.h"
#include "core/event_loop.h"
#include "tests/config/settings_log_capture.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// Only the text of each captured line, so tests can compare whole logs.
std::vector<std::string> loggedTexts() {
  std::vector<std::string> out;
  for (const LoggedLine& line : LoggedLines()) out.push_back(line.text);
  return out;
}

int countLogged(const std::string& text) {
  int n = 0;
  for (const std::string& line : loggedTexts()) n += line == text;
  return n;
}

// UsersList parsing keeps only elements that carry a role, and UserAccount compares users by name
// alone.
TEST(UserAccount, ElementsRolesAndSameUser) {
  UsersList list;
  // role 7 is no known code; the third element lacks "role" and is dropped;
  // unknown keys are ignored.
  ASSERT_FALSE(list.FromJsonString(R"([{"name":"Admin","password":"p1","role":100},
                                       {"name":"guest","password":"p2","role":7,"extra":1},
                                       {"name":"norole","password":"p3"},
                                       {"name":"op","password":"p4","role":255}])",
                                   -1));
  // Three elements remain (Admin, guest and op); "norole" is dropped.
  ASSERT_EQ(list.GetCount(), 3);
  EXPECT_STREQ(list.user(0)->name(), "Admin");
  EXPECT_STREQ(list.user(0)->password(), "p1");
  EXPECT_EQ(list.user(0)->role(), 100);
  EXPECT_STREQ(list.user(1)->name(), "guest");
  // The unknown role code 7 is stored as -1, while 255 is kept as given.
  EXPECT_EQ(list.user(1)->role(), -1);
  EXPECT_STREQ(list.user(2)->name(), "op");
  EXPECT_EQ(list.user(2)->role(), 255);

  UserAccount same;
  ASSERT_TRUE(same.FromJsonString(R"({"name":"ADMIN","password":"other","role":30})", -1));
  EXPECT_TRUE(list.user(0)->Equals(&same));  // name ignoring case; password and role not compared
  EXPECT_FALSE(list.user(1)->Equals(&same));
  EXPECT_FALSE(same.Equals(nullptr));

  UserAccount copy;
  // CloneFrom copies the unknown role and the password unchanged.
  ASSERT_TRUE(copy.CloneFrom(list.user(1)));
  EXPECT_EQ(copy.role(), -1);
  EXPECT_STREQ(copy.password(), "p2");

  UserAccount tooLong;  // 65 characters do not fit the 64-byte field
  EXPECT_FALSE(tooLong.FromJsonString(("{\"name\":\"" + std::string(65, 'n') + "\",\"role\":0}").c_str(), -1));
}

// The Account of these tests has its own loop and a connection that never
// connects (publishing then fails quietly).
class AccountTest : public ::testing::Test {
 protected:
  void SetUp() override { ClearLoggedLines(); }

  MqttConnection connection_;
  EventLoop loop_;
  // Declared after connection_ and loop_, so both exist before the Account that takes references
  // to them is built.
  Account account_{connection_, loop_};
};

struct LookupRow {
  const char* name;
  const char* payload;
  int count;
  const char* user;
  const char* password;  // expected
};

TEST_F(AccountTest, LookupsAgainstTheHeldList) {
  const LookupRow rows[] = {
      {"exact name", R"([{"name":"admin","password":"Intercom-2026","role":100}])", 1, "admin", "Intercom-2026"},
      {"name differs in case", R"([{"name":"Admin","password":"pw","role":100}])", 1, "aDMIN", "pw"},
      {"first of two equal names wins", R"([{"name":"a","password":"one","role":0},{"name":"A","password":"two","role":0}])",
       2, "a", "one"},
      {"unknown user", R"([{"name":"admin","password":"pw","role":100}])", 1, "admin2", ""},
      {"prefix is not the name", R"([{"name":"admin","password":"pw","role":100}])", 1, "adm", ""},
      {"null name", R"([{"name":"admin","password":"pw","role":100}])", 1, nullptr, ""},
      {"empty list", "[]", 0, "admin", ""},
      {"element without role dropped", R"([{"name":"x","password":"pw"},{"name":"y","password":"q","role":40}])", 1,
       "x", ""},
      {"payload that does not parse", R"([{"name":"admin","password":"pw","role":100})", 0, "admin", ""},
      {"not an array", R"({"name":"admin","password":"pw","role":100})", 0, "admin", ""},
  };
  for (const LookupRow& r : rows) {
    ClearLoggedLines();
    // Every payload on the list topic, including those that fail to parse, is accepted and
    // replaces the list, and each logs one line with the new count (0 on failure).
    EXPECT_TRUE(account_.OnMessage(kTopicUsersListRtsp, r.payload, 0)) << r.name;
    EXPECT_EQ(loggedTexts(), std::vector<std::string>{"[I] Users list has been updated (" + std::to_string(r.count) + ")"})
        << r.name;
    const auto start = steady_clock::now();
    // In the duplicate-name row both entries are kept (count 2) and the look-up returns the first
    // match, "one".
    EXPECT_EQ(account_.GetPassword(r.user), r.password) << r.name;
    // A list is held, even an empty one: nothing is requested, nothing waited for.
    EXPECT_LT(steady_clock::now() - start, milliseconds(100)) << r.name;
    EXPECT_EQ(countLogged("[I] Users list should be updated"), 0) << r.name;
  }
}

TEST_F(AccountTest, OtherTopicsAndNullPayloadsLeaveTheListAlone) {
  ASSERT_TRUE(account_.OnMessage(kTopicUsersListRtsp, R"([{"name":"admin","password":"pw","role":100}])", 0));
  ClearLoggedLines();
  // Only the exact list topic is handled: the request topic and a case variant both return false
  // and log nothing.
  EXPECT_FALSE(account_.OnMessage("users/list/retrieve/rtsp", "[]", 2));
  EXPECT_FALSE(account_.OnMessage("Users/List/Rtsp", "[]", 2));
  EXPECT_TRUE(LoggedLines().empty());
  // A null payload on the list topic is refused with an error line, and the previously held list
  // stays in place.
  EXPECT_FALSE(account_.OnMessage(kTopicUsersListRtsp, nullptr, 0));
  EXPECT_EQ(loggedTexts(), std::vector<std::string>{"[E] error on account update"});
  EXPECT_EQ(account_.GetPassword("admin"), "pw");
}

TEST_F(AccountTest, WithoutAListLookupsAnswerAtOnceAndRequestsAreSpaced) {
  EXPECT_FALSE(account_.HasList());
  const auto start = steady_clock::now();
  // With no list held, the look-up returns an empty password at once instead of waiting for one.
  EXPECT_EQ(account_.GetPassword("admin"), "");
  EXPECT_LT(steady_clock::now() - start, milliseconds(100));
  // Every waiting request asks; one line (and one request) for a burst.
  for (int i = 0; i < 5; ++i) account_.RequestList();
  // Five requests in a row produce one log line.
  EXPECT_EQ(countLogged("[I] Users list should be updated"), 1);
  ASSERT_TRUE(account_.OnMessage(kTopicUsersListRtsp, R"([{"name":"admin","password":"pw","role":100}])", 0));
  EXPECT_TRUE(account_.HasList());
  EXPECT_EQ(account_.GetPassword("admin"), "pw");
}

TEST_F(AccountTest, ANewConnectionDropsTheList) {
  ASSERT_TRUE(account_.OnMessage(kTopicUsersListRtsp, R"([{"name":"admin","password":"pw","role":100}])", 0));
  // A new connection discards the held list, so the look-up is empty until a fresh list arrives.
  account_.OnConnected();
  EXPECT_FALSE(account_.HasList());
  EXPECT_EQ(account_.GetPassword("admin"), "");
}

TEST_F(AccountTest, PasswordsNeverReachTheLog) {
  ASSERT_TRUE(account_.OnMessage(kTopicUsersListRtsp, R"([{"name":"admin","password":"S3cret-pw","role":100}])", 0));
  EXPECT_EQ(account_.GetPassword("admin"), "S3cret-pw");
  account_.OnConnected();
  EXPECT_EQ(account_.GetPassword("admin"), "");
  // No log line may contain the password, whether it was stored, looked up or dropped.
  for (const std::string& line : loggedTexts()) EXPECT_EQ(line.find("S3cret-pw"), std::string::npos) << line;
}

// A list published on the MQTT thread while the loop waits reaches the
// server's listener on the loop thread at once, and only while one is set.
TEST_F(AccountTest, AListArrivingWakesTheLoopAndRunsTheListener) {
  int wake[2];
  ASSERT_EQ(pipe(wake), 0);
  loop_.addSocket(wake[0], [] {}, [] {});  // runOnce needs a socket to wait on
  std::string seen = "unset";
  int calls = 0;
  // The listener reads the password on the loop thread, which shows the new list is already in
  // place when it runs.
  account_.SetListListener([&] {
    ++calls;
    seen = account_.GetPassword("admin");
  });
  // The 50 ms delay lets the loop reach its wait before the list arrives from another thread.
  std::thread publisher([this] {
    std::this_thread::sleep_for(milliseconds(50));
    account_.OnMessage(kTopicUsersListRtsp, R"([{"name":"admin","password":"pw","role":100}])", 0);
  });
  const auto start = steady_clock::now();
  while (calls == 0 && steady_clock::now() - start < std::chrono::seconds(3)) loop_.runOnce(5000000);
  publisher.join();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(seen, "pw");
  EXPECT_LT(steady_clock::now() - start, milliseconds(1000));

  // Once the listener is cleared, a new list triggers no call, and runOnce(0) gives any queued
  // work a turn.
  account_.SetListListener(nullptr);
  ASSERT_TRUE(account_.OnMessage(kTopicUsersListRtsp, "[]", 0));
  loop_.runOnce(0);
  EXPECT_EQ(calls, 1);
  loop_.removeSocket(wake[0]);
  close(wake[0]);
  close(wake[1]);
}

}  // namespace
