// The process-wide select() reactor: socket handlers by descriptor, timers by
// 64-bit identifier, and the reader-writer lock that keeps client state stable
// while the media pumps deliver.
//
// Threads: runOnce, addSocket and removeSocket belong to the thread that runs
// the server (from inside handlers, or while no runOnce is active). addTimer and
// cancelTimer may also be called from pump threads that hold the lock shared.
//
// Timer identifier: (due time in microseconds << 16) | 16-bit arming sequence,
// so the map orders by due time, then arming order. 0 means "no timer". The due
// time is taken from the monotonic clock: a wall-clock step must not stall or
// fire the RTCP and retry timers, and microseconds since boot stay below 2^48
// for 8.9 years, so the shifted value never wraps.
#pragma once

#include <pthread.h>

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <utility>

class EventLoop {
 public:
  using Handler = std::function<void()>;

  EventLoop();
  ~EventLoop();
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  // The one instance the service uses.
  static EventLoop& instance();

  // Inserts fd, or replaces both handlers when fd is already registered.
  // Descriptors at or above FD_SETSIZE cannot be watched by select: they are
  // refused (returns false) and never placed in a descriptor set.
  bool addSocket(int fd, Handler onReadable, Handler onException);
  void removeSocket(int fd);
  bool hasSocket(int fd) const;
  bool empty() const { return sockets_.empty(); }

  // Arms `callback` to run `delayUs` from now on the loop thread; returns its identifier.
  uint64_t addTimer(uint64_t delayUs, Handler callback);
  // Erases the timer if still armed and sets `id` to 0.
  void cancelTimer(uint64_t& id);

  // One iteration: wait (at most limitUs, at most until the next timer) for
  // readable or exceptional sockets, then, under the exclusive lock, run due
  // timers and the handlers of ready sockets. Returns at once when no socket is
  // registered. A throwing handler propagates after the lock is released.
  void runOnce(uint32_t limitUs);

  // Shared lock for threads other than the loop thread. Throws std::system_error
  // on EDEADLK.
  void lockShared();
  void unlockShared();

  // Current time on the timer base, in microseconds.
  static uint64_t nowUs();

 private:
  void lockExclusive();
  void unlockExclusive();
  // Runs every timer whose due time is at or before now (taken once).
  void runDueTimers();

  pthread_rwlock_t lock_;
  // Sockets change only on the loop thread (see above): no guard of their own.
  std::map<int, std::pair<Handler, Handler>> sockets_;
  // Timers are also armed by pump threads holding lock_ shared, several at once.
  mutable std::mutex timersMutex_;
  std::map<uint64_t, Handler> timers_;  // guarded by timersMutex_
  uint16_t timerSequence_ = 0;          // guarded by timersMutex_
};

// Holds the event loop's lock shared for a scope (pump threads, users-list update).
class SharedLoopLock {
 public:
  explicit SharedLoopLock(EventLoop& loop) : loop_(loop) { loop_.lockShared(); }
  ~SharedLoopLock() { loop_.unlockShared(); }
  SharedLoopLock(const SharedLoopLock&) = delete;
  SharedLoopLock& operator=(const SharedLoopLock&) = delete;

 private:
  EventLoop& loop_;
};
