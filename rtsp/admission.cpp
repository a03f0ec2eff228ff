/*
 * Decides, from a snapshot of the server's connection table passed in on each call, which newcomer
 * is served, which unauthenticated connections give way, and which ones the idle sweep closes.
 * makeRoomFor applies the per-address cap and then the total, asks the hung-up probe before any
 * eviction, and picks the one to evict through quietest. admit keeps the only state that carries
 * over between calls, besides the limits: the admission counter and the descriptor that quietest
 * skips.
 */
#include "rtsp/admission.h"

#include <syslog.h>

#include <algorithm>
#include <map>

#include "core/date_time_helper.h"
#include "core/log_limit.h"

Admission::Room Admission::makeRoomFor(const std::string& address, const std::vector<ConnectionState>& table,
                                       const HungUpProbe& hungUp, uint32_t nowMs) const {
  Room room;
  // gone marks rows already listed for closing. open counts the rows still kept; the newcomer is
  // not among them, so open < maxConnections means there is room for one more.
  std::vector<bool> gone(table.size(), false);
  size_t open = table.size();
  const auto close = [&](size_t row) {
    gone[row] = true;
    --open;
    room.close.push_back(table[row].fd);
  };
  // Peers that hung up in this same pass are not read yet: they count as gone.
  const auto withoutHungUp = [&](const std::vector<size_t>& rows) {
    std::vector<int> fds;
    fds.reserve(rows.size());
    for (size_t row : rows) fds.push_back(table[row].fd);
    // The probe's answer is sorted so that each row needs only a binary search. For example, rows
    // with fds 7, 9 and 12 and an answer of {12, 7} close rows 7 and 12 and return row 9.
    std::vector<int> hung = hungUp(fds);
    std::sort(hung.begin(), hung.end());
    std::vector<size_t> alive;
    for (size_t row : rows) {
      if (std::binary_search(hung.begin(), hung.end(), table[row].fd)) close(row);
      else alive.push_back(row);
    }
    return alive;
  };

  std::vector<size_t> waitingHere;
  for (size_t row = 0; row < table.size(); ++row)
    if (!table[row].authenticated && table[row].address == address) waitingHere.push_back(row);
  // For example, with a cap of 3 and three waiting from this address, one of which has hung up,
  // two remain and nobody is evicted.
  if (waitingHere.size() >= limits_.maxUnauthenticatedPerAddress) waitingHere = withoutHungUp(waitingHere);
  static LogSite perAddress;
  if (waitingHere.size() >= limits_.maxUnauthenticatedPerAddress) {
    // A client that restarts all its streams at once must not be refused
    // for the connections it is leaving.
    const size_t victim = quietest(table, waitingHere, nowMs);
    // kNone comes back when no candidate is left once the last-admitted one is skipped. The
    // hung-up connections found so far still go back in room.close.
    if (victim == kNone) {
      logRemote(perAddress, LOG_WARNING, "[W] too many unauthenticated connections from %s, refusing", address.c_str());
      return room;
    }
    logRemote(perAddress, LOG_WARNING, "[W] too many unauthenticated connections from %s, closing the quietest",
              address.c_str());
    close(victim);
  }
  room.admit = true;
  if (open < limits_.maxConnections) return room;

  // Full: the unauthenticated connection quiet the longest among those of
  // the addresses that hold the most of them gives way.
  std::vector<size_t> waiting;
  for (size_t row = 0; row < table.size(); ++row)
    if (!gone[row] && !table[row].authenticated) waiting.push_back(row);
  // Only rows not already closed above are probed, so no fd is listed twice.
  waiting = withoutHungUp(waiting);
  if (open < limits_.maxConnections) return room;
  std::map<std::string_view, size_t> perAddressCount;
  size_t most = 0;
  // For example, A holds three waiting connections and B holds one: most is 3, and only A's rows
  // become candidates.
  for (size_t row : waiting) most = std::max(most, ++perAddressCount[table[row].address]);
  std::vector<size_t> candidates;
  for (size_t row : waiting)
    if (perAddressCount[table[row].address] == most) candidates.push_back(row);
  const size_t victim = quietest(table, candidates, nowMs);
  static LogSite full;
  if (victim == kNone) {
    logRemote(full, LOG_WARNING, "[W] connection limit reached, refusing %s", address.c_str());
    // admit was set above, so it is cleared here. The closes gathered so far are still returned.
    room.admit = false;
    return room;
  }
  const std::string_view victimAddress = table[victim].address;
  logRemote(full, LOG_WARNING, "[W] connection limit reached, closing an unauthenticated connection of %.*s",
            static_cast<int>(victimAddress.size()), victimAddress.data());
  close(victim);
  return room;
}

size_t Admission::quietest(const std::vector<ConnectionState>& table, const std::vector<size_t>& candidates,
                           uint32_t nowMs) const {
  size_t victim = kNone;
  uint32_t victimQuiet = 0;
  for (size_t row : candidates) {
    const ConnectionState& connection = table[row];
    // This skip stops a connection admitted by the previous call from being evicted at once by the
    // next newcomer.
    if (connection.fd == lastAdmitted_) continue;
    const uint32_t quiet = DateTimeHelper::DurationBetween(connection.lastActivityMs, nowMs);
    if (victim == kNone || quiet > victimQuiet ||
        (quiet == victimQuiet && connection.admitted < table[victim].admitted)) {
      victim = row;
      victimQuiet = quiet;
    }
  }
  return victim;
}

uint64_t Admission::admit(int fd) {
  lastAdmitted_ = fd;
  // Because of the pre-increment, the first admission returns 1.
  return ++admissions_;
}

std::vector<int> Admission::expired(const std::vector<ConnectionState>& table, uint32_t nowMs) const {
  std::vector<int> idle;
  static LogSite timedOut;
  for (const ConnectionState& connection : table) {
    const int addressLength = static_cast<int>(connection.address.size());
    if (!connection.authenticated) {
      // Counted from the accept: requests do not keep such a connection open.
      if (DateTimeHelper::DurationBetween(connection.acceptedMs, nowMs) < limits_.unauthenticatedTimeoutMs) continue;
      logRemote(timedOut, LOG_INFO, "[I] closing connection of %.*s: not authenticated within %u s", addressLength,
                connection.address.data(), limits_.unauthenticatedTimeoutMs / 1000);
    } else {
      // Over UDP nothing else tells a vanished client from a quiet one.
      if (connection.streamsInterleaved ||
          DateTimeHelper::DurationBetween(connection.lastActivityMs, nowMs) < limits_.sessionTimeoutMs)
        continue;
      logRemote(timedOut, LOG_INFO, "[I] session of %.*s timed out: no request or RTCP for %u s", addressLength,
                connection.address.data(), limits_.sessionTimeoutMs / 1000);
    }
    idle.push_back(connection.fd);
  }
  return idle;
}
