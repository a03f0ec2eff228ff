/*
 * Replaces syslog, vsyslog and the fortified __syslog_chk, so each message is formatted and
 * appended with its priority to a list guarded by a mutex. A test clears the list, runs code, then
 * reads a copy.
 */
#include "tests/config/settings_log_capture.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "core/log_limit.h"

namespace {
std::mutex gMutex;
std::vector<LoggedLine> gLines;  // guarded by gMutex

void capture(int priority, const char* format, va_list args) {
  char text[1024];
  vsnprintf(text, sizeof text, format, args);
  std::lock_guard<std::mutex> lock(gMutex);
  // The mask 7 keeps only the severity and drops any facility bits. vsnprintf cuts a message
  // longer than 1023 characters.
  gLines.push_back(LoggedLine{priority & 7, text});
}
}  // namespace

void ClearLoggedLines() {
  resetLogLimits();
  std::lock_guard<std::mutex> lock(gMutex);
  gLines.clear();
}

std::vector<LoggedLine> LoggedLines() {
  std::lock_guard<std::mutex> lock(gMutex);
  return gLines;
}

extern "C" {
void syslog(int priority, const char* format, ...) {
  va_list args;
  va_start(args, format);
  capture(priority, format, args);
  va_end(args);
}
void vsyslog(int priority, const char* format, va_list args) { capture(priority, format, args); }
// The fortified form, in case the build turns on _FORTIFY_SOURCE.
void __syslog_chk(int priority, int, const char* format, ...) {
  va_list args;
  va_start(args, format);
  capture(priority, format, args);
  va_end(args);
}
}
