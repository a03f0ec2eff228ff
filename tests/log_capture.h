// Captures what syslog copies to standard error (LOG_PERROR) while it lives.
#pragma once

#include <gtest/gtest.h>
#include <syslog.h>

#include <string>

class LogCapture {
 public:
  LogCapture() {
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
