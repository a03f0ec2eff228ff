#include "rtsp/credentials.h"

#include <syslog.h>

#include <algorithm>
#include <utility>

#include "common/user_directory.h"
#include "core/date_time_helper.h"
#include "core/log_limit.h"
#include "rtsp/digest_auth.h"
#include "rtsp/rtsp_constants.h"

Credentials::Credentials(UserPasswordSource* users, const LoginGuardPolicy& logins) : users_(users), logins_(logins) {}

void Credentials::setLoginPolicy(const LoginGuardPolicy& logins) { logins_ = LoginGuard(logins); }

bool Credentials::check(const std::string& address, const std::string& nonce, const std::string& authorization,
                        const char* method, std::string& user, uint32_t nowMs) {
  bool held = false;
  std::string sent;
  const DigestResult result = verifyDigest(
      nonce, authorization, method,
      [&](const std::string& name) {
        // A connection's own user has proved its password already.
        if ((user.empty() || name != user) && !logins_.mayTry(address, nowMs)) {
          held = true;
          return std::string();
        }
        return users_ == nullptr ? std::string() : users_->GetPassword(name.c_str());
      },
      &sent);
  if (result == DigestResult::Accepted) {
    const uint32_t failures = logins_.recordSuccess(address, nowMs);
    // Written whatever else is being logged (a flood of connections fills
    // the common budget): these lines are bounded by the locks themselves.
    if (failures != 0)
      syslog(LOG_INFO, "[I] login from %s (user \"%s\") after %u failed logins", address.c_str(),
             escapeForLog(sent).c_str(), failures);
    user = sent;
    return true;
  }
  // Only an answer that was evaluated against a held list is a guess.
  if (held || (result != DigestResult::UnknownUser && result != DigestResult::WrongResponse) || users_ == nullptr ||
      !users_->HasList())
    return false;
  const LoginGuard::Failure failure = logins_.recordFailure(address, nowMs);
  // One line per lock; the device's budget of failures bounds the locks.
  if (failure.lockMs != 0)
    syslog(LOG_WARNING, "[W] %u failed logins from %s (user \"%s\"), locked for %u s", failure.failures,
           address.c_str(), escapeForLog(sent).c_str(), failure.lockMs / 1000);
  if (failure.deviceLimited) {
    static LogSite deviceLimited;
    logRemote(deviceLimited, LOG_WARNING,
              "[W] too many failed logins on the device: only addresses that have logged in are checked for now");
  }
  return false;
}

bool Credentials::mustWaitForUsers(uint32_t nowMs) const {
  if (users_ == nullptr || users_->HasList()) return false;
  if (!parked_.empty()) return true;  // join the wait in progress
  return !waitFailed_ || DateTimeHelper::DurationBetween(waitFailedMs_, nowMs) >= kUsersListRetryMs;
}

bool Credentials::park(int id) {
  parked_.push_back(id);
  if (waiting_) return false;
  waiting_ = true;
  users_->RequestList();
  return true;
}

void Credentials::forget(int id) { parked_.erase(std::remove(parked_.begin(), parked_.end(), id), parked_.end()); }

std::vector<int> Credentials::waitTimedOut(uint32_t nowMs) {
  waiting_ = false;
  waitFailed_ = true;
  waitFailedMs_ = nowMs;
  return std::exchange(parked_, {});
}

std::vector<int> Credentials::listArrived() {
  waitFailed_ = false;
  if (parked_.empty()) return {};
  waiting_ = false;
  return std::exchange(parked_, {});
}
