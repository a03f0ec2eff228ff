#include "tests/support/loopback.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <stdexcept>

#include "common/byte_order.h"

sockaddr_in loopbackAddress(uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// `errno` is saved around `close`, so the caller still sees the reason `connect` failed.
int tryConnectLoopback(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const sockaddr_in address = loopbackAddress(port);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    const int error = errno;
    close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

int connectLoopback(uint16_t port) {
  const int fd = tryConnectLoopback(port);
  if (fd < 0) throw std::runtime_error("connect to the test server failed");
  return fd;
}

// Binding first sets the connection's source address on an ephemeral port. On failure it returns
// -1 instead of throwing, so a flood can record the failed slot and go on.
int connectFrom(const char* localAddress, uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  inet_pton(AF_INET, localAddress, &local.sin_addr);
  const sockaddr_in server = loopbackAddress(port);
  if (fd < 0 || bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
      connect(fd, reinterpret_cast<const sockaddr*>(&server), sizeof server) != 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  return fd;
}

// Port 0 lets the kernel choose a port, and `localPort` reads it back.
int listenLoopback(int backlog) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in address = loopbackAddress(0);
  if (fd < 0 || bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      listen(fd, backlog) != 0)
    throw std::runtime_error("no loopback listener");
  return fd;
}

int boundUdp(uint16_t port, in_addr_t address) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(port);
  local.sin_addr.s_addr = htonl(address);
  if (fd >= 0 && bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0) return fd;
  if (fd >= 0) close(fd);
  return -1;
}

// Binds any free port, then tries the port just above it. For example, 40000 gives 40001. If that
// port is taken, or the first port is 65535, the first socket is released and another free port is
// tried, up to 20 times.
bool boundUdpPair(int (&fds)[2]) {
  for (int attempt = 0; attempt < 20; ++attempt) {
    fds[0] = boundUdp();
    const uint16_t rtp = fds[0] >= 0 ? localPort(fds[0]) : 0;
    fds[1] = rtp != 0 && rtp != 65535 ? boundUdp(static_cast<uint16_t>(rtp + 1)) : -1;
    if (fds[1] >= 0) return true;
    if (fds[0] >= 0) close(fds[0]);
    fds[0] = -1;
  }
  return false;
}

uint16_t localPort(int fd) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

// A backlog of 1 is enough because the kernel completes the single `connect` before `accept` takes
// it. After that the listener is not needed.
TcpPair::TcpPair() {
  const int listener = listenLoopback(1);
  client = connectLoopback(localPort(listener));
  serverFd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  close(listener);
}

TcpPair::~TcpPair() {
  close(client);
  close(serverFd);
}

// The server end becomes nonblocking with a 4096-byte send buffer, and the client gets a 4096-byte
// receive buffer. Server writes then meet a full buffer after little unread data.
void narrow(const TcpPair& pair) {
  fcntl(pair.serverFd, F_SETFL, fcntl(pair.serverFd, F_GETFL) | O_NONBLOCK);
  const int small = 4096;
  setsockopt(pair.serverFd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  setsockopt(pair.client, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
}

UdpPorts::UdpPorts() {
  if (!boundUdpPair(fd_)) throw std::runtime_error("no consecutive client ports");
}

UdpPorts::~UdpPorts() {
  close(fd_[0]);
  close(fd_[1]);
}

// Gives the pair in the "rtp-rtcp" form used by a Transport `client_port`.
std::string UdpPorts::clientPort() const {
  const uint16_t rtp = localPort(fd_[0]);
  return std::to_string(rtp) + "-" + std::to_string(rtp + 1);
}

// Counts datagrams per sender port on the RTP socket only. Datagrams shorter than a 12-byte RTP
// header are not counted, and counting stops when the window runs out.
std::map<uint16_t, int> UdpPorts::rtpSources(int ms) {
  std::map<uint16_t, int> sources;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    pollfd p{fd_[0], POLLIN, 0};
    if (poll(&p, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0) <= 0) return sources;
    uint8_t datagram[2048];
    sockaddr_in from{};
    socklen_t fromLength = sizeof from;
    if (recvfrom(fd_[0], datagram, sizeof datagram, 0, reinterpret_cast<sockaddr*>(&from), &fromLength) >= 12)
      ++sources[ntohs(from.sin_port)];
  }
}

// Gaps are measured from the start of the window to the first RTP datagram, between RTP datagrams,
// and from the last one to the end. For example, arrivals at 100 and 300 ms in a 1000 ms window
// give gaps of 100, 200 and 700, so it returns 700.
long UdpPorts::longestGapMs(int ms) {
  const auto sinceEpochUs = [] {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  };
  int64_t lastUs = sinceEpochUs();
  int64_t longestUs = 0;
  for (const Datagram& datagram : receive(ms)) {
    if (datagram.rtcp) continue;
    longestUs = std::max<int64_t>(longestUs, datagram.arrivalUs - lastUs);
    lastUs = datagram.arrivalUs;
  }
  longestUs = std::max<int64_t>(longestUs, sinceEpochUs() - lastUs);
  return static_cast<long>(longestUs / 1000);
}

// Every datagram read after one `poll` wake-up shares one arrival time, and at most one is read
// per socket per round. `rtcp` is true for the second socket.
std::vector<UdpPorts::Datagram> UdpPorts::receive(int ms) {
  std::vector<Datagram> got;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    pollfd p[2] = {{fd_[0], POLLIN, 0}, {fd_[1], POLLIN, 0}};
    if (poll(p, 2, left.count() > 0 ? static_cast<int>(left.count()) : 0) <= 0) return got;
    const int64_t arrivalUs = std::chrono::duration_cast<std::chrono::microseconds>(
                                  std::chrono::steady_clock::now().time_since_epoch())
                                  .count();
    for (int k = 0; k < 2; ++k) {
      if ((p[k].revents & POLLIN) == 0) continue;
      uint8_t datagram[2048];
      const ssize_t n = recv(fd_[k], datagram, sizeof datagram, 0);
      if (n > 0) got.push_back({k == 1, arrivalUs, std::vector<uint8_t>(datagram, datagram + n)});
    }
  }
}

void UdpPorts::sendReports(uint16_t serverRtcpPort, uint32_t ssrc, int count) const {
  // RR with one report block: V=2 RC=1 | PT 201 | length 7 (32 bytes),
  // reporter SSRC, then the block: source SSRC, fraction and cumulative
  // lost, highest sequence, jitter, LSR, DLSR.
  uint8_t report[32] = {0x81, 0xC9, 0x00, 0x07, 0x12, 0x34, 0x56, 0x78};
  writeBe32(report + 8, ssrc);
  writeBe32(report + 16, 1000);  // highest sequence received
  const sockaddr_in server = loopbackAddress(serverRtcpPort);
  // `count` identical reports go from the RTCP socket, so the server sees the client's RTCP port
  // as their source.
  for (int i = 0; i < count; ++i)
    sendto(fd_[1], report, sizeof report, 0, reinterpret_cast<const sockaddr*>(&server), sizeof server);
}
