/*
 * Tests the per-site rate limit of logRemote under a clock set by the test, and the byte escaping
 * of escapeForLog. A LogSite writes up to its allowance of lines per 1000 ms window, which is 1 by
 * default or the constructor argument. All sites also draw from one shared budget of
 * kRemoteLogLinesPerSecond lines per window. Suppressed calls are counted, and the next line
 * written for that site ends with "(N more in the last X seconds)". TearDown restores the real
 * clock and resets the limits so tests do not affect each other.
 */
#include "core/log_limit.h"

#include <gtest/gtest.h>
#include <syslog.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/log_capture.h"

namespace {

// Atomic because the concurrent test reads the clock from several threads.
std::atomic<uint32_t> gNow{0};
uint32_t fakeClock() { return gNow.load(); }

// The captured lines without the "Rtsp: " ident.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  // Splits the text at newlines; any text after the last newline is dropped.
  for (size_t end = text.find('\n'); end != std::string::npos; start = end + 1, end = text.find('\n', start)) {
    std::string line = text.substr(start, end - start);
    if (line.compare(0, 6, "Rtsp: ") == 0) line.erase(0, 6);
    lines.push_back(line);
  }
  return lines;
}

// The clock stands still unless the test moves it; it starts half a second
// before the 32-bit millisecond count wraps, so the first window spans the wrap.
class LogRemoteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Adding 999 wraps the count to 0x1F3 (499). The wrap-safe difference is still 999 ms, which
    // keeps the first window; one more millisecond starts the next.
    gNow = 0xFFFFFE0Cu;
    setLogClock(fakeClock);
  }
  void TearDown() override {
    setLogClock(nullptr);
    resetLogLimits();
  }
};

TEST_F(LogRemoteTest, SiteWritesItsLinesPerWindowAndCountsTheRest) {
  LogSite single;
  LogSite pair(2);
  LogCapture log;
  for (int i = 0; i < 10; ++i) logRemote(single, LOG_ERR, "[E] single %d", i);
  for (int i = 0; i < 3; ++i) logRemote(pair, LOG_WARNING, "[W] pair %d", i);
  gNow += 999;
  logRemote(single, LOG_ERR, "[E] single %d", 10);  // still the first window
  gNow += 1;
  logRemote(single, LOG_ERR, "[E] single %d", 11);
  logRemote(single, LOG_ERR, "[E] single %d", 12);
  gNow += 3600 * 1000;  // a quiet hour: the count stays, with its true age
  logRemote(single, LOG_ERR, "[E] single %d", 13);
  logRemote(pair, LOG_WARNING, "[W] pair %d", 3);
  EXPECT_EQ(linesOf(log.text()), (std::vector<std::string>{
                                     "[E] single 0",
                                     "[W] pair 0",
                                     "[W] pair 1",
                                     "[E] single 11 (10 more in the last second)",
                                     "[E] single 13 (1 more in the last 3600 seconds)",
                                     "[W] pair 3 (1 more in the last 3601 seconds)",
                                 }));
}

// In the first window, sites 0 to 4 use up the budget of five and sites 5 to 7 are counted. In the
// next window, the order 5, 6, 7, 0, 1 spends the budget, so 5 to 7 carry their counts and sites 2
// to 4 are counted again.
TEST_F(LogRemoteTest, EverySiteDrawsFromOneBudget) {
  static_assert(kRemoteLogLinesPerSecond == 5, "the rows below write five lines a window");
  LogSite sites[8];
  LogCapture log;
  for (int i = 0; i < 8; ++i) logRemote(sites[i], LOG_INFO, "[I] site %d", i);
  gNow += 1000;
  for (int i : {5, 6, 7, 0, 1, 2, 3, 4}) logRemote(sites[i], LOG_INFO, "[I] site %d", i);
  EXPECT_EQ(linesOf(log.text()), (std::vector<std::string>{
                                     "[I] site 0",
                                     "[I] site 1",
                                     "[I] site 2",
                                     "[I] site 3",
                                     "[I] site 4",
                                     "[I] site 5 (1 more in the last second)",
                                     "[I] site 6 (1 more in the last second)",
                                     "[I] site 7 (1 more in the last second)",
                                     "[I] site 0",
                                     "[I] site 1",
                                 }));
}

TEST_F(LogRemoteTest, LongLineIsCutButKeepsItsCount) {
  LogSite site;
  const std::string longValue(2 * kMaxRemoteLogLine, 'v');
  LogCapture log;
  logRemote(site, LOG_ERR, "[E] value %s", longValue.c_str());
  logRemote(site, LOG_ERR, "[E] value %s", longValue.c_str());
  gNow += 1000;
  logRemote(site, LOG_ERR, "[E] value %s", longValue.c_str());
  const std::vector<std::string> lines = linesOf(log.text());
  ASSERT_EQ(lines.size(), 2u);
  // The cut line is 10 prefix characters plus kMaxRemoteLogLine - 11 v's, which is
  // kMaxRemoteLogLine - 1 characters in all.
  EXPECT_EQ(lines[0], "[E] value " + std::string(kMaxRemoteLogLine - 11, 'v'));
  // The count suffix is added after the cut, so it is never lost.
  EXPECT_EQ(lines[1], lines[0] + " (1 more in the last second)");
}

// Run under ThreadSanitizer too: every call is either written or counted once.
TEST_F(LogRemoteTest, ConcurrentCallersLoseNoCount) {
  constexpr int kThreads = 4;
  constexpr int kCalls = 2000;
  LogSite sites[3];
  unsigned calls[3] = {};
  // Expected calls per site: 4 threads times 2000 calls spread by (t + i) % 3 give 2667, 2667 and
  // 2666.
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kCalls; ++i) ++calls[(t + i) % 3];

  LogCapture log;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&sites, t] {
      for (int i = 0; i < kCalls; ++i) logRemote(sites[(t + i) % 3], LOG_INFO, "[I] site %d", (t + i) % 3);
    });
  }
  for (std::thread& thread : threads) thread.join();
  gNow += 1000;
  for (int s = 0; s < 3; ++s) logRemote(sites[s], LOG_INFO, "[I] site %d", s);

  const std::vector<std::string> lines = linesOf(log.text());
  ASSERT_EQ(lines.size(), 6u);
  for (int s = 0; s < 3; ++s) {
    SCOPED_TRACE(s);
    // All three sites fit in the first window's budget of five, so each appears once among the
    // first three lines, in any order.
    EXPECT_EQ(std::count(lines.begin(), lines.begin() + 3, "[I] site " + std::to_string(s)), 1);
    // Each second-window line reports every other call of its site, which is calls[s] - 1.
    EXPECT_EQ(lines[3 + s],
              "[I] site " + std::to_string(s) + " (" + std::to_string(calls[s] - 1) + " more in the last second)");
  }
}

// Printable ASCII is kept, backslash is doubled, and every other byte becomes \x plus two
// lowercase hex digits. maxBytes counts input bytes, not output bytes, and "..." marks a cut. Both
// overloads must give the same result.
TEST(EscapeForLog, TableOfValues) {
  struct Row {
    const char* name;
    std::string input;
    size_t maxBytes;
    std::string escaped;
  };
  const Row rows[] = {
      {"PrintableKept", "Digest username=\"a b\", uri=\"rtsp://h/~x\"", 256,
       "Digest username=\"a b\", uri=\"rtsp://h/~x\""},
      {"BackslashDoubled", "a\\x0a", 256, "a\\\\x0a"},
      {"ForgedLine", "a\n[I] Users list has been updated (0)", 256, "a\\x0a[I] Users list has been updated (0)"},
      {"CrEscNul", std::string("\r\x1b[31m\0z", 8), 256, "\\x0d\\x1b[31m\\x00z"},
      {"DelAndHighBytes", "\x7f\x80\xc3\xa9\xff", 256, "\\x7f\\x80\\xc3\\xa9\\xff"},
      {"TabAndPercent", "\t%s%n", 256, "\\x09%s%n"},
      {"Empty", "", 256, ""},
      {"ExactlyTheCapIsWhole", "abcd", 4, "abcd"},
      {"CutAtTheCap", "abcde", 4, "abcd..."},
      {"CapCountsInputBytes", "\n\n\n", 2, "\\x0a\\x0a..."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(escapeForLog(row.input, row.maxBytes), row.escaped);
    EXPECT_EQ(escapeForLog(row.input.data(), row.input.size(), row.maxBytes), row.escaped);
  }
  // The default cap: 256 bytes of input.
  EXPECT_EQ(escapeForLog(std::string(300, 'a')), std::string(256, 'a') + "...");
  EXPECT_EQ(escapeForLog(std::string(256, 'a')), std::string(256, 'a'));
}

}  // namespace
