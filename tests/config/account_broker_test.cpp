// RTSP user accounts against the simulated device's broker, connected as the
// service's own account; a peer on the test account plays the account service.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "config/account.h"
#include "config/mqtt_connection.h"
#include "config/mqtt_topics.h"
#include "core/event_loop.h"
#include "tests/support/mqtt_test_broker.h"
#include "tests/config/settings_log_capture.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// Each test requires the test broker, clears the captured log lines and connects a peer that
// subscribes only to the retrieve-request topic, so every message the peer sees is a list request
// from the service.
class BrokerAccount : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_TEST_BROKER();
    ClearLoggedLines();
    // The process id in the client id gives each test process its own client on the broker.
    peer_ = std::make_unique<mqtt_test::Peer>("sim-test", ("test-accounts-" + std::to_string(getpid())).c_str());
    ASSERT_TRUE(peer_->waitConnected());
    ASSERT_TRUE(peer_->subscribe({kTopicUsersListRetrieveRtsp}));
  }
  // The peer's messages accumulate, so this counts every request received so far without waiting
  // (waitMessages(0)), and each one must be the retrieve topic with payload "1".
  size_t retrieveRequests() {
    size_t n = 0;
    for (const mqtt_test::Message& m : peer_->waitMessages(0)) {
      EXPECT_EQ(m, mqtt_test::Message(kTopicUsersListRetrieveRtsp, "1"));
      ++n;
    }
    return n;
  }
  static int countLogged(const std::string& text) {
    int n = 0;
    for (const LoggedLine& line : LoggedLines()) n += line.text == text;
    return n;
  }
  // Polls every 10 ms, up to 1000 times (about 10 s), until the exact line has been logged at
  // least count times.
  bool waitLogged(const std::string& text, int count) {
    for (int i = 0; i < 1000 && countLogged(text) < count; ++i) usleep(10000);
    return countLogged(text) >= count;
  }

  std::unique_ptr<mqtt_test::Peer> peer_;
};

TEST_F(BrokerAccount, RequestsTheListOnConnectingAndTakesTheAnswer) {
  MqttConnection connection;
  EventLoop loop;
  Account account(connection, loop);
  connection.SetClientId(kMqttClientId);
  // Setting the client id starts the connection, and the single message the peer receives is the
  // list request sent on connecting.
  ASSERT_EQ(peer_->waitMessages(1).size(), 1u);
  EXPECT_EQ(retrieveRequests(), 1u);

  ASSERT_TRUE(peer_->publish(kTopicUsersListRtsp, R"([{"name":"viewer","password":"viewer-pass","role":30}])"));
  ASSERT_TRUE(waitLogged("[I] Users list has been updated (1)", 1));
  // The stored name is "viewer", and the look-up by "VIEWER" still finds it because names match
  // ignoring case.
  EXPECT_EQ(account.GetPassword("VIEWER"), "viewer-pass");
  // A user added by a new list is known at once.
  ASSERT_TRUE(peer_->publish(kTopicUsersListRtsp, R"([{"name":"viewer","password":"viewer-pass","role":30},
                                                      {"name":"new","password":"new-pass","role":40}])"));
  ASSERT_TRUE(waitLogged("[I] Users list has been updated (2)", 1));
  EXPECT_EQ(account.GetPassword("new"), "new-pass");
  // The count is still one because receiving lists sends no further request.
  EXPECT_EQ(retrieveRequests(), 1u);
  connection.Close();
}

TEST_F(BrokerAccount, RequestsForAListInQuickSuccessionSendOne) {
  MqttConnection connection;
  EventLoop loop;
  Account account(connection, loop);
  connection.SetClientId(kMqttClientId);
  ASSERT_EQ(peer_->waitMessages(1).size(), 1u);  // the request on connecting, unanswered
  EXPECT_EQ(account.GetPassword("admin"), "");
  EXPECT_FALSE(account.HasList());
  // Five requests made while the request sent on connecting is still unanswered.
  for (int i = 0; i < 5; ++i) account.RequestList();
  // The service's messages keep their order: once a marker sent after the
  // requests has arrived, everything they sent has too.
  ASSERT_TRUE(connection.Publish(kTopicUsersListRetrieveRtsp, "marker"));
  std::vector<mqtt_test::Message> seen;
  // Waits for 2, 3 and so on up to 9 messages, and stops when a wait comes back short or the
  // newest message is the marker.
  for (size_t n = 2; n < 10; ++n) {
    seen = peer_->waitMessages(n);
    if (seen.size() < n || seen.back().second == "marker") break;
  }
  ASSERT_FALSE(seen.empty());
  ASSERT_EQ(seen.back().second, "marker");
  seen.pop_back();
  // Exactly two requests: the one sent on connecting and a single one for the burst of five.
  EXPECT_EQ(seen, (std::vector<mqtt_test::Message>{{kTopicUsersListRetrieveRtsp, "1"}, {kTopicUsersListRetrieveRtsp, "1"}}));
  connection.Close();
}

}  // namespace
