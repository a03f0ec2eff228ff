#include "service/service_entry.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <signal.h>
#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "config/account.h"
#include "config/mqtt_connection.h"
#include "config/mqtt_topics.h"
#include "config/settings_handler.h"
#include "config/settings_storage.h"
#include "device/file_store_directory.h"
#include "platform/shm_ipc.h"
#include "rtp/broker_speaker.h"
#include "rtsp/dizo_zezova.h"
#include "rtsp/sdp.h"
#include "tls/tls_identity.h"
#include "tls/tls_server.h"
#include "core/event_loop.h"
#include "service/record_stream_settings.h"
#include "service/service_constants.h"

namespace {

std::atomic<bool> running{true};
std::atomic<bool> waitingForReadiness{false};

// Guards `server` and, once loaded, the settings record (the settings handler
// writes it under this mutex, the loop reads it here to build a server).
std::mutex serverMutex;
std::unique_ptr<DIZOZezova> server;   // guarded by serverMutex

// Settings callbacks: the settings handler calls them holding serverMutex.
void onVideoSettingsChanged(const uint8_t* videoSection) {
  if (server) server->restart(videoStreamSettings(videoSection));
}

void onAudioSettingsChanged() {
  if (server) server->stop();  // the server loop rebuilds it from the record
}

// Termination requests leave signal context through a pipe: the handler only
// writes one byte (async-signal-safe); the watcher thread logs, clears the
// flags and stops the server, where taking a mutex and calling syslog is safe.
int signalPipe[2] = {-1, -1};
constexpr char kTerminate = 'T';
constexpr char kQuitWatcher = 'Q';

extern "C" void onTerminationSignal(int) {
  const int savedErrno = errno;
  const char byte = kTerminate;
  ssize_t ignored = write(signalPipe[1], &byte, 1);
  (void)ignored;
  errno = savedErrno;
}

[[noreturn]] void forceExit() {
  syslog(LOG_ERR, "[E] shutdown did not finish within %d ms, exiting", kShutdownDeadlineMs);
  _exit(EXIT_FAILURE);
}

// After a termination request the process ends within kShutdownDeadlineMs,
// whatever it is doing: an orderly shutdown that takes longer (or a second
// request) ends it at once.
void watchTermination() {
  bool terminating = false;
  std::chrono::steady_clock::time_point deadline;
  for (;;) {
    int timeoutMs = -1;
    if (terminating) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) forceExit();
      timeoutMs = static_cast<int>(left.count());
    }
    pollfd watched{signalPipe[0], POLLIN, 0};
    const int ready = poll(&watched, 1, timeoutMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) continue;  // the deadline is checked above
    char byte = 0;
    const ssize_t n = read(signalPipe[0], &byte, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || byte == kQuitWatcher) return;
    if (terminating) forceExit();
    terminating = true;
    deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kShutdownDeadlineMs);
    syslog(LOG_WARNING, "[W] \033[0;31mprogram termination abnormally!\033[0;39m");
    waitingForReadiness = false;
    running = false;
    // The settings handler may hold the mutex while it restarts the pumps:
    // never wait for it past the deadline.
    while (!serverMutex.try_lock()) {
      if (std::chrono::steady_clock::now() >= deadline) forceExit();
      usleep(kShutdownPollUs);
    }
    if (server) server->stop();
    serverMutex.unlock();
  }
}

class TerminationWatcher {
 public:
  TerminationWatcher() {
    if (pipe2(signalPipe, O_CLOEXEC) != 0) {
      perror("DizoZezova: pipe");
      return;
    }
    thread_ = std::thread(watchTermination);
    signal(SIGINT, onTerminationSignal);
    signal(SIGTERM, onTerminationSignal);
    // Only the watcher takes the signals: the entry thread's select and every
    // thread started later (they inherit this mask) are never interrupted.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
  }
  ~TerminationWatcher() {
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    if (thread_.joinable()) {
      const char byte = kQuitWatcher;
      ssize_t ignored = write(signalPipe[1], &byte, 1);
      (void)ignored;
      thread_.join();
    }
  }

 private:
  std::thread thread_;
};

bool readinessMarkerPresent() {
  if (GetSharedMemAllocSize(kAvailabilitySegment) <= 32) return false;
  IpcSharedMemHandle handle = OpenIpcSharedMem(kAvailabilitySegment, kAvailabilityOpenSize);
  if (handle == nullptr) return false;
  void* address = nullptr;
  int size = 0;
  bool ready = false;
  if (RetreiveIpcSharedMemAddress(handle, &address, &size) == 0 && size > 32) {
    // The segment is another service's: compare within its size only.
    const char* text = static_cast<const char*>(address);
    ready = strnlen(text, static_cast<size_t>(size)) == sizeof kReadinessMarker - 1 &&
            std::memcmp(text, kReadinessMarker, sizeof kReadinessMarker) == 0;
  }
  CloseIpcSharedMem(handle);
  return ready;
}

// True once the supervisor's marker is seen; false when a termination request
// gave up the wait.
bool waitForReadiness() {
  waitingForReadiness = true;
  for (;;) {
    for (int attempt = 0; attempt < kReadinessAttemptsPerLog; ++attempt) {
      if (!waitingForReadiness) return false;
      if (readinessMarkerPresent()) return true;
      usleep(kReadinessPollUs);
    }
    syslog(LOG_INFO, "[I] waiting for system ready");
  }
}

// Opens the server's listening socket, retrying about once a second while the
// port cannot be had (another process holds it). False when the server was
// stopped meanwhile.
bool openListenerWithRetry(DIZOZezova& srv) {
  std::string lastError;
  unsigned attempts = 0;
  while (!srv.stopped()) {
    try {
      srv.openListener();
      return true;
    } catch (const std::runtime_error& e) {
      if (lastError != e.what() || attempts % kListenErrorRelogAttempts == 0)
        syslog(LOG_ERR, "[E] %s", e.what());
      lastError = e.what();
      ++attempts;
    }
    for (unsigned waited = 0; waited < kListenRetryUs && !srv.stopped(); waited += kListenRetryUs / 10)
      usleep(kListenRetryUs / 10);
  }
  return false;
}

// The names a new certificate is made for: the host name, localhost, and the
// addresses the device has now.
TlsSubject deviceSubject() {
  TlsSubject subject;
  char host[256] = {};
  subject.commonName = gethostname(host, sizeof host - 1) == 0 && host[0] != '\0' ? host : "door-camera";
  subject.dnsNames = {subject.commonName, "localhost"};
  subject.ipAddresses = {"127.0.0.1"};
  ifaddrs* addresses = nullptr;
  if (getifaddrs(&addresses) == 0) {
    for (const ifaddrs* entry = addresses; entry != nullptr; entry = entry->ifa_next) {
      if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
      sockaddr_in address{};
      std::memcpy(&address, entry->ifa_addr, sizeof address);
      char text[INET_ADDRSTRLEN] = {};
      inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
      if (std::string(text) != "127.0.0.1") subject.ipAddresses.push_back(text);
    }
    freeifaddrs(addresses);
  }
  return subject;
}

// The TLS side of RTSPS: the key and certificate of the store (made at the
// first start), or nothing, with one line why, when they are unusable: the
// plain service goes on without it.
std::unique_ptr<TlsServerContext> openRtspsContext() {
  TlsIdentity identity;
  std::string error;
  if (!loadOrCreateTlsIdentity(fileStoreDirectory(), deviceSubject(), identity, error)) {
    syslog(LOG_ERR, "[E] RTSPS is off: %s", error.c_str());
    return nullptr;
  }
  std::unique_ptr<TlsServerContext> context = TlsServerContext::create(identity, error);
  if (!context) {
    syslog(LOG_ERR, "[E] RTSPS is off: %s", error.c_str());
    return nullptr;
  }
  syslog(LOG_INFO, "[I] RTSPS certificate %s, SHA-256 fingerprint %s", identity.created ? "made" : "loaded",
         identity.fingerprint.c_str());
  return context;
}

void pauseUnlessStopping(unsigned us) {
  for (unsigned waited = 0; waited < us && running; waited += kShutdownPollUs) usleep(kShutdownPollUs);
}

void runServerLoop(EventLoop& loop, ChannelSdpTable& sdp, SettingsStorage& storage, Account& account,
                   TlsServerContext* tls, SpeakerOutput& speaker) {
  while (running) {
    DIZOZezova* current = nullptr;
    {
      std::lock_guard<std::mutex> lock(serverMutex);
      if (!server) {
        try {
          server = std::make_unique<DIZOZezova>(loop, sdp, &account, kRtspPort, streamSettings(storage.record()));
          server->useSpeaker(&speaker);
        } catch (const std::exception& e) {
          syslog(LOG_ERR, "[E] DizoZezova: the server could not be built: %s", e.what());
        }
        // A termination request that landed before the server existed.
        if (server && !running) server->stop();
      }
      current = server.get();
    }
    if (current == nullptr) {
      pauseUnlessStopping(kListenRetryUs);
      continue;
    }
    if (openListenerWithRetry(*current)) {
      if (tls != nullptr) {
        try {
          current->openSecureListener(kRtspsPort, *tls);
        } catch (const std::runtime_error& e) {
          syslog(LOG_ERR, "[E] RTSPS: %s", e.what());
        }
      }
      current->run();
    }
    std::lock_guard<std::mutex> lock(serverMutex);
    server.reset();
  }
}

// Clients hold a connection and UDP sockets each: take every descriptor the
// system allows this process.
void raiseDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace

int runService() {
  TerminationWatcher watcher;
  raiseDescriptorLimit();
  openlog("Rtsp", LOG_PERROR, LOG_USER);
  syslog(LOG_NOTICE, "\n\n/*************    DizoZezova start    ***********************/");

  if (!waitForReadiness()) {
    closelog();
    return 255;  // the exit(-1) status, after the watcher thread was joined
  }

  {
    // The process's one event loop and SDP table; everything that uses them
    // is made after them and gone before them.
    EventLoop loop;
    ChannelSdpTable sdp;
    auto connection = std::make_unique<MqttConnection>();
    auto storage = std::make_unique<SettingsStorage>(true);
    storage->Load();
    auto settings = std::make_unique<SettingsHandler>(*connection, *storage, onVideoSettingsChanged,
                                                      onAudioSettingsChanged, serverMutex);
    auto account = std::make_unique<Account>(*connection, loop);
    connection->SetClientId(kMqttClientId);

    const std::unique_ptr<TlsServerContext> tls = openRtspsContext();
    // The door's loudspeaker, for what clients say over their backchannel.
    BrokerSpeaker speaker;
    runServerLoop(loop, sdp, *storage, *account, tls.get(), speaker);

    closelog();
    // No handler may run once unregistering begins: the client goes first.
    connection->Close();
    account.reset();
    settings.reset();
    storage.reset();
    connection.reset();
  }
  return 0;
}
