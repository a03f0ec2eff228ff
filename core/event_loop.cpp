#include "core/event_loop.h"

#include <sys/eventfd.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "core/log_limit.h"
#include "core/monotonic_clock.h"

namespace {
constexpr uint64_t kLowBits = 0xFFFF;
// Pause after a failed wait, so that a persistent failure cannot spin the loop.
constexpr unsigned kWaitFailurePauseUs = 10000;

// Largest identifier that is due at `nowUs`.
uint64_t dueLimit(uint64_t nowUs) { return (nowUs << 16) | kLowBits; }
}  // namespace

EventLoop::EventLoop() : wakeFd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

void EventLoop::wake() {
  const uint64_t one = 1;
  const ssize_t ignored = write(wakeFd_.get(), &one, sizeof one);
  (void)ignored;  // a full counter already wakes the wait
}

uint64_t EventLoop::nowUs() { return monotonicUs(); }

bool EventLoop::addSocket(int fd, Handler onReadable, Handler onException) {
  if (fd < 0) return false;
  // A fresh registration even for a known descriptor: a pass in progress
  // must not run the new handlers for the readiness of the old ones.
  sockets_[fd] = std::make_shared<Registration>(Registration{std::move(onReadable), std::move(onException)});
  return true;
}

void EventLoop::removeSocket(int fd) { sockets_.erase(fd); }

bool EventLoop::hasSocket(int fd) const { return sockets_.count(fd) != 0; }

uint64_t EventLoop::addTimer(uint64_t delayUs, Handler callback) {
  const uint64_t due = nowUs() + delayUs;
  bool endWait;
  uint64_t id;
  {
    std::lock_guard<std::mutex> guard(timersMutex_);
    id = (due << 16) | timerSequence_;
    ++timerSequence_;
    timers_[id] = std::move(callback);
    // Only another thread can arm a timer while the loop waits.
    endWait = id < waitingUntil_;
  }
  if (endWait) wake();
  return id;
}

void EventLoop::cancelTimer(uint64_t& id) {
  {
    std::lock_guard<std::mutex> guard(timersMutex_);
    timers_.erase(id);
  }
  id = 0;
}

void EventLoop::watchWritable(int fd, Handler onWritable) {
  bool endWait;
  {
    std::lock_guard<std::mutex> guard(timersMutex_);
    writeWatches_[fd] = std::move(onWritable);
    // Only another thread can add a watch while the loop waits.
    endWait = waitingUntil_ != 0;
  }
  if (endWait) wake();
}

void EventLoop::unwatchWritable(int fd) {
  std::lock_guard<std::mutex> guard(timersMutex_);
  writeWatches_.erase(fd);
}

void EventLoop::addWriteWatchesLocked() {
  // The registered sockets are in descriptor order: a watched one among them
  // is asked for POLLOUT too, any other gets an entry of its own.
  const size_t registered = pollSet_.size();
  for (const auto& watch : writeWatches_) {
    const auto end = pollSet_.begin() + static_cast<std::ptrdiff_t>(registered);
    const auto at = std::lower_bound(pollSet_.begin(), end, watch.first,
                                     [](const pollfd& entry, int fd) { return entry.fd < fd; });
    if (at != end && at->fd == watch.first) {
      at->events |= POLLOUT;
    } else {
      pollSet_.push_back(pollfd{watch.first, POLLOUT, 0});
      polled_.push_back(nullptr);
    }
  }
}

void EventLoop::runWriteHandlers() {
  for (const pollfd& entry : pollSet_) {
    if ((entry.events & POLLOUT) == 0 || (entry.revents & (POLLOUT | POLLERR | POLLHUP | POLLNVAL)) == 0) continue;
    Handler handler;
    {
      // Unwatched since the wait began: nothing to run.
      std::lock_guard<std::mutex> guard(timersMutex_);
      const auto it = writeWatches_.find(entry.fd);
      if (it == writeWatches_.end()) continue;
      handler = std::move(it->second);
      writeWatches_.erase(it);
    }
    // A closed descriptor is not watched again; the handler's write fails and says so.
    handler();
  }
}

void EventLoop::lockShared() { lock_.lockShared(); }

void EventLoop::unlockShared() { lock_.unlockShared(); }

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

EventLoop::RegistrationPtr EventLoop::stillRegistered(size_t index) const {
  const auto it = sockets_.find(pollSet_[index].fd);
  if (it == sockets_.end() || it->second != polled_[index]) return nullptr;
  return it->second;
}

void EventLoop::dispatch() {
  // Read pass, then exception pass, each in ascending descriptor order. The
  // local reference keeps a handler alive while it removes its own socket.
  for (size_t i = 0; i < pollSet_.size(); ++i) {
    const short events = pollSet_[i].revents;
    if (events == 0) continue;
    if ((events & POLLNVAL) != 0) {
      // Closed by its owner without unregistering: drop it, or every wait
      // would report it again.
      if (stillRegistered(i) != nullptr) {
        sockets_.erase(pollSet_[i].fd);
        static LogSite closedWhileRegistered;
        logRemote(closedWhileRegistered, LOG_ERR, "[E] DizoZezova: descriptor %d was closed while registered, dropped",
                  pollSet_[i].fd);
      }
      continue;
    }
    if ((events & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
    if (const RegistrationPtr registration = stillRegistered(i)) registration->onReadable();
  }
  for (size_t i = 0; i < pollSet_.size(); ++i) {
    if ((pollSet_[i].revents & POLLPRI) == 0) continue;
    if (const RegistrationPtr registration = stillRegistered(i)) registration->onException();
  }
}

void EventLoop::runOnce(uint32_t limitUs) {
  if (sockets_.empty()) return;

  pollSet_.clear();
  polled_.clear();
  for (const auto& entry : sockets_) {
    pollSet_.push_back(pollfd{entry.first, POLLIN | POLLPRI, 0});
    polled_.push_back(entry.second);
  }

  uint64_t wait = limitUs;
  {
    std::lock_guard<std::mutex> guard(timersMutex_);
    addWriteWatchesLocked();
    pollSet_.push_back(pollfd{wakeFd_.get(), POLLIN, 0});
    const uint64_t now = nowUs();
    if (!timers_.empty()) {
      const uint64_t limit = dueLimit(now);
      const uint64_t first = timers_.begin()->first;
      wait = std::min<uint64_t>(wait, first <= limit ? 0 : (first - limit) >> 16);
    }
    waitingUntil_ = dueLimit(now + wait);
  }
  timespec timeout{};
  timeout.tv_sec = static_cast<time_t>(wait / 1000000u);
  timeout.tv_nsec = static_cast<long>(wait % 1000000u) * 1000L;

  const int ready = ppoll(pollSet_.data(), pollSet_.size(), &timeout, nullptr);
  {
    std::lock_guard<std::mutex> guard(timersMutex_);
    waitingUntil_ = 0;
  }
  if (ready < 0) {
    const int error = errno;
    polled_.clear();
    if (error == EINTR) return;
    static LogSite waitFailed;
    logRemote(waitFailed, LOG_ERR, "[E] DizoZezova: ppoll: %s", std::strerror(error));
    // Whatever made the wait fail (no memory for the descriptor table, a
    // descriptor limit lowered under us) is not cured by asking again at once.
    usleep(kWaitFailurePauseUs);
    return;
  }

  if ((pollSet_.back().revents & POLLIN) != 0) {
    uint64_t count = 0;
    const ssize_t ignored = read(wakeFd_.get(), &count, sizeof count);
    (void)ignored;
  }
  pollSet_.pop_back();  // dispatch sees the registered descriptors only

  WriteLock exclusive(lock_);
  // The registrations may hold the last references to their objects: they
  // go while the lock is still held, also when a handler throws.
  try {
    runDueTimers();
    if (ready > 0) {
      // Pending tails first: what the handlers write then queues behind them.
      runWriteHandlers();
      dispatch();
    }
  } catch (...) {
    polled_.clear();
    throw;
  }
  polled_.clear();
}
