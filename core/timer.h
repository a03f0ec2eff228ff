// Callback timers with a worker thread each.
//
// A Timer starts stopped. Start() (re)starts the countdown from zero; after
// `interval` ms the worker calls OnBeforeCallback() and then the callback, on
// the worker thread. A Timer repeats, measuring each interval from the end of
// the previous callback; a OneShotTimer calls back at most once per Start().
// Start, Stop and SetInterval may be called from any thread, the callback
// included; the destructor must not run on the worker thread (it joins it).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

class Timer {
 public:
  using Callback = void (*)(void*);

  // If the worker thread cannot be created, reports "Timer::Timer pthread_create"
  // with perror; the object then stays usable but never calls back.
  Timer(uint32_t intervalMs, Callback callback, void* callbackArg);
  virtual ~Timer();
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  virtual void Start();
  void Stop();
  // Takes effect at the next wait (at once when followed by Start()).
  void SetInterval(uint32_t ms);

 protected:
  // Runs on the worker with the timer's mutex held, just before each callback.
  virtual void OnBeforeCallback() {}
  // Called with the timer's mutex held (from OnBeforeCallback).
  void markStoppedLocked() { stopped_ = true; }
  // Ends and joins the worker; idempotent. Derived destructors call it first so
  // the worker never calls a virtual of a half-destroyed object.
  void shutdown();

 private:
  void task();

  const Callback callback_;
  void* const callbackArg_;
  std::mutex mutex_;               // guards every field below
  std::condition_variable wake_;   // the gate, and the end of a wait
  bool restartWait_ = false;
  bool stopped_ = true;
  bool keepRunning_ = true;
  uint32_t interval_;
  std::thread thread_;             // not joinable when creation failed
};

class OneShotTimer : public Timer {
 public:
  OneShotTimer(uint32_t intervalMs, Callback callback, void* callbackArg);
  ~OneShotTimer() override;

 protected:
  void OnBeforeCallback() override { markStoppedLocked(); }
};
