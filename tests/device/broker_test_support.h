// What the media broker's tests share: the monotonic clock in milliseconds,
// and children that play another process's part.
#pragma once

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <functional>

#include "core/monotonic_clock.h"

inline uint64_t nowMs() { return monotonicUs() / 1000; }

// Runs body in a child process; its return value is the exit status. The
// child dies with the test process, so a failed test leaves no producer behind.
inline pid_t spawn(const std::function<int()>& body) {
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(126);
    _exit(body());
  }
  return pid;
}

// The child's exit status, 128 + the signal that ended it, or -1.
inline int exitStatus(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
