// Captures what syslog copies to standard error (LOG_PERROR) while it lives.
// The limits of remote-triggered lines start afresh with each capture, so
// that it sees the first lines of whatever it captures.
#pragma once

#include <gtest/gtest.h>
#include <syslog.h>

#include <string>

#include "core/log_limit.h"

class LogCapture {
 public:
  LogCapture() {
    resetLogLimits();
    openlog("Rtsp", LOG_PERROR, LOG_USER);
    ::testing::internal::CaptureStderr();
  }
  std::string text() { return ::testing::internal::GetCapturedStderr(); }
};

// How often `line` stands in `text`.
inline size_t occurrences(const std::string& text, const std::string& line) {
  size_t n = 0;
  for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
  return n;
}
