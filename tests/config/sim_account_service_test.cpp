// The simulated device's account service (tools/account_service) against the
// real broker: it publishes the users file when connected, answers each
// retrieve request with it, and publishes it again when the file changes.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/mqtt_test_broker.h"

// The spawned service inherits this test's environment through posix_spawn.
extern char** environ;

namespace {

using mqtt_test::Message;

// Mode "wb" truncates, so each call replaces the whole users file.
void writeFile(const std::string& path, const std::string& text) {
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fputs(text.c_str(), f);
  std::fclose(f);
}

TEST(BrokerSimAccountService, AnswersRequestsWithTheUsersFile) {
  REQUIRE_TEST_BROKER();
  // mkdtemp replaces the XXXXXX suffix in place and creates the directory.
  char dir[] = "/tmp/account_service_test.XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string users = std::string(dir) + "/users.json";
  const std::string first = R"([{"name":"admin","password":"a1","role":100}])";
  const std::string second = R"([{"name":"admin","password":"a1","role":100},{"name":"new","password":"n2","role":30}])";
  writeFile(users, first);

  // The process id in the client id keeps concurrent test runs from colliding on the broker.
  mqtt_test::Peer peer("sim-test", ("test-account-" + std::to_string(getpid())).c_str());
  ASSERT_TRUE(peer.waitConnected());
  ASSERT_TRUE(peer.subscribe({"users/list/rtsp"}));

  char* argv[] = {const_cast<char*>(RTSPD_ACCOUNT_SERVICE), const_cast<char*>(users.c_str()), nullptr};
  pid_t child = -1;
  // The service gets the users file path as its only argument.
  ASSERT_EQ(posix_spawn(&child, RTSPD_ACCOUNT_SERVICE, nullptr, nullptr, argv, environ), 0);

  EXPECT_EQ(peer.waitMessages(1), (std::vector<Message>{{"users/list/rtsp", first}}));  // on connecting
  ASSERT_TRUE(peer.publish("users/list/retrieve/rtsp", "1"));
  // waitMessages returns every message received so far, so a count of 2 means the request was
  // answered.
  EXPECT_EQ(peer.waitMessages(2).size(), 2u);
  writeFile(users, second);
  // Rewriting the file must make the service publish again without being asked.
  const std::vector<Message> got = peer.waitMessages(3);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[1], Message("users/list/rtsp", first));  // the answer to the request
  EXPECT_EQ(got[2], Message("users/list/rtsp", second));

  // The service is expected to exit normally with status 0 on SIGTERM.
  kill(child, SIGTERM);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  unlink(users.c_str());
  rmdir(dir);
}

}  // namespace
