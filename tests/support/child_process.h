// Runs a program as a child process and collects its standard error line by
// line, so tests can wait for the log lines of the real service binary.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class ChildProcess {
 public:
  // Starts `argv[0]` with the given arguments; raiseFdLimit sets the child's
  // soft descriptor limit (0 keeps the inherited one).
  explicit ChildProcess(std::vector<std::string> argv, unsigned long fdLimit = 0);
  ~ChildProcess();  // kills the child if it still runs

  // Waits until a line containing `text` appeared; true when it did.
  bool waitForLine(const std::string& text, std::chrono::milliseconds timeout);
  // Number of lines containing `text` so far.
  int countLines(const std::string& text);
  std::string log();

  void signal(int sig);
  // Waits for the exit; returns the exit status, or -1 on timeout (or a signal death).
  int waitExit(std::chrono::milliseconds timeout);
  pid_t pid() const { return pid_; }

 private:
  void readLoop(int fd);

  pid_t pid_ = -1;
  bool reaped_ = false;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;  // guarded by mutex_
  std::string partial_;             // reader thread only
  std::thread reader_;
};
