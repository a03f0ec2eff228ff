/*
 * Binds runs of nonblocking UDP sockets to consecutive local ports on every interface. The counter
 * advances once per attempted port and is left past the last one tried, so the next call continues
 * above it. A failed bind discards the run and restarts at the next port.
 */
#include "rtp/udp_ports.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <syslog.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "rtp/rtp_constants.h"
#include "core/log_limit.h"

namespace {
uint16_t processPortCounter = kFirstUdpPort;  // event-loop thread only
}  // namespace

std::vector<std::shared_ptr<bindedSocket>> allocatePorts(size_t count, uint16_t& counter) {
  if (counter < kFirstUdpPort || counter > kLastUdpPort) counter = kFirstUdpPort;
  std::vector<std::shared_ptr<bindedSocket>> sockets;
  sockets.reserve(count);
  int failures = 0;
  while (sockets.size() < count) {
    const uint16_t port = counter++;
    UniqueFd fd(socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd.valid()) {
      static LogSite noSocket;
      logRemote(noSocket, LOG_ERR, "socket creation failed: %s", std::strerror(errno));
      throw std::runtime_error("Socket creation filed!");
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(port);
    if (bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      sockets.push_back(std::make_shared<bindedSocket>(std::move(fd), port));
      continue;
    }
    // A SETUP may run into up to a hundred taken ports: one line a second.
    static LogSite bindFailures;
    logRemote(bindFailures, LOG_ERR, "bind failed!: %s", std::strerror(errno));
    fd.reset();
    // RTP and RTCP must sit on consecutive ports: start the run over.
    sockets.clear();
    // Every failed bind counts, not every failed run, and a successful bind does not reset the
    // count.
    if (++failures > kMaxBindFailures) throw std::runtime_error("Too many failed attempts, couldn't create socket!");
  }
  return sockets;
}

std::vector<std::shared_ptr<bindedSocket>> allocatePorts(size_t count) {
  return allocatePorts(count, processPortCounter);
}
