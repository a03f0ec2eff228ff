// The handlers registered with the MQTT connection, safe to change while the
// client delivers: a delivery walks the set under the lock, so a handler that
// has been removed is never called again.
//
// Thread: add and remove from any thread except from inside a delivery (the
// lock is not recursive); deliveries on the MQTT client's network thread.
#pragma once

#include <mutex>
#include <set>
#include <vector>

class TargetedNotification;

class NotificationRegistry {
 public:
  // Inserts the pointer unless present; null is ignored.
  void add(TargetedNotification* notification);
  // Removes it if present; waits for a delivery in progress to end.
  void remove(TargetedNotification* notification);
  void clear();

  // The handlers' topics in set order, each topic pointer once, nulls skipped.
  std::vector<const char*> distinctTopics();

  // Calls `call(handler)` for every handler in set order (by pointer value),
  // with the lock held.
  template <typename Call>
  void forEach(Call call) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (TargetedNotification* n : notifications_) call(n);
  }

 private:
  std::mutex mutex_;
  std::set<TargetedNotification*> notifications_;  // guarded by mutex_
};
