// MqttConnection against the simulated device's broker, connected as the
// service's own account: subscription of every handler's topics, dispatch by
// topic, publishing, the broker's access rules, reconnection after a restart.
#include "config/mqtt_connection.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "config/mqtt_topics.h"
#include "config/notification_registry.h"
#include "config/targeted_notification.h"
#include "tests/support/mqtt_test_broker.h"

namespace {

using mqtt_test::Message;
using Topics = std::vector<const char*>;

class RecordingHandler : public TargetedNotification {
 public:
  RecordingHandler(MqttConnection& connection, const Topics& topics) : connection_(connection) {
    topics_.insert(topics.begin(), topics.end());
    connection_.Register(this);
  }
  ~RecordingHandler() override { connection_.Unregister(this); }

  bool OnMessage(const char* topic, const char* payload, int length) override {
    events_.update([&] { messages_.emplace_back(topic, std::string(payload, static_cast<size_t>(length))); });
    return true;
  }
  void OnConnected() override {
    events_.update([this] { ++connected_; });
  }

  bool waitConnected(int count, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    return events_.waitFor([&] { return connected_ >= count; }, limit);
  }
  std::vector<Message> waitMessages(size_t count) {
    events_.waitFor([&] { return messages_.size() >= count; });
    std::lock_guard<std::mutex> lock(events_.mutex());
    return messages_;
  }

 private:
  MqttConnection& connection_;
  mqtt_test::Events events_;
  int connected_ = 0;              // guarded by events_
  std::vector<Message> messages_;  // guarded by events_
};

std::string peerId(const char* role) { return std::string("test-") + role + "-" + std::to_string(getpid()); }

TEST(TargetedNotification, IsTargetIsExactAndCaseSensitive) {
  MqttConnection connection;
  RecordingHandler handler(connection, {kTopicSettingsVideoGet, nullptr});
  struct Row {
    const char* topic;
    bool expected;
  };
  const Row rows[] = {
      {"settings/video/get", true},  // equal text at another address
      {kTopicSettingsVideoGet, true},
      {"Settings/Video/Get", false},
      {"settings/video/ge", false},
      {"settings/video/get/", false},
      {"settings/video/#", false},  // filters are not expanded
      {nullptr, false},             // the null entry matches nothing, not even null
  };
  for (const Row& r : rows) EXPECT_EQ(handler.IsTarget(r.topic), r.expected) << (r.topic ? r.topic : "null");
}

TEST(NotificationRegistry, SharedTopicsAreSubscribedOnce) {
  MqttConnection connection;  // never connected
  RecordingHandler settings(connection, {kTopicSettingsVideoGet, kTopicSettingsAudioRtspGet});
  RecordingHandler users(connection, {kTopicUsersListRtsp, kTopicSettingsVideoGet, nullptr});
  NotificationRegistry registry;
  registry.add(&settings);
  registry.add(&users);
  registry.add(&users);  // held once
  registry.add(nullptr);
  int handlers = 0;
  registry.forEach([&handlers](TargetedNotification*) { ++handlers; });
  EXPECT_EQ(handlers, 2);
  const std::vector<const char*> topics = registry.distinctTopics();
  EXPECT_EQ(std::set<const char*>(topics.begin(), topics.end()),
            (std::set<const char*>{kTopicSettingsVideoGet, kTopicSettingsAudioRtspGet, kTopicUsersListRtsp}));
  EXPECT_EQ(topics.size(), 3u);  // no duplicate, no null
  registry.remove(&settings);
  EXPECT_EQ(registry.distinctTopics().size(), 2u);
}

// Regression: a handler destroyed at shutdown while its message was being
// delivered was called after its destruction. Removal now waits for the delivery.
TEST(NotificationRegistry, RemoveWaitsForTheDeliveryInProgress) {
  MqttConnection connection;  // never connected
  RecordingHandler handler(connection, {kTopicUsersListRtsp});
  NotificationRegistry registry;
  registry.add(&handler);
  mqtt_test::Events events;
  bool entered = false;      // guarded by events
  bool released = false;     // guarded by events
  bool deliveryDone = false; // guarded by events
  std::thread delivery([&] {
    registry.forEach([&](TargetedNotification*) {
      events.update([&] { entered = true; });
      events.waitFor([&] { return released; });
      events.update([&] { deliveryDone = true; });
    });
  });
  ASSERT_TRUE(events.waitFor([&] { return entered; }));
  bool doneWhenRemoved = false;
  std::thread remover([&] {
    registry.remove(&handler);
    std::lock_guard<std::mutex> lock(events.mutex());
    doneWhenRemoved = deliveryDone;
  });
  // Give a remover that does not wait the time to return early.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  events.update([&] { released = true; });
  remover.join();
  delivery.join();
  EXPECT_TRUE(doneWhenRemoved);
  EXPECT_TRUE(registry.distinctTopics().empty());
}

class MqttConnectionTest : public ::testing::Test {
 protected:
  // A peer on the test account that sees the service's publications.
  void startPeer() {
    peer_ = std::make_unique<mqtt_test::Peer>("sim-test", peerId("peer").c_str());
    ASSERT_TRUE(peer_->waitConnected());
    ASSERT_TRUE(peer_->subscribe({"users/list/retrieve/rtsp", "settings/#"}));
  }
  // Once the service's publication after its subscription reached the peer,
  // the broker has taken that subscription: messages published now arrive.
  void syncSubscriptions(MqttConnection& connection, const char* marker) {
    const size_t before = peer_->waitMessages(0).size();
    ASSERT_TRUE(connection.Publish(kTopicUsersListRetrieveRtsp, marker));
    const std::vector<Message> got = peer_->waitMessages(before + 1);
    ASSERT_GT(got.size(), before);
    EXPECT_EQ(got.back(), Message(kTopicUsersListRetrieveRtsp, marker));
  }

  std::unique_ptr<mqtt_test::Peer> peer_;
};

TEST_F(MqttConnectionTest, SubscribesEveryHandlerAndDispatchesByTopic) {
  REQUIRE_TEST_BROKER();
  startPeer();
  MqttConnection connection;
  RecordingHandler settings(connection, {kTopicSettingsVideoGet, kTopicSettingsAudioRtspGet});
  RecordingHandler users(connection, {kTopicUsersListRtsp, kTopicSettingsVideoGet});
  RecordingHandler silent(connection, {});  // an empty set still hears of connections
  connection.SetClientId(kMqttClientId);
  ASSERT_TRUE(settings.waitConnected(1));
  ASSERT_TRUE(users.waitConnected(1));
  ASSERT_TRUE(silent.waitConnected(1));
  syncSubscriptions(connection, "1");

  ASSERT_TRUE(peer_->publish("settings/video/get", "{\"v\":1}"));
  ASSERT_TRUE(peer_->publish("settings/audiortsp/get", "{\"a\":2}"));
  ASSERT_TRUE(peer_->publish("users/list/rtsp", "[]"));
  ASSERT_TRUE(peer_->publish("users/list/rtsp", ""));  // empty payload arrives as ""

  EXPECT_EQ(settings.waitMessages(2), (std::vector<Message>{{"settings/video/get", "{\"v\":1}"},
                                                            {"settings/audiortsp/get", "{\"a\":2}"}}));
  EXPECT_EQ(users.waitMessages(3), (std::vector<Message>{{"settings/video/get", "{\"v\":1}"},
                                                         {"users/list/rtsp", "[]"},
                                                         {"users/list/rtsp", ""}}));
  // Both handlers of "settings/video/get" got it exactly once: the order of
  // one connection is kept, so nothing can still be on its way after "".
  EXPECT_EQ(settings.waitMessages(0).size(), 2u);
  EXPECT_TRUE(silent.waitMessages(0).empty());
}

TEST_F(MqttConnectionTest, BrokerEnforcesTheServiceAccessRules) {
  REQUIRE_TEST_BROKER();
  startPeer();
  MqttConnection connection;
  // "settings/video/set" is not readable by the service; the subscription is refused.
  static constexpr char kNotReadable[] = "settings/video/set";
  RecordingHandler handler(connection, {kNotReadable, kTopicSettingsVideoGet});
  connection.SetClientId(kMqttClientId);
  ASSERT_TRUE(handler.waitConnected(1));
  syncSubscriptions(connection, "1");

  // Writes: only its allowed topics leave the broker. The service's messages
  // keep their order, so the allowed one arriving proves the others dropped.
  EXPECT_TRUE(connection.Publish(kTopicSettingsVideoGet, "not writable"));
  EXPECT_TRUE(connection.Publish("settings/audiortsp/get", "not writable"));
  syncSubscriptions(connection, "2");
  const std::vector<Message> seen = peer_->waitMessages(2);
  EXPECT_EQ(seen, (std::vector<Message>{{"users/list/retrieve/rtsp", "1"}, {"users/list/retrieve/rtsp", "2"}}));

  // Reads: the refused subscription delivers nothing, the allowed one does.
  ASSERT_TRUE(peer_->publish(kNotReadable, "hidden"));
  ASSERT_TRUE(peer_->publish("settings/video/get", "seen"));
  EXPECT_EQ(handler.waitMessages(1), (std::vector<Message>{{"settings/video/get", "seen"}}));
}

TEST_F(MqttConnectionTest, ReconnectsAndResubscribesAfterBrokerRestart) {
  REQUIRE_TEST_BROKER();
  MqttConnection connection;
  RecordingHandler handler(connection, {kTopicUsersListRtsp});
  connection.SetClientId(kMqttClientId);
  ASSERT_TRUE(handler.waitConnected(1));

  ASSERT_TRUE(mqtt_test::brokerScript("stop"));
  ASSERT_TRUE(mqtt_test::brokerScript("start"));
  const auto restarted = std::chrono::steady_clock::now();
  // Cadence: 500 ms to close the dead client, 4000 ms more to create the next.
  ASSERT_TRUE(handler.waitConnected(2, std::chrono::seconds(15)));
  const auto took = std::chrono::steady_clock::now() - restarted;
  EXPECT_LT(took, std::chrono::seconds(10));

  startPeer();
  syncSubscriptions(connection, "after restart");
  ASSERT_TRUE(peer_->publish("users/list/rtsp", "[1]"));
  EXPECT_EQ(handler.waitMessages(1), (std::vector<Message>{{"users/list/rtsp", "[1]"}}));
}

TEST_F(MqttConnectionTest, NothingIsDeliveredAfterClose) {
  REQUIRE_TEST_BROKER();
  startPeer();
  MqttConnection connection;
  RecordingHandler first(connection, {kTopicUsersListRtsp});
  connection.SetClientId(kMqttClientId);
  ASSERT_TRUE(first.waitConnected(1));
  syncSubscriptions(connection, "1");
  connection.Close();
  EXPECT_FALSE(connection.Publish(kTopicUsersListRetrieveRtsp, "closed"));
  // A second connection under the same id proves the first one is gone from
  // the broker; the closed one got none of what follows.
  MqttConnection next;
  RecordingHandler second(next, {kTopicUsersListRtsp});
  next.SetClientId(kMqttClientId);
  ASSERT_TRUE(second.waitConnected(1));
  syncSubscriptions(next, "2");
  ASSERT_TRUE(peer_->publish("users/list/rtsp", "[2]"));
  EXPECT_EQ(second.waitMessages(1), (std::vector<Message>{{"users/list/rtsp", "[2]"}}));
  EXPECT_TRUE(first.waitMessages(0).empty());
}

}  // namespace
