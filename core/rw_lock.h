// The reader-writer lock of the service, with guards for a scope.
//
// Threads: any. lockShared / lock block; the matching unlock must come from
// the thread that locked.
#pragma once

#include <pthread.h>

class RwLock {
 public:
  enum class Preference {
    kReaders,  // the system default: a steady stream of readers can hold off a writer
    kWriters,  // a waiting writer holds off new readers
  };

  // Throws std::system_error ("pthread_rwlock_init") when no lock can be made.
  explicit RwLock(Preference preference = Preference::kReaders);
  ~RwLock();
  RwLock(const RwLock&) = delete;
  RwLock& operator=(const RwLock&) = delete;

  // Retries at once while the lock reports EAGAIN (too many readers at this
  // moment). Throws std::system_error ("pthread_rwlock_rdlock") on any other
  // failure, EDEADLK when this thread holds the lock exclusively.
  void lockShared();
  void unlockShared();
  // Throws std::system_error ("pthread_rwlock_wrlock") on failure, EDEADLK
  // when this thread holds the lock already.
  void lock();
  void unlock();

 private:
  pthread_rwlock_t lock_;
};

// Holds `lock` shared for a scope.
class ReadLock {
 public:
  explicit ReadLock(RwLock& lock) : lock_(lock) { lock_.lockShared(); }
  ~ReadLock() { lock_.unlockShared(); }
  ReadLock(const ReadLock&) = delete;
  ReadLock& operator=(const ReadLock&) = delete;

 private:
  RwLock& lock_;
};

// Holds `lock` exclusively for a scope.
class WriteLock {
 public:
  explicit WriteLock(RwLock& lock) : lock_(lock) { lock_.lock(); }
  ~WriteLock() { lock_.unlock(); }
  WriteLock(const WriteLock&) = delete;
  WriteLock& operator=(const WriteLock&) = delete;

 private:
  RwLock& lock_;
};
