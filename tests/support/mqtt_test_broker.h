// The real broker of the simulated device (scripts/sim_broker.sh), as the MQTT
// tests see it: availability, a peer client playing the device's other
// services, and waiting for events with generous bounds.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/broker_client.h"

// Skips the test (GTEST_SKIP) when no broker answers on 127.0.0.1:1883 and
// none is required; fails it when one is required (RTSPD_REQUIRE_BROKER set,
// or the marker the test hook leaves). Use as the first statement of a test.
#define REQUIRE_TEST_BROKER()                                                                   \
  do {                                                                                          \
    const std::string reason = mqtt_test::brokerUnavailableReason();                            \
    if (!reason.empty()) {                                                                      \
      if (mqtt_test::brokerRequired()) FAIL() << reason;                                        \
      GTEST_SKIP() << reason;                                                                   \
    }                                                                                           \
  } while (0)

namespace mqtt_test {

using Message = std::pair<std::string, std::string>;  // topic, payload

// Empty when a broker accepts TCP connections on 127.0.0.1:1883.
std::string brokerUnavailableReason();
bool brokerRequired();
// Runs scripts/sim_broker.sh with `command`; true on exit status 0.
bool brokerScript(const char* command);

// State guarded by one mutex, and a condition variable signalled on each change.
class Events {
 public:
  template <typename Pred>
  bool waitFor(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, limit, pred);
  }
  template <typename Change>
  void update(Change change) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      change();
    }
    changed_.notify_all();
  }
  std::mutex& mutex() { return mutex_; }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
};

// A client of the library, connected as `user` (credentials derived like the
// service's) with its own client id; records what the library reports.
class Peer {
 public:
  Peer(const char* user, const char* clientId);
  // Connects with explicit credentials (for refusal tests).
  Peer(const char* user, const char* password, const char* clientId);
  ~Peer();

  bool waitConnected();
  bool waitLost();
  // Subscribes and waits for the broker's acknowledgement.
  bool subscribe(const std::vector<const char*>& topics);
  bool publish(const char* topic, const char* payload);
  // Waits until `count` messages have arrived; returns them all.
  std::vector<Message> waitMessages(size_t count);

  int connectedCount();
  int lostCount();

 private:
  static Peer* from(MqttClientHandle* h) { return static_cast<Peer*>(h->userData); }
  void start(const char* user, const char* password, const char* clientId);

  MqttClientHandle handle_{};
  Events events_;
  int connected_ = 0;       // guarded by events_
  int lost_ = 0;            // guarded by events_
  int subscribed_ = 0;      // guarded by events_
  std::vector<Message> messages_;  // guarded by events_
};

}  // namespace mqtt_test
