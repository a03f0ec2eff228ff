#include "core/log_limit.h"

#include <syslog.h>

#include <atomic>
#include <climits>
#include <cstdarg>
#include <cstdio>

#include "core/date_time_helper.h"

namespace {
std::atomic<uint32_t (*)()> gClock{nullptr};
std::atomic<uint32_t> gGeneration{0};  // resetLogLimits calls

uint32_t logClock() {
  uint32_t (*clock)() = gClock.load(std::memory_order_acquire);
  return clock != nullptr ? clock() : DateTimeHelper::GetMiliseconds();
}

// The process-wide budget: lines of every site together in its own window.
// Each window is read against the clock under the lock that guards it, so that
// readings only grow and the unsigned differences below stay correct across
// the 49.7-day wrap.
struct Budget {
  std::mutex mutex;
  uint32_t generation = 0;     // guarded by mutex
  uint32_t windowStartMs = 0;  // guarded by mutex
  unsigned lines = 0;          // guarded by mutex; 0: no window open

  bool take(uint32_t currentGeneration) {
    std::lock_guard<std::mutex> lock(mutex);
    const uint32_t now = logClock();
    if (generation != currentGeneration) {
      generation = currentGeneration;
      lines = 0;
    }
    if (lines > 0 && now - windowStartMs >= kLogWindowMs) lines = 0;
    if (lines >= kRemoteLogLinesPerSecond) return false;
    if (lines == 0) windowStartMs = now;
    ++lines;
    return true;
  }
};
Budget gBudget;

void appendEscaped(std::string& out, unsigned char c) {
  static const char kHex[] = "0123456789abcdef";
  if (c == '\\') {
    out += "\\\\";
  } else if (c >= 0x20 && c <= 0x7E) {
    out += static_cast<char>(c);
  } else {
    out += "\\x";
    out += kHex[c >> 4];
    out += kHex[c & 0x0F];
  }
}
}  // namespace

bool LogSite::admit(unsigned& suppressed, uint32_t& ageMs) {
  std::lock_guard<std::mutex> lock(mutex_);
  const uint32_t generation = gGeneration.load(std::memory_order_relaxed);
  const uint32_t now = logClock();
  if (generation_ != generation) {
    generation_ = generation;
    linesInWindow_ = 0;
    suppressed_ = 0;
  }
  if (linesInWindow_ > 0 && now - windowStartMs_ >= kLogWindowMs) linesInWindow_ = 0;
  if (linesInWindow_ >= linesPerSecond_ || !gBudget.take(generation)) {
    if (suppressed_ == 0) firstSuppressedMs_ = now;
    if (suppressed_ < UINT_MAX) ++suppressed_;
    return false;
  }
  if (linesInWindow_ == 0) windowStartMs_ = now;
  ++linesInWindow_;
  suppressed = suppressed_;
  ageMs = now - firstSuppressedMs_;
  suppressed_ = 0;
  return true;
}

void logRemote(LogSite& site, int priority, const char* format, ...) {
  unsigned suppressed = 0;
  uint32_t ageMs = 0;
  if (!site.admit(suppressed, ageMs)) return;

  char line[kMaxRemoteLogLine];
  va_list args;
  va_start(args, format);
  vsnprintf(line, sizeof line, format, args);
  va_end(args);
  // Under a steady flood the first suppressed line is just under a window old.
  char suffix[64] = "";
  const uint64_t seconds = (uint64_t{ageMs} + 500) / 1000;
  if (suppressed > 0 && seconds <= 1) {
    snprintf(suffix, sizeof suffix, " (%u more in the last second)", suppressed);
  } else if (suppressed > 0) {
    snprintf(suffix, sizeof suffix, " (%u more in the last %u seconds)", suppressed, static_cast<unsigned>(seconds));
  }
  syslog(priority, "%s%s", line, suffix);
}

std::string escapeForLog(const char* data, size_t length, size_t maxBytes) {
  const size_t used = length < maxBytes ? length : maxBytes;
  std::string out;
  out.reserve(used + 3);
  for (size_t i = 0; i < used; ++i) appendEscaped(out, static_cast<unsigned char>(data[i]));
  if (used < length) out += "...";
  return out;
}

std::string escapeForLog(const std::string& text, size_t maxBytes) {
  return escapeForLog(text.data(), text.size(), maxBytes);
}

void setLogClock(uint32_t (*clock)()) { gClock.store(clock, std::memory_order_release); }

void resetLogLimits() { gGeneration.fetch_add(1, std::memory_order_relaxed); }
