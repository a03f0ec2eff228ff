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
#include <memory>
#include <stdexcept>
#include <tuple>
#include <utility>
#include <vector>

#include "common/user_directory.h"
#include "rtsp/interleaved_rtsp_session.h"
#include "rtsp/rtsp_constants.h"
#include "rtsp/sdp.h"
#include "rtsp/udp_session.h"
#include "core/date_time_helper.h"
#include "core/event_loop.h"
#include "core/log_limit.h"

namespace {
std::runtime_error sysError(const char* call) {
  return std::runtime_error(std::string(call) + ": " + std::strerror(errno));
}

bool setNonBlocking(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  return fcntl(fd, F_SETFL, (flags < 0 ? 0 : flags) | O_NONBLOCK) == 0;
}
}  // namespace

DIZOZezova::DIZOZezova(EventLoop& loop, ChannelSdpTable& sdp, UserPasswordSource* users, uint16_t port,
                       const StreamSettings& settings)
    : RTPStreamManager(settings, loop, &sdp), loop_(loop), sdp_(sdp), port_(port), users_(users) {}

DIZOZezova::~DIZOZezova() {
  // No pump may deliver to a session while the table below is torn down.
  stopPumps();
  loop_.cancelTimer(sweepTimer_);
  loop_.cancelTimer(resumeTimer_);
  for (const auto& entry : sessions_) loop_.removeSocket(entry.first);
  if (listenSocket_.valid()) loop_.removeSocket(listenSocket_.get());
  sessions_.clear();
  listenSocket_.reset();
}

void DIZOZezova::openListener() {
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
  addr.sin_port = htons(port_);
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) throw sysError("bind()");
  if (!setNonBlocking(fd)) throw sysError("setnonblocking() fcntl()");
  if (listen(fd, kListenBacklog) != 0) throw sysError("listen()");
  if (!loop_.addSocket(fd, [this, fd] { handleEvent(fd); }, [this, fd] { closeSession(fd); }))
    throw std::runtime_error("addSocket(): descriptor out of range");
  // A listener opened before is unregistered before the assignment closes it.
  if (listenSocket_.valid()) loop_.removeSocket(listenSocket_.get());
  listenSocket_ = std::move(listener);
}

uint16_t DIZOZezova::listeningPort() const {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  if (!listenSocket_.valid() || getsockname(listenSocket_.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    return 0;
  return ntohs(addr.sin_port);
}

void DIZOZezova::stop() {
  running_ = false;
  loop_.wake();
}

void DIZOZezova::run() {
  while (running_) {
    if (loop_.empty()) {
      // Nothing to wait on (the listener failed or is paused and no client
      // is left): runOnce would return at once, so pace the loop instead of
      // spinning, and take connections again since no client holds a descriptor.
      usleep(kIdlePollUs);
      resumeAccepting();
      continue;
    }
    try {
      loop_.runOnce(kRunOnceLimitUs);
    } catch (const std::exception& e) {
      // A timer or handler that failed: the rest of its pass is lost, the
      // service is not.
      static LogSite failedPasses;
      logRemote(failedPasses, LOG_ERR, "[E] DizoZezova: event handler failed: %s", escapeForLog(e.what()).c_str());
    }
  }
}

void DIZOZezova::handleEvent(int fd) {
  if (fd == listenSocket_.get()) {
    // A few per event: a burst of connections must not wait in the kernel's
    // short queue, where a real client's would be dropped.
    for (int i = 0; i < kAcceptBatch && acceptClient(); ++i) {
    }
    return;
  }
  auto it = sessions_.find(fd);
  if (it == sessions_.end()) return;
  try {
    it->second.session.onReadable();
  } catch (const std::runtime_error& e) {
    const std::string text = escapeForLog(e.what());
    closeSession(fd);
    static LogSite sessionErrors;
    logRemote(sessionErrors, LOG_ERR, "[E] Exception in a client session: %s", text.c_str());
  } catch (...) {
    closeSession(fd);
  }
}

bool DIZOZezova::acceptClient() {
  sockaddr_in client{};
  socklen_t len = sizeof client;
  UniqueFd accepted(accept4(listenSocket_.get(), reinterpret_cast<sockaddr*>(&client), &len, SOCK_CLOEXEC | SOCK_NONBLOCK));
  if (!accepted.valid()) {
    const int error = errno;
    switch (error) {
      case EAGAIN:
#if EWOULDBLOCK != EAGAIN
      case EWOULDBLOCK:
#endif
        return false;
      case ECONNABORTED:
      case EINTR:
      case EPROTO:
        return true;  // that one is gone; the next may be there
      case EMFILE:
      case ENFILE:
      case ENOBUFS:
      case ENOMEM:
        pauseAccepting(error);
        return false;
      default: {
        static LogSite acceptErrors;
        logRemote(acceptErrors, LOG_ERR, "[E] DizoZezova: accept: %s", std::strerror(error));
        return false;
      }
    }
  }
  const int fd = accepted.get();
  try {
    admitClient(std::move(accepted), client);
  } catch (const std::exception& e) {  // no memory, or no random bytes for the session id
    // Unregistered before the entry, which owns the socket once it exists, goes.
    loop_.removeSocket(fd);
    sessions_.erase(fd);
    static LogSite admitErrors;
    logRemote(admitErrors, LOG_ERR, "[E] Exception in a client session: %s", escapeForLog(e.what()).c_str());
  }
  return true;
}

void DIZOZezova::admitClient(UniqueFd accepted, const sockaddr_in& client) {
  const int fd = accepted.get();
  char clientText[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &client.sin_addr, clientText, sizeof clientText);
  const int clientPort = ntohs(client.sin_port);
  if (!makeRoomFor(clientText)) return;
  static LogSite connected(kConnectLinesPerSecond);
  logRemote(connected, LOG_INFO, "[I] [+] connected with %s:%d", clientText, clientPort);

  sockaddr_in local{};
  socklen_t localLen = sizeof local;
  getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLen);
  char localText[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &local.sin_addr, localText, sizeof localText);

  const int userTimeout = kTcpUserTimeoutMs;
  setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &userTimeout, sizeof userTimeout);
  // Answers and interleaved frames go out whole and at once: nothing gains by
  // holding a short segment back for the peer's acknowledgement. Best effort.
  const int noDelay = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);

  sessions_.try_emplace(fd, std::move(accepted), clientText, localText, port_, this);
  loop_.addSocket(fd, [this, fd] { handleEvent(fd); }, [this, fd] { closeSession(fd); });
  if (sweepTimer_ == 0) sweepTimer_ = loop_.addTimer(kSweepIntervalUs, [this] { sweepIdle(); });
}

bool DIZOZezova::makeRoomFor(const std::string& address) {
  // Connections that have not authenticated yet are what an idle or hostile
  // peer can hold: those are capped per address, and give way to newcomers
  // when the table is full. Authenticated ones are bounded by the total only.
  size_t waitingHere = 0;
  for (const auto& entry : sessions_)
    if (!entry.second.session.authenticated() && entry.second.session.clientAddress() == address) ++waitingHere;
  if (waitingHere >= limits_.maxUnauthenticatedPerAddress) {
    static LogSite perAddress;
    logRemote(perAddress, LOG_WARNING, "[W] too many unauthenticated connections from %s, refusing", address.c_str());
    return false;
  }
  if (sessions_.size() < limits_.maxConnections) return true;

  // Full: close the quietest unauthenticated connection of the address that
  // holds the most of them.
  struct Waiting {
    size_t count = 0;
    int quietest = -1;
    uint32_t quietMs = 0;
  };
  std::map<std::string, Waiting> waiting;
  const uint32_t now = DateTimeHelper::GetMiliseconds();
  for (const auto& entry : sessions_) {
    const RTSPSession& session = entry.second.session;
    if (session.authenticated()) continue;
    Waiting& slot = waiting[session.clientAddress()];
    const uint32_t quietMs = DateTimeHelper::DurationBetween(session.lastActivityMs(), now);
    if (slot.count++ == 0 || quietMs > slot.quietMs) {
      slot.quietest = entry.first;
      slot.quietMs = quietMs;
    }
  }
  const Waiting* victim = nullptr;
  std::string victimAddress;
  for (const auto& entry : waiting) {
    if (victim == nullptr || entry.second.count > victim->count) {
      victim = &entry.second;
      victimAddress = entry.first;
    }
  }
  static LogSite full;
  if (victim == nullptr) {
    logRemote(full, LOG_WARNING, "[W] connection limit reached, refusing %s", address.c_str());
    return false;
  }
  logRemote(full, LOG_WARNING, "[W] connection limit reached, closing an unauthenticated connection of %s",
            victimAddress.c_str());
  closeSession(victim->quietest);
  return true;
}

void DIZOZezova::sweepIdle() {
  sweepTimer_ = 0;
  const uint32_t now = DateTimeHelper::GetMiliseconds();
  std::vector<std::pair<int, bool>> idle;  // descriptor, authenticated
  for (const auto& entry : sessions_) {
    const RTSPSession& session = entry.second.session;
    const uint32_t quiet = DateTimeHelper::DurationBetween(session.lastActivityMs(), now);
    if (!session.authenticated()) {
      if (quiet >= limits_.unauthenticatedTimeoutMs) idle.emplace_back(entry.first, false);
    } else if (!session.streamsInterleaved() && quiet >= limits_.sessionTimeoutMs) {
      // Over UDP nothing else tells a vanished client from a quiet one.
      idle.emplace_back(entry.first, true);
    }
  }
  for (const auto& entry : idle) {
    const std::string address = sessions_.at(entry.first).session.clientAddress();
    closeSession(entry.first);
    static LogSite timedOut;
    if (entry.second)
      logRemote(timedOut, LOG_INFO, "[I] session of %s timed out: no request or RTCP for %u s", address.c_str(),
                limits_.sessionTimeoutMs / 1000);
    else
      logRemote(timedOut, LOG_INFO, "[I] closing connection of %s: not authenticated within %u s", address.c_str(),
                limits_.unauthenticatedTimeoutMs / 1000);
  }
  if (!sessions_.empty()) sweepTimer_ = loop_.addTimer(kSweepIntervalUs, [this] { sweepIdle(); });
}

void DIZOZezova::pauseAccepting(int error) {
  if (acceptPaused_ || !listenSocket_.valid()) return;
  loop_.removeSocket(listenSocket_.get());
  acceptPaused_ = true;
  resumeTimer_ = loop_.addTimer(kAcceptResumeUs, [this] {
    resumeTimer_ = 0;
    resumeAccepting();
  });
  static LogSite paused;
  logRemote(paused, LOG_ERR, "[E] DizoZezova: accept: %s; no new connections until a descriptor is free",
            std::strerror(error));
}

void DIZOZezova::resumeAccepting() {
  if (!acceptPaused_) return;
  acceptPaused_ = false;
  loop_.cancelTimer(resumeTimer_);
  if (listenSocket_.valid()) {
    const int fd = listenSocket_.get();
    loop_.addSocket(fd, [this, fd] { handleEvent(fd); }, [this, fd] { closeSession(fd); });
  }
}

void DIZOZezova::closeSession(int fd) {
  // Unregistered first: the owner below closes it.
  loop_.removeSocket(fd);
  if (fd == listenSocket_.get()) {
    listenSocket_.reset();
    return;
  }
  sessions_.erase(fd);  // the session and its transport go, then the socket closes
  resumeAccepting();    // a descriptor is free again
}

std::string DIZOZezova::getUserPassword(const std::string& user) {
  if (users_ == nullptr) return std::string();
  return users_->GetPassword(user.c_str());
}

std::unique_ptr<MediaSession> DIZOZezova::createTransport(RTSPSession* session, bool interleaved) {
  if (interleaved) return std::make_unique<InterleavedRTSPSession>(session);
  return std::make_unique<UDPSession>(session);
}

size_t DIZOZezova::channelOf(RTSPSession* session) { return session->rtsp().url(0).channelIndex; }
