// Base of the MQTT message handlers: each handler claims a set of topics and
// gets every message published on one of them.
//
// Thread: constructed and destroyed on the main thread; OnMessage,
// OnClientEvent and OnConnected run on the MQTT client's network thread.
#pragma once

#include <set>

class TargetedNotification {
 public:
  TargetedNotification() = default;
  virtual ~TargetedNotification() = default;
  TargetedNotification(const TargetedNotification&) = delete;
  TargetedNotification& operator=(const TargetedNotification&) = delete;

  // A message on a claimed topic; `payload` is NUL-terminated, `length` excludes
  // the NUL. True when the handler took the message.
  virtual bool OnMessage(const char* topic, const char* payload, int length) = 0;
  // Any change of the client's connection state.
  virtual void OnClientEvent() {}
  // After each successful connection, once every handler's topics are subscribed.
  virtual void OnConnected() {}
  // True when `topic` equals one of the claimed topics (exact, case-sensitive).
  virtual bool IsTarget(const char* topic) const;
  virtual const std::set<const char*>& GetTopics() const { return topics_; }

 protected:
  // Texts from config/mqtt_topics.h, ordered by address. Filled by the derived
  // constructor before it registers, read only afterwards: no lock needed.
  std::set<const char*> topics_;
};
