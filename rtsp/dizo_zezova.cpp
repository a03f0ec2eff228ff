/*
 * Runs an RTSP server on one event loop. It owns the listening sockets and a table of sessions
 * keyed by descriptor, and it carries out what Admission and Credentials decide. A readable
 * listener leads through acceptClient and admitClient to a new table entry; a readable client
 * leads through serve into its session. Three timers drive the idle sweep, the return to accepting
 * after descriptors ran out, and the end of a wait for the users list; each timer's callback
 * resets its own id to 0. Each descriptor is removed from the loop before its owner closes it. A
 * descriptor that is parked or paused is simply left out of the loop until it is resumed.
 */
#include "rtsp/dizo_zezova.h"

#include <syslog.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "common/user_directory.h"
#include "rtp/udp_session.h"
#include "rtsp/interleaved_rtsp_session.h"
#include "rtsp/rtsp_constants.h"
#include "rtsp/sdp.h"
#include "rtsp/tcp_socket.h"
#include "core/date_time_helper.h"
#include "core/event_loop.h"
#include "core/log_limit.h"

DIZOZezova::DIZOZezova(EventLoop& loop, ChannelSdpTable& sdp, UserPasswordSource* users, uint16_t port,
                       const StreamSettings& settings)
    : RTPStreamManager(settings, loop, &sdp),
      loop_(loop),
      sdp_(sdp),
      port_(port),
      users_(users),
      credentials_(users) {
  // When a users list arrives, the connections parked for it are taken up again.
  if (users_ != nullptr) users_->SetListListener([this] { resumeParked(credentials_.listArrived()); });
}

DIZOZezova::~DIZOZezova() {
  // The listener is cleared first, so that a list arriving during teardown cannot call into this
  // object.
  if (users_ != nullptr) users_->SetListListener(nullptr);
  // No pump may deliver to a session while the table below is torn down.
  stopPumps();
  loop_.cancelTimer(sweepTimer_);
  loop_.cancelTimer(resumeTimer_);
  loop_.cancelTimer(parkTimer_);
  // Sessions are unregistered before clear() destroys their owners, which close the sockets.
  for (const auto& entry : sessions_) loop_.removeSocket(entry.first);
  if (listenSocket_.valid()) loop_.removeSocket(listenSocket_.get());
  if (secureListenSocket_.valid()) loop_.removeSocket(secureListenSocket_.get());
  sessions_.clear();
  listenSocket_.reset();
  secureListenSocket_.reset();
}

void DIZOZezova::openListener() {
  // The new listener is opened and registered before the old one is touched, so a throw here
  // leaves the old one serving.
  UniqueFd listener = listenOn(port_);
  // A listener opened before is unregistered before the assignment closes it.
  if (listenSocket_.valid()) loop_.removeSocket(listenSocket_.get());
  listenSocket_ = std::move(listener);
}

void DIZOZezova::openSecureListener(uint16_t port, TlsServerContext& tls) {
  // admitClient hands tls_ and securePort_ to each connection accepted on this listener.
  tls_ = &tls;
  securePort_ = port;
  UniqueFd listener = listenOn(port);
  if (secureListenSocket_.valid()) loop_.removeSocket(secureListenSocket_.get());
  secureListenSocket_ = std::move(listener);
}

UniqueFd DIZOZezova::listenOn(uint16_t port) {
  UniqueFd listener = openTcpListener(port);
  const int fd = listener.get();
  // On a throw, the local UniqueFd closes the listener that was just opened.
  if (!loop_.addSocket(fd, [this, fd] { handleEvent(fd); }, [this, fd] { closeSession(fd); }))
    throw std::runtime_error("addSocket(): descriptor out of range");
  return listener;
}

uint16_t DIZOZezova::listeningPort() const { return localPort(listenSocket_); }

uint16_t DIZOZezova::secureListeningPort() const { return localPort(secureListenSocket_); }

void DIZOZezova::stop() {
  running_ = false;
  // The wake lets a runOnce that is waiting return, so the loop sees running_ turn false.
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
  // A descriptor closed earlier in the same pass has no entry any more, and is ignored.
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
  AcceptedTcp accepted = acceptTcp(listener);
  switch (accepted.status) {
    case AcceptStatus::Accepted:
      break;
    case AcceptStatus::NoneWaiting:
      return false;
    case AcceptStatus::Lost:
      // Lost means that one connection went away before it was accepted; the batch goes on.
      return true;
    case AcceptStatus::OutOfResources:
      pauseAccepting(accepted.error);
      return false;
    case AcceptStatus::Failed: {
      static LogSite acceptErrors;
      logRemote(acceptErrors, LOG_ERR, "[E] DizoZezova: accept: %s", std::strerror(accepted.error));
      return false;
    }
  }
  const int fd = accepted.socket.get();
  try {
    admitClient(std::move(accepted), listener == secureListenSocket_.get());
  } catch (const std::exception& e) {  // no memory, or no random bytes for the session id
    // Unregistered before the entry, which owns the socket once it exists, goes.
    loop_.removeSocket(fd);
    sessions_.erase(fd);
    static LogSite admitErrors;
    logRemote(admitErrors, LOG_ERR, "[E] Exception in a client session: %s", escapeForLog(e.what()).c_str());
  }
  return true;
}

void DIZOZezova::admitClient(AcceptedTcp accepted, bool secure) {
  const int fd = accepted.socket.get();
  const std::string& address = accepted.clientAddress;
  // The table borrows each session's address, so it is used up here, before closeSession below
  // erases any session.
  const Admission::Room room =
      admission_.makeRoomFor(address, connectionStates(), hungUp, DateTimeHelper::GetMiliseconds());
  for (int closing : room.close) closeSession(closing);
  // On refusal, returning destroys `accepted`, whose socket then closes the newcomer's connection.
  if (!room.admit) return;
  static LogSite connected(kConnectLinesPerSecond);
  logRemote(connected, LOG_INFO, "[I] [+] connected with %s:%d", address.c_str(), accepted.clientPort);

  const std::string local = localAddress(fd);
  setConnectionOptions(fd);
  const auto entry = sessions_.try_emplace(fd, std::move(accepted.socket), address, local,
                                          secure ? securePort_ : port_, this, secure ? tls_ : nullptr);
  // The admission order is stored with the entry, so that later snapshots can break ties between
  // equally quiet connections.
  entry.first->second.admitted = admission_.admit(fd);
  loop_.addSocket(fd, [this, fd] { handleEvent(fd); }, [this, fd] { closeSession(fd); });
  // The sweep runs only while there are sessions; the first admission after an empty table starts
  // it again.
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
  // The timer fires once, so it is re-armed here. It stops once the table is empty.
  if (!sessions_.empty()) sweepTimer_ = loop_.addTimer(kSweepIntervalUs, [this] { sweepIdle(); });
}

void DIZOZezova::pauseAccepting(int error) {
  if (acceptPaused_) return;
  // Listeners are taken out of the loop, so a pending connection cannot wake every pass while no
  // descriptor is free.
  if (listenSocket_.valid()) loop_.removeSocket(listenSocket_.get());
  if (secureListenSocket_.valid()) loop_.removeSocket(secureListenSocket_.get());
  acceptPaused_ = true;
  // Accepting resumes either when this timer fires or when closeSession frees a descriptor,
  // whichever comes first.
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
  // The error callback of a listener also lands here; the listener is reset rather than erased
  // from sessions_.
  if (fd == listenSocket_.get()) {
    listenSocket_.reset();
    return;
  }
  if (fd == secureListenSocket_.get()) {
    secureListenSocket_.reset();
    return;
  }
  // A parked connection that closes must not be taken up again by resumeParked.
  credentials_.forget(fd);
  sessions_.erase(fd);  // the session and its transport go, then the socket closes
  resumeAccepting();    // a descriptor is free again
}

void DIZOZezova::setLimits(const ConnectionLimits& limits) {
  admission_.setLimits(limits);
  // Replacing the login policy forgets the failures counted so far.
  credentials_.setLoginPolicy(limits.logins);
}

void DIZOZezova::parkRequest(int fd) {
  // The socket stays out of the loop while it waits, so no further request is read ahead of the
  // parked one.
  loop_.removeSocket(fd);
  if (!credentials_.park(fd)) return;
  // The wait is counted in milliseconds and the timer in microseconds; the value is widened to 64
  // bits before multiplying.
  parkTimer_ = loop_.addTimer(uint64_t{kUsersListParkMs} * 1000, [this] {
    parkTimer_ = 0;
    resumeParked(credentials_.waitTimedOut(DateTimeHelper::GetMiliseconds()));
  });
}

void DIZOZezova::resumeParked(const std::vector<int>& fds) {
  // An empty list leaves the park timer running, so a wait in progress ends at its time-out.
  if (fds.empty()) return;
  loop_.cancelTimer(parkTimer_);
  for (int fd : fds) {
    if (sessions_.count(fd) == 0) continue;
    loop_.addSocket(fd, [this, fd] { handleEvent(fd); }, [this, fd] { closeSession(fd); });
    // Going through serve means that an exception in resumeRequests closes this connection only.
    serve(fd, &RTSPSession::resumeRequests);
  }
}

std::unique_ptr<MediaSession> DIZOZezova::makeTransport(RTSPSession* session) {
  const TransportSpec& video = session->rtsp().transport(0);
  const TransportSpec& audio = session->rtsp().transport(1);
  // When video is interleaved, both tracks go over the RTSP connection. Otherwise UDP carries
  // video, and audio gets a UDP target only when it is not interleaved.
  if (video.interleaved != 0)
    return std::make_unique<InterleavedRTSPSession>(session->media(), *session, loop_, video, audio);
  const UdpTrackTarget videoTarget{video.clientRtpPort, video.clientRtcpPort, video.rtpSocket, video.rtcpSocket};
  const UdpTrackTarget audioTarget{audio.clientRtpPort, audio.clientRtcpPort, audio.rtpSocket, audio.rtcpSocket};
  return std::make_unique<UDPSession>(session->media(), *session, loop_, session->clientAddress(), videoTarget,
                                      audio.interleaved == 0 ? &audioTarget : nullptr);
}

MediaSession* DIZOZezova::addTransport(RTSPSession* session) {
  // The channel of the first URL decides which stream the new transport joins.
  return addSession(makeTransport(session), session->rtsp().url(0).channelIndex);
}
