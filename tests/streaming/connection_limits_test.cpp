// The server's connection limits on real sockets, with the limits shortened:
// idle connections from other loopback addresses beyond the caps, fair
// eviction from a full table, and the deadline and request limit of
// connections that never authenticate.
#include <gtest/gtest.h>

#include <chrono>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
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
  // fifth and sixth of an address take the places of its quietest (its
  // oldest), and once the table is full every newcomer takes the place of the
  // quietest connection of an address that holds the most.
  constexpr int kAddresses = 7;
  constexpr int kPerAddress = 6;
  const std::vector<std::vector<int>> flood = idleFlood(live.port(), kAddresses, kPerAddress);

  const Clock::time_point start = Clock::now();
  Viewer real(live.port());
  EXPECT_EQ(real.request("OPTIONS", "", "", false).status, 200);
  EXPECT_EQ(real.request("DESCRIBE").status, 200);
  EXPECT_LT(msSince(start), 1000);

  int open = 0;
  for (int a = 0; a < kAddresses; ++a) {
    SCOPED_TRACE(loopbackAddress(2 + a));
    int openHere = 0;
    bool newerClosed = false;
    for (int i = kPerAddress - 1; i >= 0; --i) {
      const bool closed = flood[a][i] < 0 || closedWithin(flood[a][i], 0);
      // What an address keeps is its newest connections.
      EXPECT_FALSE(!closed && newerClosed) << "#" << i;
      newerClosed = newerClosed || closed;
      openHere += closed ? 0 : 1;
    }
    EXPECT_LE(openHere, kPerAddressCap);
    open += openHere;
  }
  EXPECT_FALSE(closedWithin(flood[kAddresses - 1][kPerAddress - 1], 0));  // the last one admitted
  EXPECT_EQ(open, kTotal - 1);
  closeAll(flood);
}

// One connection from each of many addresses fills the table; a newcomer
// from an address that sorts before all of theirs completes its 401 round
// trip and logs in while further newcomers keep arriving.
TEST(ConnectionLimits, ANewcomerToAFullTableFinishesItsLogin) {
  ConnectionLimits limits;
  limits.maxConnections = 8;
  LiveServer live(StreamSettings{}, limits);
  const std::vector<std::vector<int>> flood = idleFlood(live.port(), 8, 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // older and quieter than the newcomer
  Viewer newcomer(live.port(), 1, "127.0.0.10");
  const Viewer::Answer challenge = newcomer.request("DESCRIBE", "", "", false);
  EXPECT_EQ(challenge.status, 401);
  std::vector<int> later;
  for (int host = 11; host < 14; ++host) later.push_back(connectFrom(("127.0.0." + std::to_string(host)).c_str(), live.port()));
  EXPECT_EQ(newcomer.request("DESCRIBE").status, 200);
  EXPECT_EQ(newcomer.request("OPTIONS", "", "", false).status, 200);
  for (int fd : later) EXPECT_FALSE(closedWithin(fd, 0));
  for (int fd : later) close(fd);
  closeAll(flood);
}

// An NVR that restarts its streams at once: its connections hang up and new
// ones come in the same moment; none of the new ones is refused for the
// connections that are leaving.
TEST(ConnectionLimits, ConnectionsThatHungUpDoNotCountAgainstTheirAddress) {
  ConnectionLimits limits;
  limits.maxUnauthenticatedPerAddress = 4;
  limits.maxConnections = 4;
  LiveServer live(StreamSettings{}, limits);
  std::vector<std::vector<int>> held = idleFlood(live.port(), 1, 4);
  for (int fd : held[0]) EXPECT_FALSE(closedWithin(fd, 0));
  closeAll(held);
  std::vector<std::unique_ptr<Viewer>> again;
  for (int i = 0; i < 4; ++i) again.push_back(std::make_unique<Viewer>(live.port(), 1, "127.0.0.2"));
  for (auto& viewer : again) EXPECT_EQ(viewer->request("OPTIONS", "", "", false).status, 200);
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

// Whatever an unauthenticated connection sends, it ends a fixed time after
// it was accepted; an authenticated one that idles stays.
TEST(ConnectionLimits, ConnectionsThatDoNotAuthenticateInTimeAreClosed) {
  ConnectionLimits limits;
  limits.unauthenticatedTimeoutMs = 1000;
  LiveServer live(StreamSettings{}, limits);
  struct Row {
    const char* name;
    const char* sends;  // right after connecting
    bool repeats;       // and again every 300 ms
    bool authenticates;
  };
  const Row rows[] = {
      {"silent", "", false, false},
      {"half a request line", "DESCRIBE rtsp://127.0.0.1/chan", false, false},
      {"answered but not authenticated", "OPTIONS * RTSP/1.0\r\nCSeq: 1\r\n\r\n", false, false},
      {"OPTIONS again and again", "OPTIONS * RTSP/1.0\r\nCSeq: 1\r\n\r\n", true, false},
      {"wrong credentials again and again", "", true, false},
      {"authenticated", "", false, true},
  };
  std::vector<std::unique_ptr<Viewer>> viewers;
  const auto sendRow = [&](size_t i) {
    const Row& row = rows[i];
    Viewer& viewer = *viewers[i];
    if (row.authenticates) {
      EXPECT_EQ(viewer.request("DESCRIBE").status, 200);
    } else if (*row.sends != '\0') {
      viewer.send(row.sends);
    } else if (row.repeats) {
      EXPECT_EQ(viewer.request("DESCRIBE").status, 401);
    }
  };
  const Clock::time_point start = Clock::now();
  for (size_t i = 0; i < std::size(rows); ++i) {
    viewers.push_back(std::make_unique<Viewer>(live.port()));
    if (rows[i].repeats && *rows[i].sends == '\0') viewers.back()->setPassword("wrong");
    sendRow(i);
  }
  EXPECT_FALSE(closedWithin(viewers[0]->fd(), 700));
  // The sweep runs once a second: closed between 1 and about 2 s, also those
  // that keep talking.
  std::vector<bool> closed(std::size(rows), false);
  while (msSince(start) < 3500) {
    for (size_t i = 0; i < std::size(rows); ++i) {
      if (closed[i]) continue;
      closed[i] = closedWithin(viewers[i]->fd(), 0);
      if (!closed[i] && rows[i].repeats) viewers[i]->send("OPTIONS * RTSP/1.0\r\nCSeq: 2\r\n\r\n");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  for (size_t i = 0; i < std::size(rows); ++i) EXPECT_EQ(closed[i], !rows[i].authenticates) << rows[i].name;
  EXPECT_EQ(viewers.back()->request("OPTIONS", "", "", false).status, 200);
}

// A connection that has not logged in may send only so many requests.
TEST(ConnectionLimits, ConnectionsThatKeepAskingWithoutLoggingInAreClosed) {
  LiveServer live;
  Viewer asking(live.port());
  int answered = 0;
  while (answered < 100 && asking.request("OPTIONS", "", "", false).status == 200) ++answered;
  EXPECT_EQ(answered, 20);
  EXPECT_TRUE(closedWithin(asking.fd(), 1000));
  Viewer loggedIn(live.port());
  ASSERT_EQ(loggedIn.request("DESCRIBE").status, 200);
  for (int i = 0; i < 30; ++i) ASSERT_EQ(loggedIn.request("OPTIONS", "", "", false).status, 200) << i;
}

}  // namespace
