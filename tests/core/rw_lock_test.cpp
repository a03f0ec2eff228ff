#include "core/rw_lock.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

namespace {

// Taking the lock again on the thread that holds it exclusively cannot
// succeed: it must fail loudly (the caller's thread catches and drops its
// client) instead of hanging or proceeding unlocked.
TEST(RwLock, RelockingWhileExclusiveThrowsDeadlockAndKeepsTheLock) {
  struct Row {
    const char* name;
    RwLock::Preference preference;
    bool shared;
    const char* call;
  };
  const Row rows[] = {
      {"shared, readers preferred", RwLock::Preference::kReaders, true, "pthread_rwlock_rdlock"},
      {"exclusive, readers preferred", RwLock::Preference::kReaders, false, "pthread_rwlock_wrlock"},
      {"shared, writers preferred", RwLock::Preference::kWriters, true, "pthread_rwlock_rdlock"},
      {"exclusive, writers preferred", RwLock::Preference::kWriters, false, "pthread_rwlock_wrlock"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RwLock lock(row.preference);
    {
      WriteLock exclusive(lock);
      try {
        if (row.shared)
          ReadLock again(lock);
        else
          WriteLock again(lock);
        ADD_FAILURE() << "no error";
      } catch (const std::system_error& e) {
        EXPECT_EQ(e.code().value(), EDEADLK);
        EXPECT_EQ(std::strncmp(e.what(), row.call, std::strlen(row.call)), 0) << e.what();
      }
    }
    // The failed attempt neither released nor kept anything extra: another
    // thread gets the lock once the guard is gone.
    std::thread other([&] { WriteLock exclusive(lock); });
    other.join();
  }
}

}  // namespace
