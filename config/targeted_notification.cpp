/*
 * Matches a topic against the claimed texts one by one, because the set is ordered by address, not
 * by content.
 */
#include "config/targeted_notification.h"

#include "common/string_util.h"

bool TargetedNotification::IsTarget(const char* topic) const {
  for (const char* claimed : topics_) {
    if (StringEquals(claimed, topic)) return true;
  }
  return false;
}
