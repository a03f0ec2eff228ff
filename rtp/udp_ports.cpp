#include "rtp/udp_ports.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

#include "rtp/rtp_constants.h"

namespace {
uint16_t processPortCounter = kFirstUdpPort;  // event-loop thread only
}  // namespace

bindedSocket::~bindedSocket() {
  if (fd >= 0) close(fd);
}

std::vector<std::shared_ptr<bindedSocket>> allocatePorts(size_t count, uint16_t& counter) {
  if (counter < kFirstUdpPort || counter > kLastUdpPort) counter = kFirstUdpPort;
  std::vector<std::shared_ptr<bindedSocket>> sockets;
  sockets.reserve(count);
  int failures = 0;
  while (sockets.size() < count) {
    const uint16_t port = counter++;
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      perror("socket creation failed");
      throw std::runtime_error("Socket creation filed!");
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(port);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      sockets.push_back(std::make_shared<bindedSocket>(fd, port));
      continue;
    }
    perror("bind failed!");
    close(fd);
    // RTP and RTCP must sit on consecutive ports: start the run over.
    sockets.clear();
    if (++failures > kMaxBindFailures) throw std::runtime_error("Too many failed attempts, couldn't create socket!");
  }
  return sockets;
}

std::vector<std::shared_ptr<bindedSocket>> allocatePorts(size_t count) {
  return allocatePorts(count, processPortCounter);
}
