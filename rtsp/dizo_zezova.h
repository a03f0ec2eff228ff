// The RTSP server: the listening sockets (plain and RTSPS), the table of
// client connections, the run of the event loop, and (through its base) the
// stream manager of all channels, whose SDP values go to the table it is
// given and whose pumps take `loop`'s lock shared. Which connections it takes
// and which it closes for idling, it asks its Admission; the credentials
// check and the wait for a users list are its Credentials'.
//
// Thread: the entry thread builds, runs and destroys it; every handler runs
// inside the event loop's dispatch. stop() may be called from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/unique_fd.h"
#include "rtp/loudspeaker.h"
#include "rtp/rtp_stream_manager.h"
#include "rtsp/admission.h"
#include "rtsp/credentials.h"
#include "rtsp/login_guard.h"
#include "rtsp/rtsp_session.h"
#include "rtsp/tcp_socket.h"
#include "tls/tls_stream.h"

class ChannelSdpTable;
class TlsServerContext;
class EventLoop;
class UserPasswordSource;

// What one server allows its clients: the connection table's limits and
// those on failed logins.
struct ConnectionLimits : AdmissionLimits {
  LoginGuardPolicy logins;
};

class DIZOZezova : public RTPStreamManager {
 public:
  // `loop` and `sdp` are not owned and must outlive the server; the server
  // fills `sdp` with its channels and empties it again when it goes. `users`
  // is not owned and may be null (every password lookup then fails).
  DIZOZezova(EventLoop& loop, ChannelSdpTable& sdp, UserPasswordSource* users, uint16_t port,
             const StreamSettings& settings = StreamSettings{});
  ~DIZOZezova() override;

  // Opens, binds and registers the listening socket. Throws std::runtime_error
  // ("socket(): ...", "bind(): ...", ...); nothing stays open after a failure.
  void openListener();
  bool isListening() const { return listenSocket_.valid(); }
  // Local port of the listening socket (the configured one, or the one the
  // kernel chose for port 0).
  uint16_t listeningPort() const;
  // The RTSPS listener beside the plain one: the same channels, handlers,
  // authentication and limits, over TLS with `tls` (not owned; it must
  // outlive the server), and SRTP media. Throws as openListener.
  void openSecureListener(uint16_t port, TlsServerContext& tls);
  uint16_t secureListeningPort() const;

  // Dispatches the event loop until stop() is called; returns within about a second.
  void run();
  // Safe from any thread, also before run() started: run() then returns at once.
  // Wakes the loop, so run() returns as soon as the current pass ends.
  void stop();
  bool stopped() const { return !running_; }

  void handleEvent(int fd);
  void closeSession(int fd);
  // Runs `step` of the session on `fd`, closing the connection when it throws;
  // nothing when fd has no session.
  void serve(int fd, void (RTSPSession::*step)());

  // The Digest check, the limits on failed logins and the wait for a users list.
  Credentials& credentials() { return credentials_; }
  // Stops reading `fd`, whose request waits for a users list; it is taken up
  // again when one arrives or the wait ends.
  void parkRequest(int fd);

  // Reports (RTCP compounds) taken from clients since the server started; on
  // an encrypted connection only those that authenticated. Counted on the
  // loop thread, read from any.
  void noteClientReport() { clientReports_.fetch_add(1, std::memory_order_relaxed); }
  uint64_t clientReports() const { return clientReports_.load(std::memory_order_relaxed); }

  // The service runs with the defaults; tests shorten the time-outs.
  void setLimits(const ConnectionLimits& limits);

  EventLoop& loop() { return loop_; }
  // The door's loudspeaker, which one client at a time talks into; plays into
  // `output` (not owned, null: nowhere), which must outlive the server.
  Loudspeaker& loudspeaker() { return loudspeaker_; }
  void useSpeaker(SpeakerOutput* output) { loudspeaker_.setOutput(output); }
  // What DESCRIBE answers with (filled by this server's stream manager).
  ChannelSdpTable& sdpTable() { return sdp_; }
  uint16_t port() const { return port_; }
  size_t sessionCount() const { return sessions_.size(); }

  // A transport for `session`'s client as its SETUPs set it up: interleaved
  // when its video was, UDP otherwise. Not registered anywhere yet.
  std::unique_ptr<MediaSession> makeTransport(RTSPSession* session);
  // makeTransport's, in the sink of the channel the client asked for; null
  // when none could be made.
  MediaSession* addTransport(RTSPSession* session);

 private:
  // A bound, listening, registered socket on `port`.
  UniqueFd listenOn(uint16_t port);
  // Accepts one pending connection of `listener`; false when there is none to take now.
  bool acceptClient(int listener);
  void admitClient(AcceptedTcp accepted, bool secure);
  // The session table as admission sees it.
  std::vector<ConnectionState> connectionStates() const;
  // Takes up the requests of `fds`, which waited for a users list.
  void resumeParked(const std::vector<int>& fds);
  // Closes connections that have been quiet for too long (timer, every second).
  void sweepIdle();
  // Out of descriptors: stop watching the listener until one is freed.
  void pauseAccepting(int error);
  void resumeAccepting();

  EventLoop& loop_;
  ChannelSdpTable& sdp_;
  uint16_t port_;
  // An accepted connection: the session uses the socket, the entry owns it.
  // The socket is declared first, so it closes only after the session (and
  // with it the session's transport) is gone.
  struct Connection {
    Connection(UniqueFd fd, std::string clientAddress, std::string serverAddress, uint16_t serverPort,
               DIZOZezova* server, TlsServerContext* tlsContext)
        : socket(std::move(fd)),
          tls(tlsContext != nullptr ? std::make_unique<TlsStream>(*tlsContext, socket.get()) : nullptr),
          session(socket.get(), std::move(clientAddress), std::move(serverAddress), serverPort, server, tls.get()) {}
    UniqueFd socket;
    std::unique_ptr<TlsStream> tls;  // RTSPS only
    RTSPSession session;
    uint64_t admitted = 0;  // order of admission (descriptors are reused)
  };

  UniqueFd listenSocket_;
  UniqueFd secureListenSocket_;
  uint16_t securePort_ = 0;
  TlsServerContext* tls_ = nullptr;
  Loudspeaker loudspeaker_{nullptr};  // before the sessions, whose talkers hold it
  std::map<int, Connection> sessions_;  // by descriptor; loop thread only
  UserPasswordSource* users_;
  std::atomic<bool> running_{true};
  std::atomic<uint64_t> clientReports_{0};
  Admission admission_;
  uint64_t sweepTimer_ = 0;   // armed while there are sessions
  uint64_t resumeTimer_ = 0;  // armed while accepting is paused
  bool acceptPaused_ = false;
  Credentials credentials_;
  uint64_t parkTimer_ = 0;  // armed while a wait for a users list runs
};
