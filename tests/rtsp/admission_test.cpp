// The connection table's policy on its own, times passed in: which
// connection gives way to a newcomer, and when the idle sweep closes one.
#include "rtsp/admission.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// A fixed clock reading in milliseconds; rows get their timestamps by subtracting their quiet time
// and age from it.
constexpr uint32_t kNow = 100000;

// A connection of the table; `quietMs` since its last request, accepted
// `ageMs` ago.
struct Row {
  int fd;
  const char* address;
  bool authenticated;
  uint32_t quietMs;
  uint32_t ageMs = 20000;
  // Rows marked here are the ones the probe passed to makeRoomFor reports as gone.
  bool hungUp = false;
};

// One scenario: the per-address cap on unauthenticated connections, the total cap, the table, the
// newcomer's address, and the expected verdict and descriptors to close.
struct RoomCase {
  const char* name;
  size_t perAddress;
  size_t total;
  std::vector<Row> table;  // in the order of admission
  const char* newcomer;
  bool admitted;
  // Descriptors expected in Room::close, compared in order.
  std::vector<int> closed;
  // Only the wrap case overrides it, with 0x100.
  uint32_t nowMs = kNow;
};

// Each case builds a table of connections, asks makeRoomFor whether a newcomer from the given
// address may join, and checks the verdict and the exact list of descriptors to close.
TEST(Admission, WhoGivesWayToANewcomer) {
  const std::vector<RoomCase> cases = {
      {"room for it: nothing closes", 2, 4, {{3, "10.0.0.1", false, 100}}, "10.0.0.1", true, {}},
      {"its address at the cap: its quietest gives way, not the oldest", 2, 8,
       {{3, "10.0.0.1", false, 100}, {4, "10.0.0.1", false, 3000}, {5, "10.0.0.2", false, 9000}},
       "10.0.0.1", true, {4}},
      {"a tie goes to the one admitted first, whatever its descriptor", 2, 8,
       {{9, "10.0.0.1", false, 3000}, {4, "10.0.0.1", false, 3000}, {5, "10.0.0.2", false, 0}},
       "10.0.0.1", true, {9}},
      {"the one admitted last never gives way: refused", 1, 8, {{3, "10.0.0.1", false, 9000}}, "10.0.0.1", false, {}},
      {"authenticated connections count against the total only", 1, 8,
       {{3, "10.0.0.1", true, 9000}, {4, "10.0.0.1", true, 9000}}, "10.0.0.1", true, {}},
      {"one that hung up counts as gone", 2, 8,
       {{3, "10.0.0.1", false, 0}, {4, "10.0.0.1", false, 0, 20000, true}, {5, "10.0.0.2", false, 0}},
       "10.0.0.1", true, {4}},
      {"full: the quietest of the address that holds the most gives way", 8, 4,
       {{3, "10.0.0.1", false, 9000},
        {4, "10.0.0.2", false, 1000},
        {5, "10.0.0.2", false, 2000},
        {6, "10.0.0.3", true, 9000}},
       "10.0.0.4", true, {5}},
      {"full, and one hung up: nobody else gives way", 8, 3,
       {{3, "10.0.0.1", false, 9000, 20000, true}, {4, "10.0.0.2", false, 9000}, {5, "10.0.0.3", true, 9000}},
       "10.0.0.4", true, {3}},
      {"full of authenticated connections: refused", 8, 2,
       {{3, "10.0.0.1", true, 9000}, {4, "10.0.0.2", true, 9000}}, "10.0.0.3", false, {}},
      // 0xFFFFFF00 is 512 ms before 0x100, 0x50 is 176 ms before.
      {"quiet time across the clock's wrap", 2, 8,
       {{3, "10.0.0.1", false, 0x200}, {4, "10.0.0.1", false, 0xB0}, {5, "10.0.0.2", false, 0}},
       "10.0.0.1", true, {3}, 0x100},
  };
  for (const RoomCase& c : cases) {
    SCOPED_TRACE(c.name);
    AdmissionLimits limits;
    limits.maxUnauthenticatedPerAddress = c.perAddress;
    limits.maxConnections = c.total;
    Admission admission(limits);
    std::vector<ConnectionState> table;
    std::vector<int> hungUp;
    for (const Row& row : c.table) {
      // Timestamps are computed in uint32_t, so with nowMs 0x100 a quiet time of 0x200 gives
      // 0xFFFFFF00. admit is called in table order, and its result is stored with the row, which
      // the tie case relies on.
      table.push_back(ConnectionState{row.fd, row.address, row.authenticated, false, c.nowMs - row.ageMs,
                                      c.nowMs - row.quietMs, admission.admit(row.fd)});
      if (row.hungUp) hungUp.push_back(row.fd);
    }
    // The server's table is in descriptor order.
    std::sort(table.begin(), table.end(),
              [](const ConnectionState& a, const ConnectionState& b) { return a.fd < b.fd; });
    // The callback is handed candidate descriptors and returns those already hung up; makeRoomFor
    // closes those before anyone else.
    const Admission::Room room = admission.makeRoomFor(
        c.newcomer, table,
        [&](const std::vector<int>& fds) {
          std::vector<int> gone;
          for (int fd : fds)
            if (std::find(hungUp.begin(), hungUp.end(), fd) != hungUp.end()) gone.push_back(fd);
          return gone;
        },
        c.nowMs);
    EXPECT_EQ(room.admit, c.admitted);
    EXPECT_EQ(room.close, c.closed);
  }
}

// expired returns the descriptors of connections past their time-out; each case holds a single
// connection on fd 7.
TEST(Admission, TheIdleSweep) {
  struct Case {
    const char* name;
    bool authenticated;
    bool interleaved;
    uint32_t acceptedMs;
    uint32_t lastActivityMs;
    bool closed;
    uint32_t nowMs = kNow;
  };
  // Time-outs: 10 s to authenticate, 60 s of quiet for a session.
  const Case cases[] = {
      {"unauthenticated, just inside the time", false, false, kNow - 9999, kNow, false},
      {"unauthenticated at the time, though it just asked", false, false, kNow - 10000, kNow, true},
      {"session quiet just inside the time", true, false, 0, kNow - 59999, false},
      {"session quiet for the time", true, false, 0, kNow - 60000, true},
      {"interleaved session, however quiet", true, true, 0, kNow - 3000000, false},
      // 0x3000 (12288) ms after the accept.
      {"unauthenticated across the clock's wrap", false, false, 0xFFFFF000u, 0xFFFFF000u, true, 0x2000},
  };
  // A default-constructed Admission, whose time-outs are the 10 s and 60 s stated above.
  const Admission admission;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<ConnectionState> table = {
        {7, "10.0.0.1", c.authenticated, c.interleaved, c.acceptedMs, c.lastActivityMs, 1}};
    // One millisecond short of either time-out keeps the connection; reaching it exactly closes
    // it.
    EXPECT_EQ(admission.expired(table, c.nowMs), c.closed ? std::vector<int>{7} : std::vector<int>());
  }
}

}  // namespace
