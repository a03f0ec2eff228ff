#include "rtp/udp_ports.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/loopback.h"

namespace {

// Binds a UDP socket to `port` the way another process would hold it.
int holdPort(uint16_t port) { return boundUdp(port, INADDR_ANY); }

std::vector<uint16_t> ports(const std::vector<std::shared_ptr<bindedSocket>>& sockets) {
  std::vector<uint16_t> out;
  for (const auto& s : sockets) {
    EXPECT_EQ(localPort(s->fd.get()), s->port);  // really bound where it says
    out.push_back(s->port);
  }
  return out;
}

TEST(AllocatePorts, ProcessCounterStartsAt10505) {
  EXPECT_EQ(ports(allocatePorts(2)), (std::vector<uint16_t>{10505, 10506}));
  EXPECT_EQ(ports(allocatePorts(2)), (std::vector<uint16_t>{10507, 10508}));
}

TEST(AllocatePorts, CounterRange) {
  struct Row {
    const char* name;
    uint16_t counter;
    std::vector<uint16_t> expected;
    uint16_t counterAfter;
  };
  const std::vector<Row> rows = {
      {"below the range starts over", 1000, {10505, 10506}, 10507},
      {"past 60000 starts over", 60001, {10505, 10506}, 10507},
      {"a run starting at 60000 may pass it", 60000, {60000, 60001}, 60002},
      {"inside the range", 20000, {20000, 20001, 20002}, 20003},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    uint16_t counter = row.counter;
    EXPECT_EQ(ports(allocatePorts(row.expected.size(), counter)), row.expected);
    EXPECT_EQ(counter, row.counterAfter);
  }
}

TEST(AllocatePorts, BindFailureInTheMiddleReleasesTheRunAndRetries) {
  const int held = holdPort(30001);
  ASSERT_GE(held, 0);
  uint16_t counter = 30000;
  const auto sockets = allocatePorts(2, counter);
  EXPECT_EQ(ports(sockets), (std::vector<uint16_t>{30002, 30003}));
  // The socket bound on 30000 before the failure was closed again.
  const int again = holdPort(30000);
  EXPECT_GE(again, 0);
  close(again);
  close(held);
}

TEST(AllocatePorts, LastReferenceClosesTheSocket) {
  uint16_t counter = 24000;
  auto sockets = allocatePorts(1, counter);
  std::shared_ptr<bindedSocket> copy = sockets[0];
  sockets.clear();
  EXPECT_LT(holdPort(24000), 0);  // still held by the copy
  copy.reset();
  const int fd = holdPort(24000);
  EXPECT_GE(fd, 0);
  close(fd);
}

TEST(AllocatePorts, TooManyFailedBindsThrow) {
  // Hold every port of the next 102 tries: 101 failures end the allocation.
  // The run lies below the kernel's ephemeral ports (32768 and up), where a
  // client of a test running beside this one could hold one; another run is
  // taken if a port of it is busy all the same.
  constexpr uint16_t kTries = 102;
  std::vector<int> held;
  uint16_t base = 0;
  for (uint16_t candidate = 25000; candidate < 32000 && base == 0; candidate += 1000) {
    for (int fd : held) close(fd);
    held.clear();
    for (uint16_t port = candidate; port < candidate + kTries; ++port) {
      const int fd = holdPort(port);
      if (fd < 0) break;
      held.push_back(fd);
    }
    if (held.size() == kTries) base = candidate;
  }
  ASSERT_NE(base, 0) << "no free run of " << kTries << " ports";
  uint16_t counter = base;
  try {
    allocatePorts(1, counter);
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Too many failed attempts, couldn't create socket!");
  }
  for (int fd : held) close(fd);
}

}  // namespace
