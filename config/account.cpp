#include "config/account.h"

#include <syslog.h>
#include <unistd.h>

#include <exception>
#include <utility>

#include "common/string_util.h"
#include "config/config_constants.h"
#include "config/mqtt_connection.h"
#include "config/mqtt_topics.h"
#include "core/date_time_helper.h"
#include "core/event_loop.h"
#include "core/log_limit.h"

namespace {
// A publisher that sends junk, and an RTSP client that asks while no list is
// held, would otherwise write a line per message or per request.
LogSite gUpdateErrorSite;
LogSite gListMissingSite;
}  // namespace

Account::Account(MqttConnection& connection, EventLoop& loop) : connection_(connection), loop_(loop) {
  topics_.insert(kTopicUsersListRtsp);
  connection_.Register(this);
}

Account::~Account() {
  connection_.Unregister(this);
  list_.reset();
}

std::unique_ptr<UsersList> Account::swapList(std::unique_ptr<UsersList> list) {
  SharedLoopLock lock(loop_);
  std::swap(list_, list);
  return list;
}

void Account::requestList() { connection_.Publish(kTopicUsersListRetrieveRtsp, "1"); }

bool Account::OnMessage(const char* topic, const char* payload, int) {
  try {
    if (payload == nullptr) {
      logRemote(gUpdateErrorSite, LOG_ERR, "[E] error on account update");
      return false;
    }
    if (!StringEquals(topic, kTopicUsersListRtsp)) return false;
    // Parsed before the lock is taken: the event loop waits only for the swap.
    auto list = std::make_unique<UsersList>();
    list->FromJsonString(payload, -1);
    const int count = list->GetCount();
    swapList(std::move(list));
    syslog(LOG_INFO, "[I] Users list has been updated (%d)", count);
    return true;
  } catch (...) {
    logRemote(gUpdateErrorSite, LOG_ERR, "[E] error on account update");
    return false;
  }
}

void Account::OnConnected() {
  // Only this thread writes the pointer, so it may look without the lock; a
  // connection with no list held then never waits for the event loop.
  if (list_) swapList(nullptr);
  requestList();
}

std::string Account::GetPassword(const char* user) {
  if (!list_) {
    // The loop stands still while this waits: a client that keeps asking
    // while no list comes must not keep it standing.
    if (waited_ && DateTimeHelper::GetDuration(lastWaitMs_) < kUsersListRewaitMs) return std::string();
    waited_ = true;
    lastWaitMs_ = DateTimeHelper::GetMiliseconds();
    logRemote(gListMissingSite, LOG_INFO, "[I] Users list should be updated");
    requestList();
    const uint32_t start = lastWaitMs_;
    while (!list_) {
      if (DateTimeHelper::GetDuration(start) >= kUsersListWaitMs) return std::string();
      usleep(kUsersListPollUs);
    }
  }
  for (int i = 0; i < list_->GetCount(); ++i) {
    const UserAccount* account = list_->user(i);
    if (StringEqualsIgnoreCase(account->name(), user)) return account->password();
  }
  return std::string();
}
