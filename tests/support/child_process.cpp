/*
 * Forks a child whose standard error is redirected into a pipe and then execs `argv[0]`, while a
 * reader thread in the parent splits the pipe's bytes into lines. The lines go into `lines_` under
 * `mutex_`, and `changed_` is notified for each one, so `waitForLine`, `countLines` and `log` can
 * read them from the test thread. `waitExit` polls for the child's exit and marks it reaped. The
 * destructor kills and reaps a child that is still unreaped, then joins the reader, which stops
 * once the pipe reaches end of file.
 */
#include "tests/support/child_process.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

ChildProcess::ChildProcess(std::vector<std::string> argv, unsigned long fdLimit) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) std::abort();
  pid_ = fork();
  if (pid_ == 0) {
    // The child keeps the pipe only as its standard error, so the parent's reader sees end of file
    // when the child and its own children close it.
    dup2(pipeFds[1], STDERR_FILENO);
    close(pipeFds[0]);
    close(pipeFds[1]);
    // Only the soft limit changes, and the hard limit stays as inherited.
    if (fdLimit != 0) {
      rlimit lim{};
      getrlimit(RLIMIT_NOFILE, &lim);
      lim.rlim_cur = fdLimit;
      setrlimit(RLIMIT_NOFILE, &lim);
    }
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(&a[0]);
    args.push_back(nullptr);
    execv(args[0], args.data());
    // Reached only when `execv` fails, so exit status 127 marks a failed start.
    _exit(127);
  }
  // The parent drops its write end, or `read` in the reader would never return end of file.
  close(pipeFds[1]);
  reader_ = std::thread(&ChildProcess::readLoop, this, pipeFds[0]);
}

ChildProcess::~ChildProcess() {
  if (!reaped_ && pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (reader_.joinable()) reader_.join();
}

void ChildProcess::readLoop(int fd) {
  char buf[4096];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    partial_.append(buf, static_cast<size_t>(n));
    size_t nl;
    // `partial_` keeps an unterminated tail across reads, and a last line without a newline never
    // reaches `lines_`.
    while ((nl = partial_.find('\n')) != std::string::npos) {
      std::lock_guard<std::mutex> lock(mutex_);
      lines_.push_back(partial_.substr(0, nl));
      partial_.erase(0, nl + 1);
      changed_.notify_all();
    }
  }
  close(fd);
}

bool ChildProcess::waitForLine(const std::string& text, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The predicate rescans every stored line, so a line that arrived before this call also counts.
  return changed_.wait_for(lock, timeout, [&] {
    for (const auto& l : lines_)
      if (l.find(text) != std::string::npos) return true;
    return false;
  });
}

int ChildProcess::countLines(const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  int n = 0;
  for (const auto& l : lines_)
    if (l.find(text) != std::string::npos) ++n;
  return n;
}

std::string ChildProcess::log() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string all;
  for (const auto& l : lines_) all += l + "\n";
  return all;
}

void ChildProcess::signal(int sig) { kill(pid_, sig); }

int ChildProcess::waitExit(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    const pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      reaped_ = true;
      // A child killed by a signal also yields -1, so the caller cannot tell it apart from a
      // timeout.
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    if (std::chrono::steady_clock::now() >= deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}
