#include "tests/support/mqtt_test_broker.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "config/config_constants.h"
#include "config/mqtt_topics.h"
#include "tests/support/loopback.h"

namespace mqtt_test {

std::string brokerUnavailableReason() {
  const int fd = tryConnectLoopback(kMqttBrokerPort);
  if (fd >= 0) {
    close(fd);
    return {};
  }
  return std::string("no MQTT broker on 127.0.0.1:1883 (") + std::strerror(errno) +
         "); start it with scripts/sim_broker.sh start";
}

bool brokerRequired() {
  return std::getenv("RTSPD_REQUIRE_BROKER") != nullptr || access(RTSPD_BROKER_REQUIRED_MARKER, F_OK) == 0;
}

bool brokerScript(const char* command) {
  const std::string line = std::string(RTSPD_SOURCE_DIR "/scripts/sim_broker.sh ") + command + " >/dev/null";
  return std::system(line.c_str()) == 0;
}

Peer::Peer(const char* user, const char* clientId) {
  char u[MQTT_CREDENTIAL_SIZE] = {};
  char p[MQTT_CREDENTIAL_SIZE] = {};
  if (BuildMqttLocalAccountCredentials(user, kMqttAccountSuffix, u, p) != 0) start(u, p, clientId);
}

Peer::Peer(const char* user, const char* password, const char* clientId) { start(user, password, clientId); }

void Peer::start(const char* user, const char* password, const char* clientId) {
  handle_.userData = this;
  InitMqttClient(
      &handle_, kMqttBrokerHost, kMqttBrokerPort, clientId, user, password, nullptr, nullptr,
      [](MqttClientHandle* h) { from(h)->events_.update([p = from(h)] { ++p->connected_; }); },
      [](MqttClientHandle* h) { from(h)->events_.update([p = from(h)] { ++p->lost_; }); },
      [](MqttClientHandle* h) { from(h)->events_.update([p = from(h)] { ++p->subscribed_; }); }, nullptr,
      [](MqttClientHandle* h, const MqttMessage* m) {
        from(h)->events_.update([p = from(h), m] {
          p->messages_.emplace_back(m->topic, std::string(m->payload, static_cast<size_t>(m->payloadLength)));
        });
      });
}

Peer::~Peer() { CloseMqttClient(&handle_); }

bool Peer::waitConnected() {
  return events_.waitFor([this] { return connected_ > 0 || lost_ > 0; }) && connected_ > 0;
}

bool Peer::waitLost() {
  return events_.waitFor([this] { return lost_ > 0; });
}

bool Peer::subscribe(const std::vector<const char*>& topics) {
  int before;
  {
    std::lock_guard<std::mutex> lock(events_.mutex());
    before = subscribed_;
  }
  if (MqttSubscribe(&handle_, 0, static_cast<int>(topics.size()), topics.data()) == 0) return false;
  return events_.waitFor([this, before] { return subscribed_ > before; });
}

bool Peer::publish(const char* topic, const char* payload) { return MqttPublish(&handle_, 1, 0, topic, payload) != 0; }

std::vector<Message> Peer::waitMessages(size_t count) {
  events_.waitFor([this, count] { return messages_.size() >= count; });
  std::lock_guard<std::mutex> lock(events_.mutex());
  return messages_;
}

int Peer::connectedCount() {
  std::lock_guard<std::mutex> lock(events_.mutex());
  return connected_;
}

int Peer::lostCount() {
  std::lock_guard<std::mutex> lock(events_.mutex());
  return lost_;
}

}  // namespace mqtt_test
