/*
 * Runs each timer's countdown on its own worker thread, which waits on one condition variable
 * under one mutex. Start, Stop and shutdown set flags under that mutex and notify, so the worker
 * passes its gate, begins a new wait or exits. The callback runs with the mutex released.
 */
#include "core/timer.h"

#include <chrono>
#include <cstdio>
#include <system_error>

Timer::Timer(uint32_t intervalMs, Callback callback, void* callbackArg)
    : callback_(callback), callbackArg_(callbackArg), interval_(intervalMs) {
  try {
    thread_ = std::thread(&Timer::task, this);
  } catch (const std::system_error&) {
    perror("Timer::Timer pthread_create");
  }
}

Timer::~Timer() { shutdown(); }

void Timer::shutdown() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    keepRunning_ = false;
    stopped_ = true;
    // Setting restartWait_ ends a countdown in progress at once instead of after the full
    // interval.
    restartWait_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void Timer::Start() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = false;
    restartWait_ = true;
  }
  wake_.notify_all();
}

void Timer::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
    restartWait_ = true;
  }
  wake_.notify_all();
}

void Timer::SetInterval(uint32_t ms) {
  std::lock_guard<std::mutex> lock(mutex_);
  interval_ = ms;
}

void Timer::task() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (keepRunning_) {
    // The gate: a stopped timer sleeps here until Start() or destruction.
    wake_.wait(lock, [this] { return !stopped_ || !keepRunning_; });
    if (!keepRunning_) break;
    // Cleared before each wait, so only a call made during this countdown interrupts it.
    restartWait_ = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(interval_);
    const bool interrupted = wake_.wait_until(lock, deadline, [this] { return restartWait_; });
    if (interrupted) continue;  // Start, Stop or destruction: a new round, no callback
    if (!keepRunning_) break;
    OnBeforeCallback();
    lock.unlock();
    callback_(callbackArg_);
    lock.lock();
  }
}

OneShotTimer::OneShotTimer(uint32_t intervalMs, Callback callback, void* callbackArg)
    : Timer(intervalMs, callback, callbackArg) {}

// Runs before the base destructor, so the worker has ended while OnBeforeCallback still resolves
// to this class.
OneShotTimer::~OneShotTimer() { shutdown(); }
