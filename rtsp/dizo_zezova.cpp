#include "rtsp/dizo_zezova.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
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

// Of `fds`, those whose peer has hung up (not read yet).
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

bool setNonBlocking(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  return fcntl(fd, F_SETFL, (flags < 0 ? 0 : flags) | O_NONBLOCK) == 0;
}
}  // namespace

DIZOZezova::DIZOZezova(EventLoop& loop, ChannelSdpTable& sdp, UserPasswordSource* users, uint16_t port,
                       const StreamSettings& settings)
    : RTPStreamManager(settings, loop, &sdp),
      loop_(loop),
      sdp_(sdp),
      port_(port),
      users_(users),
      credentials_(users) {
  if (users_ != nullptr) users_->SetListListener([this] { resumeParked(credentials_.listArrived()); });
}

DIZOZezova::~DIZOZezova() {
  if (users_ != nullptr) users_->SetListListener(nullptr);
  // No pump may deliver to a session while the table below is torn down.
  stopPumps();
  loop_.cancelTimer(sweepTimer_);
  loop_.cancelTimer(resumeTimer_);
  loop_.cancelTimer(parkTimer_);
  for (const auto& entry : sessions_) loop_.removeSocket(entry.first);
  if (listenSocket_.valid()) loop_.removeSocket(listenSocket_.get());
  if (secureListenSocket_.valid()) loop_.removeSocket(secureListenSocket_.get());
  sessions_.clear();
  listenSocket_.reset();
  secureListenSocket_.reset();
}

void DIZOZezova::openListener() {
  UniqueFd listener = listenOn(port_);
  // A listener opened before is unregistered before the assignment closes it.
  if (listenSocket_.valid()) loop_.removeSocket(listenSocket_.get());
  listenSocket_ = std::move(listener);
}

void DIZOZezova::openSecureListener(uint16_t port, TlsServerContext& tls) {
  tls_ = &tls;
  securePort_ = port;
  UniqueFd listener = listenOn(port);
  if (secureListenSocket_.valid()) loop_.removeSocket(secureListenSocket_.get());
  secureListenSocket_ = std::move(listener);
}

UniqueFd DIZOZezova::listenOn(uint16_t port) {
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
  if (!loop_.addSocket(fd, [this, fd] { handleEvent(fd); }, [this, fd] { closeSession(fd); }))
    throw std::runtime_error("addSocket(): descriptor out of range");
  return listener;
}

namespace {
uint16_t localPort(const UniqueFd& socket) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  if (!socket.valid() || getsockname(socket.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
  return ntohs(addr.sin_port);
}
}  // namespace

uint16_t DIZOZezova::listeningPort() const { return localPort(listenSocket_); }

uint16_t DIZOZezova::secureListeningPort() const { return localPort(secureListenSocket_); }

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
  if (fd == listenSocket_.get() || fd == secureListenSocket_.get()) {
    // A few per event: a burst of connections must not wait in the kernel's
    // short queue, where a real client's would be dropped.
    for (int i = 0; i < kAcceptBatch && acceptClient(fd); ++i) {
    }
    return;
  }
  serve(fd, &RTSPSession::onReadable);
}

void DIZOZezova::serve(int fd, void (RTSPSession::*step)()) {
  auto it = sessions_.find(fd);
  if (it == sessions_.end()) return;
  try {
    (it->second.session.*step)();
  } catch (const std::runtime_error& e) {
    const std::string text = escapeForLog(e.what());
    closeSession(fd);
    static LogSite sessionErrors;
    logRemote(sessionErrors, LOG_ERR, "[E] Exception in a client session: %s", text.c_str());
  } catch (...) {
    closeSession(fd);
  }
}

bool DIZOZezova::acceptClient(int listener) {
  sockaddr_in client{};
  socklen_t len = sizeof client;
  UniqueFd accepted(accept4(listener, reinterpret_cast<sockaddr*>(&client), &len, SOCK_CLOEXEC | SOCK_NONBLOCK));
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
    admitClient(std::move(accepted), client, listener == secureListenSocket_.get());
  } catch (const std::exception& e) {  // no memory, or no random bytes for the session id
    // Unregistered before the entry, which owns the socket once it exists, goes.
    loop_.removeSocket(fd);
    sessions_.erase(fd);
    static LogSite admitErrors;
    logRemote(admitErrors, LOG_ERR, "[E] Exception in a client session: %s", escapeForLog(e.what()).c_str());
  }
  return true;
}

void DIZOZezova::admitClient(UniqueFd accepted, const sockaddr_in& client, bool secure) {
  const int fd = accepted.get();
  char clientText[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &client.sin_addr, clientText, sizeof clientText);
  const int clientPort = ntohs(client.sin_port);
  const Admission::Room room =
      admission_.makeRoomFor(clientText, connectionStates(), hungUp, DateTimeHelper::GetMiliseconds());
  for (int closing : room.close) closeSession(closing);
  if (!room.admit) return;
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

  const auto entry = sessions_.try_emplace(fd, std::move(accepted), clientText, localText,
                                          secure ? securePort_ : port_, this, secure ? tls_ : nullptr);
  entry.first->second.admitted = admission_.admit(fd);
  loop_.addSocket(fd, [this, fd] { handleEvent(fd); }, [this, fd] { closeSession(fd); });
  if (sweepTimer_ == 0) sweepTimer_ = loop_.addTimer(kSweepIntervalUs, [this] { sweepIdle(); });
}

std::vector<ConnectionState> DIZOZezova::connectionStates() const {
  std::vector<ConnectionState> table;
  table.reserve(sessions_.size());
  for (const auto& entry : sessions_) {
    const RTSPSession& session = entry.second.session;
    table.push_back(ConnectionState{entry.first, session.clientAddress(), session.authenticated(),
                                    session.streamsInterleaved(), session.acceptedMs(), session.lastActivityMs(),
                                    entry.second.admitted});
  }
  return table;
}

void DIZOZezova::sweepIdle() {
  sweepTimer_ = 0;
  for (int fd : admission_.expired(connectionStates(), DateTimeHelper::GetMiliseconds())) closeSession(fd);
  if (!sessions_.empty()) sweepTimer_ = loop_.addTimer(kSweepIntervalUs, [this] { sweepIdle(); });
}

void DIZOZezova::pauseAccepting(int error) {
  if (acceptPaused_) return;
  if (listenSocket_.valid()) loop_.removeSocket(listenSocket_.get());
  if (secureListenSocket_.valid()) loop_.removeSocket(secureListenSocket_.get());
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
  for (const UniqueFd* listener : {&listenSocket_, &secureListenSocket_}) {
    if (!listener->valid()) continue;
    const int fd = listener->get();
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
  if (fd == secureListenSocket_.get()) {
    secureListenSocket_.reset();
    return;
  }
  credentials_.forget(fd);
  sessions_.erase(fd);  // the session and its transport go, then the socket closes
  resumeAccepting();    // a descriptor is free again
}

void DIZOZezova::setLimits(const ConnectionLimits& limits) {
  admission_.setLimits(limits);
  credentials_.setLoginPolicy(limits.logins);
}

void DIZOZezova::parkRequest(int fd) {
  loop_.removeSocket(fd);
  if (!credentials_.park(fd)) return;
  parkTimer_ = loop_.addTimer(uint64_t{kUsersListParkMs} * 1000, [this] {
    parkTimer_ = 0;
    resumeParked(credentials_.waitTimedOut(DateTimeHelper::GetMiliseconds()));
  });
}

void DIZOZezova::resumeParked(const std::vector<int>& fds) {
  if (fds.empty()) return;
  loop_.cancelTimer(parkTimer_);
  for (int fd : fds) {
    if (sessions_.count(fd) == 0) continue;
    loop_.addSocket(fd, [this, fd] { handleEvent(fd); }, [this, fd] { closeSession(fd); });
    serve(fd, &RTSPSession::resumeRequests);
  }
}

std::unique_ptr<MediaSession> DIZOZezova::createTransport(RTSPSession* session, bool interleaved) {
  if (interleaved) return std::make_unique<InterleavedRTSPSession>(session);
  return std::make_unique<UDPSession>(session);
}

size_t DIZOZezova::channelOf(RTSPSession* session) { return session->rtsp().url(0).channelIndex; }
