/*
 * Wraps a pthread read-write lock. Construction and both lock calls turn a non-zero pthread result
 * into std::system_error named after the failing call, while the two unlocks ignore their result.
 */
#include "core/rw_lock.h"

#include <cerrno>
#include <system_error>

namespace {
void throwOnFailure(int rc, const char* call) {
  if (rc != 0) throw std::system_error(rc, std::generic_category(), call);
}
}  // namespace

RwLock::RwLock(Preference preference) {
  pthread_rwlockattr_t attr;
  pthread_rwlockattr_init(&attr);
  // Writer preference needs the glibc-specific kind; kReaders leaves the attribute at the system
  // default.
  if (preference == Preference::kWriters)
    pthread_rwlockattr_setkind_np(&attr, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
  const int rc = pthread_rwlock_init(&lock_, &attr);
  // The attribute can go once init has run, so rc is checked only after it is destroyed.
  pthread_rwlockattr_destroy(&attr);
  throwOnFailure(rc, "pthread_rwlock_init");
}

RwLock::~RwLock() { pthread_rwlock_destroy(&lock_); }

void RwLock::lockShared() {
  int rc;
  while ((rc = pthread_rwlock_rdlock(&lock_)) == EAGAIN) {
  }
  throwOnFailure(rc, "pthread_rwlock_rdlock");
}

void RwLock::unlockShared() { pthread_rwlock_unlock(&lock_); }

void RwLock::lock() { throwOnFailure(pthread_rwlock_wrlock(&lock_), "pthread_rwlock_wrlock"); }

void RwLock::unlock() { pthread_rwlock_unlock(&lock_); }
