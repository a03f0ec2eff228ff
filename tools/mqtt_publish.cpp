// Publishes one message on the simulated device's broker as one of the
// simulator's broker accounts (credentials derived from the device secret,
// never typed or shown), and waits for the broker's acknowledgement.
//
//   mqtt_publish ACCOUNT TOPIC FILE     FILE "-" reads standard input
//
// Exit status 0 once the broker acknowledged, 1 on failure, 2 on bad usage.
// The broker acknowledges also what the account may not write (and drops it).
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "config/config_constants.h"
#include "config/mqtt_topics.h"
#include "platform/broker_client.h"
#include "tools/tool_files.h"

namespace {

// MQTT's own payload limit is 256 MiB; settings and users lists are tiny.
constexpr size_t kMaxPayloadBytes = 1024 * 1024;
constexpr auto kAckWait = std::chrono::seconds(5);

struct Outcome {
  std::mutex mutex;
  std::condition_variable changed;
  std::string topic;     // set before the client starts
  std::string payload;   // set before the client starts
  bool done = false;     // guarded by mutex
  bool ok = false;       // guarded by mutex
};

void finish(MqttClientHandle* handle, bool ok) {
  auto* o = static_cast<Outcome*>(handle->userData);
  {
    std::lock_guard<std::mutex> lock(o->mutex);
    if (o->done) return;
    o->done = true;
    o->ok = ok;
  }
  o->changed.notify_all();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: mqtt_publish ACCOUNT TOPIC FILE|-\n");
    return 2;
  }
  Outcome outcome;
  outcome.topic = argv[2];
  if (!ReadWholeFile(argv[3], kMaxPayloadBytes, outcome.payload)) {
    std::fprintf(stderr, "mqtt_publish: cannot read %s\n", argv[3]);
    return 1;
  }
  char user[MQTT_CREDENTIAL_SIZE] = {};
  char password[MQTT_CREDENTIAL_SIZE] = {};
  if (BuildMqttLocalAccountCredentials(argv[1], kMqttAccountSuffix, user, password) == 0) {
    std::fprintf(stderr, "mqtt_publish: no broker account for %s (device secret missing?)\n", argv[1]);
    return 1;
  }
  // Its own client id, so that a long-running client of the same account stays connected.
  const std::string clientId = std::string(argv[1]) + "-publish-" + std::to_string(getpid());
  MqttClientHandle handle{};
  handle.userData = &outcome;
  const int started = InitMqttClient(
      &handle, kMqttBrokerHost, kMqttBrokerPort, clientId.c_str(), user, password, nullptr, nullptr,
      [](MqttClientHandle* h) {
        auto* o = static_cast<Outcome*>(h->userData);
        if (MqttPublish(h, 1, 0, o->topic.c_str(), o->payload.c_str()) == 0) finish(h, false);
      },
      [](MqttClientHandle* h) { finish(h, false); }, nullptr, [](MqttClientHandle* h) { finish(h, true); },
      nullptr);
  explicit_bzero(password, sizeof password);
  bool ok = false;
  if (started != 0) {
    std::unique_lock<std::mutex> lock(outcome.mutex);
    outcome.changed.wait_for(lock, kAckWait, [&] { return outcome.done; });
    ok = outcome.ok;
  }
  CloseMqttClient(&handle);
  if (!ok) std::fprintf(stderr, "mqtt_publish: not acknowledged by the broker on 127.0.0.1:1883\n");
  return ok ? 0 : 1;
}
