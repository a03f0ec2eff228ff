// The process-wide socket reactor: socket handlers by descriptor, timers by
// 64-bit identifier, and the reader-writer lock that keeps client state stable
// while the media pumps deliver.
//
// Threads: runOnce, addSocket and removeSocket belong to the thread that runs
// the server (from inside handlers, or while no runOnce is active). addTimer,
// cancelTimer, watchWritable and unwatchWritable may also be called from pump
// threads that hold the lock shared.
//
// Timer identifier: (due time in microseconds << 16) | 16-bit arming sequence,
// so the map orders by due time, then arming order. 0 means "no timer". The due
// time is taken from the monotonic clock: a wall-clock step must not stall or
// fire the RTCP and session timers, and microseconds since boot stay below 2^48
// for 8.9 years, so the shifted value never wraps.
//
// The loop waits with poll(), so any descriptor the process may open can be
// watched, and a descriptor closed while still registered is reported on its
// own (it is dropped with one log line) instead of failing every wait.
#pragma once

#include <poll.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "common/unique_fd.h"
#include "core/rw_lock.h"

class EventLoop {
 public:
  using Handler = std::function<void()>;

  // The service entry owns the one loop of the process and hands it to
  // everything that registers sockets or timers.
  EventLoop();
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  // Inserts fd, or replaces both handlers when fd is already registered.
  // False (nothing registered) for a negative descriptor.
  bool addSocket(int fd, Handler onReadable, Handler onException);
  void removeSocket(int fd);
  bool hasSocket(int fd) const;
  bool empty() const { return sockets_.empty(); }

  // Arms `callback` to run `delayUs` from now on the loop thread; returns its
  // identifier. From another thread, a timer due before the end of the
  // current wait ends that wait.
  uint64_t addTimer(uint64_t delayUs, Handler callback);
  // Erases the timer if still armed and sets `id` to 0.
  void cancelTimer(uint64_t& id);

  // Runs `onWritable` once, on the loop thread, as soon as `fd` can take
  // more bytes (or has failed); replaces a handler still waiting for fd. fd
  // need not be registered with addSocket. From another thread, the current
  // wait ends, so that the next one watches fd.
  void watchWritable(int fd, Handler onWritable);
  // Forgets the handler waiting for fd, if any.
  void unwatchWritable(int fd);

  // One iteration: wait (at most limitUs, at most until the next timer) for
  // readable or exceptional sockets and for the writable ones watched, then,
  // under the exclusive lock, run due timers, the write handlers of writable
  // descriptors and the handlers of ready sockets. Returns at once when no socket is
  // registered. Only registrations that were in place when the wait began run,
  // and only while they still are: a handler removed or replaced earlier in
  // the same pass is skipped. A throwing handler propagates after the lock is
  // released.
  void runOnce(uint32_t limitUs);

  // Ends the current or next wait of runOnce at once. Any thread, and
  // async-signal-safe.
  void wake();

  // Shared lock for threads other than the loop thread; fails as
  // RwLock::lockShared (EDEADLK when taken inside a pass).
  void lockShared();
  void unlockShared();

  // Current time on the timer base, in microseconds.
  static uint64_t nowUs();

 private:
  struct Registration {
    Handler onReadable;
    Handler onException;
  };
  using RegistrationPtr = std::shared_ptr<Registration>;

  // Runs every timer whose due time is at or before now (taken once).
  void runDueTimers();
  // Requires timersMutex_. Adds the write watches to the wait being built.
  void addWriteWatchesLocked();
  // Runs the write handlers of the descriptors the wait found writable.
  void runWriteHandlers();
  // The registration of fd if it is still the one the wait was built with.
  RegistrationPtr stillRegistered(size_t index) const;
  void dispatch();

  // Pumps take it shared around every batch; with readers preferred, six
  // overlapping pumps could keep the loop from ever dispatching.
  RwLock lock_{RwLock::Preference::kWriters};
  UniqueFd wakeFd_;  // eventfd, always watched, never in sockets_
  // Sockets change only on the loop thread (see above): no guard of their own.
  std::map<int, RegistrationPtr> sockets_;
  // The current wait: descriptors and the registrations they were polled for
  // (kept between passes so that a pass allocates nothing in the steady
  // state): the registered sockets in descriptor order, then the descriptors
  // watched for writing only (no registration), then the wake descriptor.
  std::vector<pollfd> pollSet_;
  std::vector<RegistrationPtr> polled_;
  // Timers and write watches are also set by pump threads holding lock_
  // shared, several at once.
  mutable std::mutex timersMutex_;
  std::map<uint64_t, Handler> timers_;  // guarded by timersMutex_
  std::map<int, Handler> writeWatches_;  // guarded by timersMutex_
  uint16_t timerSequence_ = 0;          // guarded by timersMutex_
  // Identifier limit of the current wait's end: a timer armed below it ends
  // the wait. 0 while the loop is not waiting.
  uint64_t waitingUntil_ = 0;  // guarded by timersMutex_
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
