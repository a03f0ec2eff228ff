#include "config/account.h"

#include <syslog.h>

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
  {
    std::lock_guard<std::mutex> guard(listenerMutex_);
    loop_.cancelTimer(notifyTimer_);
  }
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
    notifyListener();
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
  if (!list_) return std::string();
  for (int i = 0; i < list_->GetCount(); ++i) {
    const UserAccount* account = list_->user(i);
    if (StringEqualsIgnoreCase(account->name(), user)) return account->password();
  }
  return std::string();
}

void Account::RequestList() {
  // Every request that finds no list asks; the account service needs one.
  if (requested_ && DateTimeHelper::GetDuration(lastRequestMs_) < kUsersListRequestIntervalMs) return;
  requested_ = true;
  lastRequestMs_ = DateTimeHelper::GetMiliseconds();
  logRemote(gListMissingSite, LOG_INFO, "[I] Users list should be updated");
  requestList();
}

void Account::SetListListener(std::function<void()> installed) {
  std::lock_guard<std::mutex> guard(listenerMutex_);
  listener_ = std::move(installed);
  if (!listener_) loop_.cancelTimer(notifyTimer_);
}

void Account::notifyListener() {
  std::lock_guard<std::mutex> guard(listenerMutex_);
  if (!listener_ || notifyTimer_ != 0) return;
  notifyTimer_ = loop_.addTimer(0, [this] {
    std::function<void()> listener;
    {
      std::lock_guard<std::mutex> timerGuard(listenerMutex_);
      notifyTimer_ = 0;
      listener = listener_;
    }
    if (listener) listener();
  });
}
