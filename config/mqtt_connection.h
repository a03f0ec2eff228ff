// The service's one connection to the device's MQTT broker: connects with the
// locally derived account, reconnects after a loss, subscribes to the topics
// of every registered handler and hands each message to the handlers that
// claim its topic.
//
// Reconnection cadence: a lost connection (or a failed start) arms a 500 ms
// timer; its tick closes the dead client and re-arms for 4000 ms; the next
// tick creates a new client. Failed credential derivation retries every 500 ms.
//
// Threads: construction, SetClientId, Close and destruction on the main
// thread; the handlers run on the client's network thread, the reconnect tick
// on the timer's thread. Register, Unregister and Publish from any thread,
// Publish also from inside a handler; a handler must not Register or
// Unregister (deliveries hold the registry's lock).
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "config/config_constants.h"
#include "config/notification_registry.h"
#include "platform/broker_client.h"
#include "core/timer.h"

class TargetedNotification;

class MqttConnection {
 public:
  MqttConnection();
  // Close()s, then deletes the reconnect timer.
  ~MqttConnection();
  MqttConnection(const MqttConnection&) = delete;
  MqttConnection& operator=(const MqttConnection&) = delete;

  // Not owned; a pointer is held at most once. Handlers registered after the
  // first connection are subscribed at the next one. After Unregister returns
  // the handler is not called again.
  void Register(TargetedNotification* notification);
  void Unregister(TargetedNotification* notification);

  // Copies at most kMqttClientIdSize - 1 characters of `clientId` and connects
  // (an empty id never connects). A client already running is replaced.
  void SetClientId(const char* clientId);

  // Publishes `payload` (NUL-terminated) on `topic` at quality of service 1,
  // not retained. False without a connection or when the library refuses.
  bool Publish(const char* topic, const char* payload);

  // Ends the connection for good: no reconnection, no handler call after it
  // returns. Idempotent. Call before destroying the handlers.
  void Close();

 private:
  // Requires mutex_.
  void connectLocked();
  void armReconnect(uint32_t delayMs);

  static void reconnectTick(void* self);
  static MqttConnection* from(MqttClientHandle* handle);
  static void onIgnoredEvent(MqttClientHandle* handle);
  static void onClientEvent(MqttClientHandle* handle);
  static void onConnected(MqttClientHandle* handle);
  static void onLost(MqttClientHandle* handle);
  static void onMessage(MqttClientHandle* handle, const MqttMessage* message);

  // `client` is guarded by the library; `userData` is this object, set once.
  MqttClientHandle handle_{};
  NotificationRegistry notifications_;  // locks itself
  char clientId_[kMqttClientIdSize] = {};  // guarded by mutex_
  std::atomic<bool> stopping_{false};
  // Created in the constructor, deleted in the destructor after Close(); Timer
  // calls are thread-safe.
  std::unique_ptr<OneShotTimer> reconnectTimer_;
  // Serialises client creation and closing (SetClientId, reconnect tick, Close).
  // Never taken on the network thread: closing a client waits for that thread.
  std::mutex mutex_;
};
