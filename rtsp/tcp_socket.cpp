#include "rtsp/tcp_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "rtsp/rtsp_constants.h"

namespace {
std::runtime_error sysError(const char* call) {
  return std::runtime_error(std::string(call) + ": " + std::strerror(errno));
}

bool setNonBlocking(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  return fcntl(fd, F_SETFL, (flags < 0 ? 0 : flags) | O_NONBLOCK) == 0;
}

std::string addressText(const in_addr& address) {
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &address, text, sizeof text);
  return text;
}
}  // namespace

UniqueFd openTcpListener(uint16_t port) {
  // A failed attempt closes the descriptor with `listener`: the entry retries.
  UniqueFd listener(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener.valid()) throw sysError("socket()");
  const int fd = listener.get();
  const int one = 1;
  if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) throw sysError("setsockopt()");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = inet_addr("0.0.0.0");
  if (addr.sin_addr.s_addr == INADDR_NONE) throw std::runtime_error("Incorrect IP address!");
  addr.sin_port = htons(port);
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) throw sysError("bind()");
  if (!setNonBlocking(fd)) throw sysError("setnonblocking() fcntl()");
  if (listen(fd, kListenBacklog) != 0) throw sysError("listen()");
  return listener;
}

uint16_t localPort(const UniqueFd& socket) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  if (!socket.valid() || getsockname(socket.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
  return ntohs(addr.sin_port);
}

AcceptedTcp acceptTcp(int listener) {
  AcceptedTcp accepted;
  sockaddr_in client{};
  socklen_t len = sizeof client;
  const int fd = accept4(listener, reinterpret_cast<sockaddr*>(&client), &len, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd >= 0) {
    accepted.status = AcceptStatus::Accepted;
    accepted.socket.reset(fd);
    accepted.clientAddress = addressText(client.sin_addr);
    accepted.clientPort = ntohs(client.sin_port);
    return accepted;
  }
  accepted.error = errno;
  switch (accepted.error) {
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
      accepted.status = AcceptStatus::NoneWaiting;
      break;
    case ECONNABORTED:
    case EINTR:
    case EPROTO:
      accepted.status = AcceptStatus::Lost;
      break;
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
      accepted.status = AcceptStatus::OutOfResources;
      break;
    default:
      accepted.status = AcceptStatus::Failed;
      break;
  }
  return accepted;
}

std::string localAddress(int fd) {
  sockaddr_in local{};
  socklen_t len = sizeof local;
  getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len);
  return addressText(local.sin_addr);
}

void setConnectionOptions(int fd) {
  const int userTimeout = kTcpUserTimeoutMs;
  setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &userTimeout, sizeof userTimeout);
  // Answers and interleaved frames go out whole and at once: nothing gains by
  // holding a short segment back for the peer's acknowledgement.
  const int noDelay = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
}

std::vector<int> hungUp(const std::vector<int>& fds) {
  std::vector<pollfd> probes;
  probes.reserve(fds.size());
  for (int fd : fds) probes.push_back(pollfd{fd, POLLRDHUP, 0});
  std::vector<int> gone;
  if (poll(probes.data(), probes.size(), 0) <= 0) return gone;
  for (const pollfd& probe : probes)
    if ((probe.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) gone.push_back(probe.fd);
  return gone;
}
