/*
 * Keeps the registered handlers in a set keyed by pointer and guarded by a mutex, so a second add
 * of the same pointer changes nothing. Removal waits for any delivery that is walking the set.
 * distinctTopics gathers the subscription topics under the same lock through forEach.
 */
#include "config/notification_registry.h"

#include <algorithm>

#include "config/targeted_notification.h"

void NotificationRegistry::add(TargetedNotification* notification) {
  if (notification == nullptr) return;
  std::lock_guard<std::mutex> lock(mutex_);
  notifications_.insert(notification);
}

void NotificationRegistry::remove(TargetedNotification* notification) {
  std::lock_guard<std::mutex> lock(mutex_);
  notifications_.erase(notification);
}

void NotificationRegistry::clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  notifications_.clear();
}

std::vector<const char*> NotificationRegistry::distinctTopics() {
  std::vector<const char*> topics;
  // Runs with the registry lock held, so GetTopics must not call back into the registry.
  forEach([&topics](TargetedNotification* n) {
    // Equal topics are one pointer (the topic table), so pointers are compared.
    for (const char* topic : n->GetTopics()) {
      if (topic != nullptr && std::find(topics.begin(), topics.end(), topic) == topics.end()) {
        topics.push_back(topic);
      }
    }
  });
  return topics;
}
