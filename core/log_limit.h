// Limits on the log lines a remote peer can trigger, and the escaping of the
// remote values they quote. Any thread.
//
// Lock order: a site's mutex, then the process-wide budget's (inside
// log_limit.cpp); nothing else is taken under either, and syslog is called
// with neither held.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "core/core_constants.h"

// One call site of log lines that a remote peer can trigger. Define one with
// static storage per site: `static LogSite site;` or `static LogSite site(2);`
// for a site that writes a pair of lines.
class LogSite {
 public:
  // A site that writes nothing ever (0 lines) is allowed but pointless.
  explicit constexpr LogSite(unsigned linesPerSecond = 1) : linesPerSecond_(linesPerSecond) {}
  LogSite(const LogSite&) = delete;
  LogSite& operator=(const LogSite&) = delete;

 private:
  friend void logRemote(LogSite& site, int priority, const char* format, ...);
  // True when a line may be written now; then `suppressed` is the count of
  // lines suppressed since the site's last one and `ageMs` the age of the first.
  bool admit(unsigned& suppressed, uint32_t& ageMs);

  std::mutex mutex_;
  const unsigned linesPerSecond_;
  // All below guarded by mutex_. Times are log-clock milliseconds (wrapping).
  uint32_t generation_ = 0;        // resetLogLimits calls seen
  uint32_t windowStartMs_ = 0;     // time of the window's first line
  unsigned linesInWindow_ = 0;     // 0: no window open
  unsigned suppressed_ = 0;        // since the site's last line (saturating)
  uint32_t firstSuppressedMs_ = 0;  // time of the first of those
};

// syslog(priority, format, ...) unless this site has used its lines in the
// current one-second window, or the process-wide budget of remote-triggered
// lines (kRemoteLogLinesPerSecond) is spent. Suppressed lines are counted per
// site; the next line the site writes ends with " (N more in the last second)"
// or, when the first of them is older, " (N more in the last S seconds)".
// A line longer than kMaxRemoteLogLine is cut. Safe from any thread; no
// allocation on the suppressed path.
void logRemote(LogSite& site, int priority, const char* format, ...) __attribute__((format(printf, 3, 4)));

// Printable ASCII (0x20..0x7E) is kept, a backslash is doubled, every other
// byte (CR, LF, ESC, NUL, bytes >= 0x7F) becomes \xNN (lower-case hex). At most
// `maxBytes` of input are used; a cut text ends with "...". Pure.
std::string escapeForLog(const char* data, size_t length, size_t maxBytes = kMaxLoggedValue);
std::string escapeForLog(const std::string& text, size_t maxBytes = kMaxLoggedValue);

// Tests only. The clock logRemote reads (monotonic milliseconds, wrapping
// modulo 2^32); nullptr restores DateTimeHelper::GetMiliseconds. A test clock
// must be monotonic too.
void setLogClock(uint32_t (*clock)());
// Tests only: every site and the budget start afresh, their suppressed counts
// dropped, so that a test sees its own first lines.
void resetLogLimits();
