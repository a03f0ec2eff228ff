// Captures what the code under test sends to syslog (this test executable
// defines syslog itself, so nothing reaches the system log).
#pragma once

#include <string>
#include <vector>

struct LoggedLine {
  int priority;
  std::string text;
};

// Forgets what was captured so far; the limits of remote-triggered lines start afresh.
void ClearLoggedLines();
std::vector<LoggedLine> LoggedLines();
