// The server's TCP socket calls: the listening socket, taking a connection
// from it, the options and the local address of an accepted connection, and
// which connections' peers have hung up. No event loop and no logging: the
// server registers the sockets and says what went wrong.
//
// Thread: any (no state of their own); the server calls them on the
// event-loop thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/unique_fd.h"

// A bound, listening, non-blocking socket on `port` of every local IPv4
// address. Throws std::runtime_error ("socket(): ...", "bind(): ...", ...);
// nothing stays open after a failure.
UniqueFd openTcpListener(uint16_t port);

// The local port of `socket`; 0 when it is closed or has none.
uint16_t localPort(const UniqueFd& socket);

enum class AcceptStatus {
  Accepted,
  NoneWaiting,     // nothing to take now
  Lost,            // that one was gone before it was taken; the next may be there
  OutOfResources,  // no descriptor or memory for it (EMFILE, ENFILE, ENOBUFS, ENOMEM)
  Failed,          // any other error
};

struct AcceptedTcp {
  AcceptStatus status = AcceptStatus::NoneWaiting;
  int error = 0;  // errno of OutOfResources and Failed
  UniqueFd socket;  // non-blocking, close-on-exec; owned by the caller
  std::string clientAddress;  // dotted quad
  uint16_t clientPort = 0;
};

// Takes one pending connection of `listener`.
AcceptedTcp acceptTcp(int listener);

// The local address of the connection `fd` as a dotted quad ("0.0.0.0" when
// it cannot be read).
std::string localAddress(int fd);

// Sets the options of an accepted connection (best effort): TCP fails a peer
// that leaves data unacknowledged for kTcpUserTimeoutMs, and sends short
// segments at once.
void setConnectionOptions(int fd);

// Those of `fds` whose peer has hung up (or whose connection failed), though
// nobody has read that yet. Does not wait.
std::vector<int> hungUp(const std::vector<int>& fds);
