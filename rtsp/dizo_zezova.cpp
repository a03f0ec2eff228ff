#include "rtsp/dizo_zezova.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <tuple>

#include "common/user_directory.h"
#include "rtsp/interleaved_rtsp_session.h"
#include "rtsp/rtsp_constants.h"
#include "rtsp/sdp.h"
#include "rtsp/udp_session.h"
#include "service/event_loop.h"

namespace {
std::runtime_error sysError(const char* call) {
  return std::runtime_error(std::string(call) + ": " + std::strerror(errno));
}

bool setNonBlocking(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  return fcntl(fd, F_SETFL, (flags < 0 ? 0 : flags) | O_NONBLOCK) == 0;
}
}  // namespace

DIZOZezova::DIZOZezova(EventLoop& loop, UserPasswordSource* users, uint16_t port,
                       const StreamSettings& settings)
    : RTPStreamManager(settings, loop, &ChannelSdpTable::instance()), loop_(loop), port_(port), users_(users) {}

DIZOZezova::~DIZOZezova() {
  // No pump may deliver to a session while the table below is torn down.
  stopPumps();
  for (const auto& entry : sessions_) {
    if (entry.first == listenSocket_) continue;
    loop_.removeSocket(entry.first);
    close(entry.first);
  }
  if (listenSocket_ >= 0) {
    loop_.removeSocket(listenSocket_);
    close(listenSocket_);
  }
  sessions_.clear();
}

void DIZOZezova::openListener() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd == -1) throw sysError("socket()");
  try {
    const int one = 1;
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) throw sysError("setsockopt()");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = inet_addr("0.0.0.0");
    if (addr.sin_addr.s_addr == INADDR_NONE) throw std::runtime_error("Incorrect IP address!");
    addr.sin_port = htons(port_);
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) throw sysError("bind()");
    if (!setNonBlocking(fd)) throw sysError("setnonblocking() fcntl()");
    if (listen(fd, kListenBacklog) != 0) throw sysError("listen()");
    if (!loop_.addSocket(fd, [this, fd] { handleEvent(fd); }, [this, fd] { closeSession(fd); }))
      throw std::runtime_error("addSocket(): descriptor out of range");
  } catch (...) {
    close(fd);  // a failed attempt must not leak the descriptor: the entry retries
    throw;
  }
  listenSocket_ = fd;
}

uint16_t DIZOZezova::listeningPort() const {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  if (listenSocket_ < 0 || getsockname(listenSocket_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    return 0;
  return ntohs(addr.sin_port);
}

void DIZOZezova::run() {
  while (running_) {
    if (loop_.empty()) {
      // Nothing to wait on (the listener failed and no client is left):
      // runOnce would return at once, so pace the loop instead of spinning.
      usleep(kIdlePollUs);
      continue;
    }
    loop_.runOnce(kRunOnceLimitUs);
  }
}

void DIZOZezova::handleEvent(int fd) {
  if (fd == listenSocket_) {
    acceptClient();
    return;
  }
  auto it = sessions_.find(fd);
  if (it == sessions_.end()) return;
  try {
    it->second.onReadable();
  } catch (const std::runtime_error& e) {
    closeSession(fd);
    syslog(LOG_ERR, "[E] Exception in a client session: %s", e.what());
  } catch (...) {
    closeSession(fd);
  }
}

void DIZOZezova::acceptClient() {
  sockaddr_in client{};
  socklen_t len = sizeof client;
  const int fd = accept4(listenSocket_, reinterpret_cast<sockaddr*>(&client), &len, SOCK_CLOEXEC);
  if (fd < 0) {
    perror("DizoZezova: accept");
    return;
  }
  char clientText[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &client.sin_addr, clientText, sizeof clientText);
  const int clientPort = ntohs(client.sin_port);
  if (fd >= FD_SETSIZE) {
    // select() cannot watch it; refuse the connection instead of corrupting the sets.
    syslog(LOG_WARNING, "[W] too many open descriptors, refusing %s:%d", clientText, clientPort);
    close(fd);
    return;
  }
  syslog(LOG_INFO, "[I] [+] connected with %s:%d", clientText, clientPort);

  sockaddr_in local{};
  socklen_t localLen = sizeof local;
  getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLen);
  char localText[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &local.sin_addr, localText, sizeof localText);

  if (!setNonBlocking(fd)) {
    perror("DizoZezova: fcntl");
    close(fd);
    return;
  }
  const int userTimeout = kTcpUserTimeoutMs;
  setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &userTimeout, sizeof userTimeout);

  try {
    sessions_.try_emplace(fd, fd, clientText, localText, port_, this);
  } catch (const std::runtime_error& e) {  // no random bytes for the session id
    syslog(LOG_ERR, "[E] Exception in a client session: %s", e.what());
    close(fd);
    return;
  }
  loop_.addSocket(fd, [this, fd] { handleEvent(fd); }, [this, fd] { closeSession(fd); });
}

void DIZOZezova::closeSession(int fd) {
  loop_.removeSocket(fd);
  close(fd);
  if (fd == listenSocket_) listenSocket_ = -1;
  sessions_.erase(fd);
}

std::string DIZOZezova::getUserPassword(const std::string& user) {
  if (users_ == nullptr) return std::string();
  return users_->GetPassword(user.c_str());
}

MediaSession* DIZOZezova::createTransport(RTSPSession* session, bool interleaved) {
  if (interleaved) return new InterleavedRTSPSession(session);
  return new UDPSession(session);
}

size_t DIZOZezova::channelOf(RTSPSession* session) { return session->rtsp().url(0).channelIndex; }
