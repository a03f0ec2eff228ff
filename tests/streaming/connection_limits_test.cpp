// The server's connection limits on real sockets, with the limits shortened:
// idle connections from other loopback addresses beyond the caps, and the
// time-out of connections that never authenticate.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "tests/streaming/live_server.h"
#include "tests/streaming/viewer.h"

namespace {

using Clock = std::chrono::steady_clock;

long msSince(Clock::time_point start) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

std::string loopbackAddress(int host) { return "127.0.0." + std::to_string(host); }

TEST(ConnectionLimits, IdleConnectionsBeyondTheCapsLeaveRoomForARealClient) {
  constexpr int kTotal = 24;
  constexpr int kPerAddressCap = 4;
  ConnectionLimits limits;
  limits.maxConnections = kTotal;
  limits.maxUnauthenticatedPerAddress = kPerAddressCap;
  limits.unauthenticatedTimeoutMs = 60000;  // nothing ends by time here
  LiveServer live(StreamSettings{}, limits);
  // Six connections from each of seven addresses, one after the other: the
  // fifth and sixth of an address are refused. The first six addresses fill
  // the table; each connection that comes after (the seventh address's, then
  // the real client's) takes the place of the oldest connection of an
  // address that holds most, the lowest address first.
  constexpr int kAddresses = 7;
  constexpr int kPerAddress = 6;
  const std::vector<std::vector<int>> flood = idleFlood(live.port(), kAddresses, kPerAddress);
  for (int a = 0; a < kAddresses; ++a) {
    SCOPED_TRACE(loopbackAddress(2 + a));
    for (int i = kPerAddressCap; i < kPerAddress; ++i)
      EXPECT_TRUE(flood[a][i] >= 0 && closedWithin(flood[a][i], 1000));  // at once: the time-out is a minute
  }

  const Clock::time_point start = Clock::now();
  Viewer real(live.port());
  EXPECT_EQ(real.request("OPTIONS", "", "", false).status, 200);
  EXPECT_EQ(real.request("DESCRIBE").status, 200);
  EXPECT_LT(msSince(start), 1000);

  // Every flood connection was taken before the real one: the table is full,
  // and the places given up were the first of the first five addresses.
  int open = 0;
  for (int a = 0; a < kAddresses; ++a)
    for (int i = 0; i < kPerAddressCap; ++i) {
      const bool closed = closedWithin(flood[a][i], 0);
      open += closed ? 0 : 1;
      EXPECT_EQ(closed, i == 0 && a < 5) << loopbackAddress(2 + a) << " #" << i;
    }
  EXPECT_EQ(open, kTotal - 1);
  closeAll(flood);
}

TEST(ConnectionLimits, AFullTableOfAuthenticatedClientsRefusesNewcomers) {
  ConnectionLimits limits;
  limits.maxConnections = 3;
  LiveServer live(StreamSettings{}, limits);
  std::vector<std::unique_ptr<Viewer>> viewers;
  for (size_t i = 0; i < limits.maxConnections; ++i) {
    viewers.push_back(std::make_unique<Viewer>(live.port()));
    ASSERT_EQ(viewers.back()->request("DESCRIBE").status, 200);
  }
  const int newcomer = connectFrom("127.0.0.2", live.port());
  ASSERT_GE(newcomer, 0);
  EXPECT_TRUE(closedWithin(newcomer, 1000));
  close(newcomer);
  for (const auto& viewer : viewers) EXPECT_EQ(viewer->request("OPTIONS", "", "", false).status, 200);
}

TEST(ConnectionLimits, ConnectionsThatDoNotAuthenticateInTimeAreClosed) {
  ConnectionLimits limits;
  limits.unauthenticatedTimeoutMs = 1000;
  LiveServer live(StreamSettings{}, limits);
  struct Row {
    const char* name;
    const char* sends;  // once, right after connecting
    bool authenticates;
  };
  const Row rows[] = {
      {"silent", "", false},
      {"half a request line", "DESCRIBE rtsp://127.0.0.1/chan", false},
      {"answered but not authenticated", "OPTIONS * RTSP/1.0\r\nCSeq: 1\r\n\r\n", false},
      {"authenticated", "", true},
  };
  const Clock::time_point start = Clock::now();
  std::vector<std::unique_ptr<Viewer>> viewers;
  for (const Row& row : rows) {
    viewers.push_back(std::make_unique<Viewer>(live.port()));
    if (row.authenticates) {
      EXPECT_EQ(viewers.back()->request("DESCRIBE").status, 200);
    } else if (*row.sends != '\0') {
      viewers.back()->send(row.sends);
    }
  }
  EXPECT_FALSE(closedWithin(viewers[0]->fd(), 700));
  for (size_t i = 0; i < viewers.size(); ++i) {
    SCOPED_TRACE(rows[i].name);
    // The sweep runs once a second: closed between 1 and about 2 s.
    EXPECT_EQ(closedWithin(viewers[i]->fd(), 3500 - static_cast<int>(msSince(start))), !rows[i].authenticates);
  }
  EXPECT_EQ(viewers.back()->request("OPTIONS", "", "", false).status, 200);
}

}  // namespace
