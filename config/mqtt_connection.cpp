#include "config/mqtt_connection.h"

#include <syslog.h>

#include <cstring>
#include <exception>
#include <vector>

#include "config/mqtt_topics.h"
#include "config/targeted_notification.h"
#include "core/log_limit.h"

MqttConnection::MqttConnection()
    : reconnectTimer_(std::make_unique<OneShotTimer>(kMqttReconnectDelayMs, &MqttConnection::reconnectTick, this)) {
  handle_.userData = this;
}

MqttConnection::~MqttConnection() {
  Close();
  reconnectTimer_.reset();
  notifications_.clear();
}

void MqttConnection::Register(TargetedNotification* notification) { notifications_.add(notification); }

void MqttConnection::Unregister(TargetedNotification* notification) { notifications_.remove(notification); }

void MqttConnection::SetClientId(const char* clientId) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::memset(clientId_, 0, sizeof clientId_);
  if (clientId != nullptr) std::strncpy(clientId_, clientId, sizeof clientId_ - 1);
  if (stopping_.load() || clientId_[0] == '\0') return;
  reconnectTimer_->Stop();  // a pending retry would close the client made here
  CloseMqttClient(&handle_);
  connectLocked();
}

bool MqttConnection::Publish(const char* topic, const char* payload) {
  return MqttPublish(&handle_, 1, 0, topic, payload) != 0;
}

void MqttConnection::Close() {
  stopping_.store(true);
  reconnectTimer_->Stop();
  // A tick already past its stopping_ check finishes under the mutex first;
  // the client it may have created is closed here.
  std::lock_guard<std::mutex> lock(mutex_);
  CloseMqttClient(&handle_);
}

void MqttConnection::connectLocked() {
  char user[MQTT_CREDENTIAL_SIZE] = {};
  char password[MQTT_CREDENTIAL_SIZE] = {};
  bool started = false;
  if (BuildMqttLocalAccountCredentials(clientId_, kMqttAccountSuffix, user, password) != 0) {
    // The library can also fail to create a client (no thread, no memory); it
    // then reports nothing, so that case is retried like a failed derivation.
    started = InitMqttClient(&handle_, kMqttBrokerHost, kMqttBrokerPort, clientId_, user, password,
                             &MqttConnection::onIgnoredEvent, &MqttConnection::onClientEvent,
                             &MqttConnection::onConnected, &MqttConnection::onLost,
                             &MqttConnection::onIgnoredEvent, &MqttConnection::onIgnoredEvent,
                             &MqttConnection::onMessage) != 0;
  }
  explicit_bzero(password, sizeof password);
  if (!started) armReconnect(kMqttRetryDelayMs);
}

void MqttConnection::armReconnect(uint32_t delayMs) {
  if (stopping_.load()) return;
  reconnectTimer_->SetInterval(delayMs);
  reconnectTimer_->Start();
}

void MqttConnection::reconnectTick(void* self) {
  auto* connection = static_cast<MqttConnection*>(self);
  std::lock_guard<std::mutex> lock(connection->mutex_);
  if (connection->stopping_.load()) return;
  if (MqttClientExists(&connection->handle_) != 0) {
    CloseMqttClient(&connection->handle_);
    connection->armReconnect(kMqttReconnectDelayMs);
  } else if (connection->clientId_[0] != '\0') {
    connection->connectLocked();
  }
}

MqttConnection* MqttConnection::from(MqttClientHandle* handle) {
  return static_cast<MqttConnection*>(handle->userData);
}

namespace {
// Each message a publisher sends can fail its handler again.
LogSite gHandlerFailureSite;

// The handlers run on the library's network thread, under C code that cannot
// pass an exception on: whatever a handler throws ends here.
template <typename Call>
void callHandler(Call call) {
  try {
    call();
  } catch (const std::exception& e) {
    logRemote(gHandlerFailureSite, LOG_ERR, "[E] MQTT handler failed: %s", e.what());
  } catch (...) {
    logRemote(gHandlerFailureSite, LOG_ERR, "[E] MQTT handler failed");
  }
}
}  // namespace

void MqttConnection::onIgnoredEvent(MqttClientHandle*) {}

void MqttConnection::onClientEvent(MqttClientHandle* handle) {
  from(handle)->notifications_.forEach([](TargetedNotification* n) { callHandler([n] { n->OnClientEvent(); }); });
}

void MqttConnection::onConnected(MqttClientHandle* handle) {
  MqttConnection* connection = from(handle);
  callHandler([connection, handle] {
    const std::vector<const char*> topics = connection->notifications_.distinctTopics();
    MqttSubscribe(handle, 0, static_cast<int>(topics.size()), topics.data());
  });
  connection->notifications_.forEach([](TargetedNotification* n) { callHandler([n] { n->OnConnected(); }); });
}

void MqttConnection::onLost(MqttClientHandle* handle) { from(handle)->armReconnect(kMqttRetryDelayMs); }

void MqttConnection::onMessage(MqttClientHandle* handle, const MqttMessage* message) {
  from(handle)->notifications_.forEach([message](TargetedNotification* n) {
    callHandler([n, message] {
      if (n->IsTarget(message->topic)) n->OnMessage(message->topic, message->payload, message->payloadLength);
    });
  });
}
