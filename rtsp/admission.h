// The policy of the server's connection table: how many connections it
// holds, which connection gives way to a newcomer, and which ones the idle
// sweep closes. The server owns the sockets and the sessions; it describes
// its table in each call, and closes the connections the answer names.
// Each refusal, eviction and time-out is logged here, where its reason is.
//
// Times are milliseconds on the 32-bit DateTimeHelper clock (wrapping),
// passed in by the caller. Thread: the event-loop thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "rtsp/rtsp_constants.h"

// What one server allows its clients (see rtsp_constants.h for the reasons).
struct AdmissionLimits {
  size_t maxConnections = kMaxRtspConnections;
  size_t maxUnauthenticatedPerAddress = kMaxUnauthenticatedPerAddress;
  uint32_t unauthenticatedTimeoutMs = kUnauthenticatedTimeoutMs;
  uint32_t sessionTimeoutMs = kSessionTimeoutMs;
};

// One connection of the table, as the policy sees it.
struct ConnectionState {
  int fd = -1;
  std::string_view address;  // the client's; borrowed for the call
  bool authenticated = false;
  bool streamsInterleaved = false;  // media goes over it: TCP itself watches the client
  uint32_t acceptedMs = 0;
  uint32_t lastActivityMs = 0;  // a complete request or an RTCP report
  uint64_t admitted = 0;        // what admit() returned for it
};

class Admission {
 public:
  explicit Admission(const AdmissionLimits& limits = AdmissionLimits{}) : limits_(limits) {}

  void setLimits(const AdmissionLimits& limits) { limits_ = limits; }

  // Those of `fds` whose peer has hung up, though nobody has read that yet.
  using HungUpProbe = std::function<std::vector<int>(const std::vector<int>& fds)>;

  struct Room {
    bool admit = false;
    // Connections to close, whether the newcomer is served or not: those
    // found hung up, and those that gave way.
    std::vector<int> close;
  };
  // Whether a newcomer from `address` may be served beside the connections of
  // `table`. Unauthenticated connections are what an idle or hostile peer can
  // hold: those are capped per address, and give way to newcomers when the
  // table is full; authenticated ones are bounded by the total only. A
  // connection that gives way is the quietest unauthenticated one of the
  // newcomer's address, or, when the table is full, of the addresses that
  // hold the most; never the one admitted last. `hungUp` is asked only when
  // a cap is reached.
  Room makeRoomFor(const std::string& address, const std::vector<ConnectionState>& table, const HungUpProbe& hungUp,
                   uint32_t nowMs) const;

  // A connection joined the table; returns its order of admission. (A
  // descriptor that closes is in the table again only once admitted anew, so
  // the one admitted last needs no forgetting.)
  uint64_t admit(int fd);

  // The connections of `table` that the idle sweep closes at `nowMs`: those
  // not authenticated within the time-out from their accept, and the
  // authenticated ones without media over the connection that have been quiet
  // for the session time-out.
  std::vector<int> expired(const std::vector<ConnectionState>& table, uint32_t nowMs) const;

 private:
  static constexpr size_t kNone = static_cast<size_t>(-1);
  // Of the rows `candidates` of `table`, the one quiet the longest (the one
  // admitted first on a tie), never the one admitted last; kNone when there is none.
  size_t quietest(const std::vector<ConnectionState>& table, const std::vector<size_t>& candidates,
                  uint32_t nowMs) const;

  AdmissionLimits limits_;
  uint64_t admissions_ = 0;
  int lastAdmitted_ = -1;  // never the one that gives way
};
