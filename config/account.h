// The RTSP users: the latest list that the device's account service published
// on "users/list/rtsp", and the one question the RTSP server asks of it, the
// password of a user name. The list is requested ("1" on
// "users/list/retrieve/rtsp") after every connection to the broker, and by the
// server when a request needs a list and none is held; the server hears from
// the loop when one has arrived.
//
// Threads: construction and destruction on the main thread (before the
// connection starts / after it was closed). OnMessage and OnConnected on the
// MQTT client's network thread; the UserPasswordSource calls on the event-loop
// thread, inside the loop's dispatch (the loop's lock held exclusively).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "common/user_directory.h"
#include "config/targeted_notification.h"
#include "config/user_account.h"

class EventLoop;
class MqttConnection;

class Account : public TargetedNotification, public UserPasswordSource {
 public:
  // Registers with `connection` (not owned) for "users/list/rtsp". `loop` is
  // the event loop whose dispatch runs GetPassword. No list is held and none
  // is requested until the connection is up.
  Account(MqttConnection& connection, EventLoop& loop);
  ~Account() override;  // unregisters, then deletes the list

  // A users list replaces the held one whole, under the loop's shared lock;
  // logs "[I] Users list has been updated (N)" and has the loop tell the
  // listener. A payload that does not parse
  // leaves an empty list (elements that fail alone are dropped). False for
  // another topic (nothing changes) and, with "[E] error on account update",
  // for a null payload or a failure while replacing.
  bool OnMessage(const char* topic, const char* payload, int length) override;
  // Drops the held list (a new connection may follow a change of users) and
  // requests a fresh one.
  void OnConnected() override;

  // Password of the first user whose name equals `user` ignoring ASCII case;
  // empty when unknown or when no list is held.
  std::string GetPassword(const char* user) override;
  bool HasList() override { return list_ != nullptr; }
  // Logs "[I] Users list should be updated" and requests a list, at most
  // once per kUsersListRequestIntervalMs.
  void RequestList() override;
  void SetListListener(std::function<void()> installed) override;

 private:
  // Installs `list` (may be null) and returns the previous one, under the
  // loop's shared lock; the caller deletes it outside the lock.
  std::unique_ptr<UsersList> swapList(std::unique_ptr<UsersList> list);
  void requestList();
  // Runs the listener on the loop thread, soon.
  void notifyListener();

  MqttConnection& connection_;
  EventLoop& loop_;
  // Written on the MQTT thread under the loop's shared lock (the client
  // delivers from one network thread at a time: a client is closed, its
  // thread joined, before the next is made), read on the loop thread under
  // the exclusive lock. Null while no list is held.
  std::unique_ptr<UsersList> list_;
  // The last request for a list made for the server (loop thread only).
  bool requested_ = false;
  uint32_t lastRequestMs_ = 0;
  // The listener, and the loop timer that calls it, armed from the MQTT thread.
  std::mutex listenerMutex_;
  std::function<void()> listener_;  // guarded by listenerMutex_
  uint64_t notifyTimer_ = 0;        // guarded by listenerMutex_
};
