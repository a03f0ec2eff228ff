#include "service/event_loop.h"

#include <sys/select.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <system_error>

namespace {
constexpr uint64_t kLowBits = 0xFFFF;

// Largest identifier that is due at `nowUs`.
uint64_t dueLimit(uint64_t nowUs) { return (nowUs << 16) | kLowBits; }
}  // namespace

EventLoop::EventLoop() {
  pthread_rwlockattr_t attr;
  pthread_rwlockattr_init(&attr);
  // Pumps take the lock shared around every batch; without writer preference
  // six overlapping pumps could keep the loop from ever dispatching.
  pthread_rwlockattr_setkind_np(&attr, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
  pthread_rwlock_init(&lock_, &attr);
  pthread_rwlockattr_destroy(&attr);
}

EventLoop::~EventLoop() { pthread_rwlock_destroy(&lock_); }

EventLoop& EventLoop::instance() {
  static EventLoop loop;
  return loop;
}

uint64_t EventLoop::nowUs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

bool EventLoop::addSocket(int fd, Handler onReadable, Handler onException) {
  if (fd < 0 || fd >= FD_SETSIZE) return false;
  sockets_[fd] = std::make_pair(std::move(onReadable), std::move(onException));
  return true;
}

void EventLoop::removeSocket(int fd) { sockets_.erase(fd); }

bool EventLoop::hasSocket(int fd) const { return sockets_.count(fd) != 0; }

uint64_t EventLoop::addTimer(uint64_t delayUs, Handler callback) {
  const uint64_t due = nowUs() + delayUs;
  std::lock_guard<std::mutex> guard(timersMutex_);
  const uint64_t id = (due << 16) | timerSequence_;
  ++timerSequence_;
  timers_[id] = std::move(callback);
  return id;
}

void EventLoop::cancelTimer(uint64_t& id) {
  {
    std::lock_guard<std::mutex> guard(timersMutex_);
    timers_.erase(id);
  }
  id = 0;
}

void EventLoop::lockShared() {
  int rc;
  while ((rc = pthread_rwlock_rdlock(&lock_)) == EAGAIN) {
  }
  if (rc == EDEADLK) throw std::system_error(rc, std::generic_category(), "pthread_rwlock_rdlock");
}

void EventLoop::unlockShared() { pthread_rwlock_unlock(&lock_); }

void EventLoop::lockExclusive() {
  const int rc = pthread_rwlock_wrlock(&lock_);
  if (rc == EDEADLK) throw std::system_error(rc, std::generic_category(), "pthread_rwlock_wrlock");
}

void EventLoop::unlockExclusive() { pthread_rwlock_unlock(&lock_); }

void EventLoop::runDueTimers() {
  const uint64_t limit = dueLimit(nowUs());
  for (;;) {
    Handler callback;
    {
      std::lock_guard<std::mutex> guard(timersMutex_);
      auto first = timers_.begin();
      if (first == timers_.end() || first->first > limit) return;
      callback = std::move(first->second);
      timers_.erase(first);
    }
    callback();  // an empty callback throws std::bad_function_call
  }
}

void EventLoop::runOnce(uint32_t limitUs) {
  if (sockets_.empty()) return;

  fd_set readSet;
  fd_set exceptSet;
  FD_ZERO(&readSet);
  FD_ZERO(&exceptSet);
  for (const auto& entry : sockets_) {  // addSocket keeps every key below FD_SETSIZE
    FD_SET(entry.first, &readSet);
    FD_SET(entry.first, &exceptSet);
  }
  const int highest = sockets_.rbegin()->first;

  uint64_t wait = 0xFFFFFFFFu;
  {
    std::lock_guard<std::mutex> guard(timersMutex_);
    if (!timers_.empty()) {
      const uint64_t limit = dueLimit(nowUs());
      const uint64_t first = timers_.begin()->first;
      wait = first <= limit ? 0 : (first - limit) >> 16;
    }
  }
  if (wait > limitUs) wait = limitUs;
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(wait / 1000000u);
  tv.tv_usec = static_cast<suseconds_t>(wait % 1000000u);

  const int ready = select(highest + 1, &readSet, nullptr, &exceptSet, &tv);
  if (ready < 0) {
    perror("DizoZezova: select");
    return;
  }

  lockExclusive();
  try {
    runDueTimers();
    if (ready > 0) {
      // Copies keep each pass stable while handlers add and remove sockets.
      const auto readPass = sockets_;
      for (const auto& entry : readPass)
        if (FD_ISSET(entry.first, &readSet)) entry.second.first();
      const auto exceptPass = sockets_;
      for (const auto& entry : exceptPass)
        if (FD_ISSET(entry.first, &exceptSet)) entry.second.second();
    }
  } catch (...) {
    unlockExclusive();
    throw;
  }
  unlockExclusive();
}
