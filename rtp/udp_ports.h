// Server-side UDP ports for RTP over UDP: runs of sockets bound to
// consecutive local ports, handed out as shared handles.
// Thread: the event-loop thread (the port counter has no lock of its own).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "common/unique_fd.h"

// A bound UDP socket; closed by whoever drops the last reference. A running
// transport holds a reference of its own, so a later SETUP that replaces the
// session's sockets never closes one that is still sent from.
struct bindedSocket {
  bindedSocket(UniqueFd socket, uint16_t localPort) : fd(std::move(socket)), port(localPort) {}
  // Takes ownership of `socketFd` (-1: none).
  bindedSocket(int socketFd, uint16_t localPort) : bindedSocket(UniqueFd(socketFd), localPort) {}

  UniqueFd fd;
  uint16_t port;  // host byte order
};

// `count` sockets bound to consecutive local ports, taken upwards from
// `counter` (reset to the first port when outside the range; the range check
// runs once per call, so a run may pass its end). A bind failure releases the
// run gathered so far and starts a new one on the next port. Throws
// std::runtime_error when a socket cannot be created ("Socket creation filed!")
// or after too many failed binds; nothing allocated by the call survives.
std::vector<std::shared_ptr<bindedSocket>> allocatePorts(size_t count, uint16_t& counter);
// The same on the process-wide counter, which starts at 10505.
std::vector<std::shared_ptr<bindedSocket>> allocatePorts(size_t count);
