// Load client of the fan-out benchmark: N viewers of one channel, video track
// only, in one thread on epoll with non-blocking sockets, over one of
//   udp   RTSP, RTP over UDP
//   tcp   RTSP, RTP interleaved in the connection
//   tls   RTSPS (--port is the server's TLS port), SRTP interleaved in the TLS
//         connection, which the client decrypts with OpenSSL as a player does
//   srtp  RTSPS control connection, SRTP over UDP
// Each viewer runs DESCRIBE (401, then with Digest credentials),
// SETUP track=0 and PLAY. Their starts are spread over --spread seconds
// (default 1, a key-frame interval of the benchmark's clip), and at most
// --parallel of them are between connect and PLAY at once (the server refuses
// more than a few unauthenticated connections from one address).
//
// Once every viewer has seen its first key-frame packet (or --start-timeout
// passed) and --settle seconds more have gone by (default 1: a viewer that
// started on the server's cached key frame has joined the live stream at its
// next key frame, as one that waited for it), the window runs: RTP packets, bytes and sequence gaps are counted
// per viewer, and the server's CPU time (its threads' scheduler run time) is
// read at both ends, so CPU per delivered packet comes from the server itself.
// In the window the client drains its sockets every --drain-ms milliseconds
// (default 5) on its own clock instead of sleeping on them: over loopback the
// sender's system call runs the receiver's side too, wake-up included, so a
// client asleep on its sockets bills the server one wake-up of the client per
// access unit, which a viewer across the network never costs it. --drain-ms 0
// sleeps on the sockets as before the window.
// With --viewers 0 the window measures the server at idle.
//
// SRTP keeps the RTP header in clear: packets, sequence gaps and bytes are
// counted from it without decrypting. Only the search for a viewer's first
// key frame decrypts (libsrtp, under the key of the SDP's a=crypto line),
// and only the packets up to that one.
//
// With --handshakes N the client plays nothing: it opens N TLS connections
// to --port one after the other, each completing the handshake and an
// OPTIONS, and reports the server's CPU per connection and the wall time of
// the handshakes.
//
//   load_client --port P --users FILE [--viewers N] [--transport udp|tcp|tls|srtp]
//               [--channel C] [--window SECONDS] [--server-pid PID]
//               [--parallel K] [--spread SECONDS] [--start-timeout SECONDS]
//               [--settle SECONDS] [--drain-ms MS]
//   load_client --port P --users FILE --handshakes N [--server-pid PID]
//
// USERS_FILE holds "user:password" (the first line is used), so the password
// never shows in a process list. Prints one line of key=value figures on
// standard output; progress and failures go to standard error. Exit status 0
// when every viewer played, 1 otherwise, 2 on bad arguments.
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "common/byte_order.h"
#include "core/monotonic_clock.h"
#include "rtsp/md5.h"
#include "tests/support/loopback.h"
#include "tests/support/srtp_receiver.h"

namespace {

// Receive buffer asked for each RTP socket: a 1080p key frame is 40 to 100
// packets of ~2.3 KiB kernel truesize each on loopback, and the single-threaded
// client may be a few milliseconds late to read. Root gets it whole
// (SO_RCVBUFFORCE); a user gets at most net.core.rmem_max. A TCP viewer's
// connection gets the same, fixed before it connects: left to the kernel's
// autotuning, the window grows differently after a key frame sent at PLAY
// than after a wait for the next one, and loopback bills that work to the
// server's sends (some 25 % per packet at 100 viewers).
constexpr int kReceiveBuffer = 4 * 1024 * 1024;
// Bytes kept per viewer of the control connection (RTSP text and, over TCP, the media).
constexpr size_t kStreamBuffer = 256 * 1024;
// Datagrams taken per recvmmsg.
constexpr unsigned kRecvBatch = 64;
constexpr size_t kDatagramSize = 2048;
// UDP viewers send a GET_PARAMETER this often: the server ends a UDP session
// after 60 s without a request or an RTCP report.
constexpr uint64_t kKeepAliveUs = 20000000;
constexpr size_t kMaxEvents = 256;

constexpr uint8_t kNalIdr = 5;
constexpr uint8_t kNalSps = 7;
constexpr uint8_t kNalStapA = 24;
constexpr uint8_t kNalFuA = 28;

enum class State { Idle, Connecting, Handshake, Challenge, Describe, Setup, Play, Playing, Failed };
enum class Transport { Udp, Tcp, Tls, Srtp };
enum class Socket : uint64_t { Control = 0, Rtp = 1, Rtcp = 2 };

struct Viewer {
  int control = -1;
  int rtp = -1;
  int rtcp = -1;
  SSL* tls = nullptr;    // tls and srtp: the control connection's TLS
  std::unique_ptr<SrtpReceiver> srtp;  // tls and srtp: decrypts the packets up to the first key frame
  State state = State::Idle;
  std::vector<uint8_t> in;  // unparsed bytes of the control connection
  size_t filled = 0;
  uint32_t cseq = 0;
  std::string realm, nonce, session;
  uint64_t playSentUs = 0, firstPacketUs = 0, firstKeyUs = 0, lastRequestUs = 0;
  // Extended (wrap-counted) highest sequence number seen.
  bool haveSeq = false;
  uint64_t highestSeq = 0;
  uint64_t windowBaseSeq = 0;
  bool windowHasBase = false;
  uint64_t packets = 0, bytes = 0;
  uint64_t unauthenticated = 0;  // packets up to the first key frame that libsrtp refused
};

struct Options {
  uint16_t port = 0;
  std::string usersFile;
  int viewers = 1;
  Transport transport = Transport::Udp;
  int handshakes = 0;
  int channel = 1;
  double windowS = 10;
  int serverPid = 0;
  int parallel = 4;
  double startTimeoutS = 5;
  double spreadS = 1;
  double settleS = 1;
  int drainMs = 5;
};

struct Packet {
  bool valid = false;
  uint16_t seq = 0;
  bool keyFrameStart = false;
};

// The fields the benchmark needs of one RTP packet carrying H.264 (RFC 6184):
// a key frame starts with an SPS or IDR slice, alone, first in a STAP-A, or
// as the first fragment of an FU-A.
Packet readPacket(const uint8_t* p, size_t length) {
  Packet packet;
  constexpr size_t kFixedHeader = 12;
  if (length < kFixedHeader || (p[0] & 0xC0) != 0x80) return packet;
  size_t at = kFixedHeader + 4u * (p[0] & 0x0F);
  if ((p[0] & 0x10) != 0) {
    if (length < at + 4) return packet;
    at += 4 + 4u * readBe16(p + at + 2);
  }
  if (length <= at) return packet;
  packet.valid = true;
  packet.seq = readBe16(p + 2);
  const uint8_t type = p[at] & 0x1F;
  uint8_t carried = type;
  if (type == kNalFuA && length > at + 1)
    carried = (p[at + 1] & 0x80) != 0 ? (p[at + 1] & 0x1F) : 0;
  else if (type == kNalStapA && length > at + 3)
    carried = p[at + 3] & 0x1F;
  packet.keyFrameStart = carried == kNalIdr || carried == kNalSps;
  return packet;
}

void fail(const char* what) {
  std::fprintf(stderr, "load_client: %s: %s\n", what, std::strerror(errno));
  std::exit(1);
}

const char* transportName(Transport t) {
  switch (t) {
    case Transport::Udp: return "udp";
    case Transport::Tcp: return "tcp";
    case Transport::Tls: return "tls";
    case Transport::Srtp: return "srtp";
  }
  return "?";
}
bool parseTransport(const std::string& name, Transport* out) {
  for (Transport t : {Transport::Udp, Transport::Tcp, Transport::Tls, Transport::Srtp})
    if (name == transportName(t)) {
      *out = t;
      return true;
    }
  return false;
}
bool secure(Transport t) { return t == Transport::Tls || t == Transport::Srtp; }
bool interleaved(Transport t) { return t == Transport::Tcp || t == Transport::Tls; }

// The oldest error OpenSSL queued on this thread, one line (the queue emptied).
std::string tlsError() {
  char text[256] = "unknown";
  if (const unsigned long code = ERR_get_error()) ERR_error_string_n(code, text, sizeof text);
  ERR_clear_error();
  return text;
}

// A player's TLS settings as the benchmark needs them: no certificate check
// (the server's certificate is self-signed), and read-ahead, so that one
// recv takes several records where there are.
SSL_CTX* newClientContext() {
  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  if (context == nullptr) {
    std::fprintf(stderr, "load_client: SSL_CTX_new: %s\n", tlsError().c_str());
    std::exit(1);
  }
  SSL_CTX_set_verify(context, SSL_VERIFY_NONE, nullptr);
  SSL_CTX_set_read_ahead(context, 1);
  return context;
}

// Run time of every thread of process `pid`, from the scheduler's own
// accounting (nanoseconds); 0 without a process to watch.
uint64_t serverCpuNs(int pid) {
  if (pid <= 0) return 0;
  const std::string dir = "/proc/" + std::to_string(pid) + "/task";
  DIR* tasks = opendir(dir.c_str());
  if (tasks == nullptr) return 0;
  uint64_t total = 0;
  while (const dirent* entry = readdir(tasks)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream in(dir + "/" + entry->d_name + "/schedstat");
    uint64_t runNs = 0;
    if (in >> runNs) total += runNs;
  }
  closedir(tasks);
  return total;
}

uint64_t ownCpuNs() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

// " NAME_n=.. NAME_med_ms=.. NAME_max_ms=.." of `values` (milliseconds, with
// `decimals`), and " NAME_missing=.." when fewer than `expected`.
void printStats(const char* name, std::vector<double> values, size_t expected, int decimals = 1) {
  if (values.empty()) {
    std::printf(" %s_n=0", name);
    return;
  }
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  const double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  std::printf(" %s_n=%zu %s_med_ms=%.*f %s_max_ms=%.*f", name, n, name, decimals, median, name, decimals,
              values.back());
  if (n < expected) std::printf(" %s_missing=%zu", name, expected - n);
}

class LoadClient {
 public:
  LoadClient(const Options& o, std::string user, std::string password)
      : o_(o), user_(std::move(user)), password_(std::move(password)), viewers_(static_cast<size_t>(o.viewers)) {
    base_ = std::string(secure(o.transport) ? "rtsps" : "rtsp") + "://127.0.0.1:" + std::to_string(o.port) +
            "/channel" + std::to_string(o.channel);
    if (secure(o.transport)) tls_ = newClientContext();
    epoll_ = epoll_create1(EPOLL_CLOEXEC);
    if (epoll_ < 0) fail("epoll_create1");
    for (Viewer& v : viewers_) v.in.resize(kStreamBuffer);
    for (unsigned i = 0; i < kRecvBatch; ++i) {
      iov_[i] = {datagrams_[i], kDatagramSize};
      msgs_[i].msg_hdr.msg_iov = &iov_[i];
      msgs_[i].msg_hdr.msg_iovlen = 1;
    }
  }
  ~LoadClient() {
    for (size_t i = 0; i < viewers_.size(); ++i) closeViewer(viewers_[i]);
    SSL_CTX_free(tls_);
  }
  LoadClient(const LoadClient&) = delete;
  LoadClient& operator=(const LoadClient&) = delete;

  // Connects and plays every viewer, their starts spread at random over
  // --spread seconds (a start in step with the key frames would show one
  // phase of the wait for the next one); returns when all have their first
  // key frame, or --start-timeout after the last start.
  void start() {
    const uint64_t begin = monotonicUs();
    const uint64_t spreadUs = static_cast<uint64_t>(o_.spreadS * 1e6);
    std::mt19937 random{std::random_device{}()};
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<uint64_t> due;
    for (size_t k = 0; k < viewers_.size(); ++k)
      due.push_back(begin + static_cast<uint64_t>(spreadUs * (k + unit(random)) / viewers_.size()));
    const uint64_t deadline = begin + spreadUs + static_cast<uint64_t>(o_.startTimeoutS * 1e6);
    size_t next = 0;
    for (uint64_t now = begin; now < deadline; now = monotonicUs()) {
      size_t pending = 0, done = 0;
      for (const Viewer& v : viewers_) {
        if (v.state != State::Idle && v.state != State::Playing && v.state != State::Failed) ++pending;
        if (v.state == State::Failed || (v.state == State::Playing && v.firstKeyUs != 0)) ++done;
      }
      if (done == viewers_.size()) return;
      while (pending < static_cast<size_t>(o_.parallel) && next < viewers_.size() && due[next] <= now) {
        connectViewer(next++);
        ++pending;
      }
      const uint64_t wait = next < viewers_.size() && due[next] > now ? (due[next] - now) / 1000 + 1 : 50;
      poll(static_cast<int>(std::min<uint64_t>(wait, 50)));
    }
  }

  // Keeps the viewers playing for `seconds`, counting nothing.
  void settle(double seconds) {
    const uint64_t end = monotonicUs() + static_cast<uint64_t>(seconds * 1e6);
    for (uint64_t now = monotonicUs(); now < end; now = monotonicUs()) {
      poll(static_cast<int>(std::min<uint64_t>((end - now) / 1000 + 1, 100)));
      keepAlive();
    }
  }

  // Counts for `seconds`, reading the server's CPU at both ends.
  void window(double seconds) {
    for (Viewer& v : viewers_) {
      v.packets = v.bytes = 0;
      v.windowHasBase = v.haveSeq;
      v.windowBaseSeq = v.highestSeq;
    }
    cpuStartNs_ = serverCpuNs(o_.serverPid);
    clientStartNs_ = ownCpuNs();
    windowStartUs_ = monotonicUs();
    const uint64_t end = windowStartUs_ + static_cast<uint64_t>(seconds * 1e6);
    timespec tick{};
    clock_gettime(CLOCK_MONOTONIC, &tick);
    for (uint64_t now = windowStartUs_; now < end; now = monotonicUs()) {
      if (o_.drainMs > 0) {
        // Asleep off the sockets; then everything that came meanwhile.
        tick.tv_nsec += o_.drainMs * 1000000L;
        tick.tv_sec += tick.tv_nsec / 1000000000L;
        tick.tv_nsec %= 1000000000L;
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &tick, nullptr);
        while (poll(0) == static_cast<int>(kMaxEvents)) {
        }
      } else {
        poll(static_cast<int>(std::min<uint64_t>((end - now) / 1000 + 1, 100)));
      }
      keepAlive();
    }
    windowUs_ = monotonicUs() - windowStartUs_;
    cpuEndNs_ = serverCpuNs(o_.serverPid);
    clientEndNs_ = ownCpuNs();
  }

  bool report() const {
    uint64_t packets = 0, bytes = 0, expected = 0, received = 0, unauthenticated = 0;
    size_t playing = 0, failed = 0, stalled = 0;
    std::vector<double> firstPacket, firstKey;
    for (const Viewer& v : viewers_) {
      if (v.state == State::Failed) ++failed;
      if (v.state == State::Playing) ++playing;
      if (v.firstPacketUs != 0) firstPacket.push_back((v.firstPacketUs - v.playSentUs) / 1e3);
      if (v.firstKeyUs != 0) firstKey.push_back((v.firstKeyUs - v.playSentUs) / 1e3);
      packets += v.packets;
      bytes += v.bytes;
      unauthenticated += v.unauthenticated;
      if (v.state == State::Playing && v.packets == 0) ++stalled;
      // Every viewer of a channel shares the packetizer's numbering: the gaps
      // within what each one saw during the window are its losses.
      if (v.windowHasBase && v.highestSeq > v.windowBaseSeq) {
        expected += v.highestSeq - v.windowBaseSeq;
        received += std::min<uint64_t>(v.packets, v.highestSeq - v.windowBaseSeq);
      }
    }
    const double windowS = windowUs_ / 1e6;
    const double serverMs = cpuStartNs_ && cpuEndNs_ ? (cpuEndNs_ - cpuStartNs_) / 1e6 : -1;
    std::printf("transport=%s viewers=%zu playing=%zu failed=%zu stalled=%zu window_s=%.2f packets=%" PRIu64
                " bytes=%" PRIu64 " mbit_s=%.1f loss_pct=%.3f",
                transportName(o_.transport), viewers_.size(), playing, failed, stalled, windowS, packets, bytes,
                windowS > 0 ? bytes * 8 / windowS / 1e6 : 0.0, expected ? 100.0 * (expected - received) / expected : 0.0);
    printStats("first_pkt", firstPacket, viewers_.size());
    printStats("first_key", firstKey, viewers_.size());
    if (secure(o_.transport)) std::printf(" srtp_unauthenticated=%" PRIu64, unauthenticated);
    if (serverMs >= 0)
      std::printf(" server_cpu_ms=%.1f server_cpu_ms_per_s=%.2f server_us_per_pkt=%.2f", serverMs,
                  windowS > 0 ? serverMs / windowS : 0.0, packets ? serverMs * 1e3 / packets : 0.0);
    const long privateKib = serverPrivateKib();
    if (privateKib >= 0) std::printf(" server_private_kib=%ld", privateKib);
    std::printf(" client_cpu_pct=%.1f\n", windowUs_ ? (clientEndNs_ - clientStartNs_) / 10.0 / windowUs_ : 0.0);
    return failed == 0 && playing == viewers_.size() && firstKey.size() == viewers_.size();
  }

 private:
  long serverPrivateKib() const {
    if (o_.serverPid <= 0) return -1;
    std::ifstream in("/proc/" + std::to_string(o_.serverPid) + "/smaps_rollup");
    std::string line;
    long total = 0;
    bool found = false;
    while (std::getline(in, line)) {
      long kib = 0;
      if (std::sscanf(line.c_str(), "Private_Clean: %ld", &kib) == 1 ||
          std::sscanf(line.c_str(), "Private_Dirty: %ld", &kib) == 1) {
        total += kib;
        found = true;
      }
    }
    return found ? total : -1;
  }

  void watch(int fd, size_t viewer, Socket kind, uint32_t events, int op = EPOLL_CTL_ADD) {
    epoll_event ev{};
    ev.events = events;
    ev.data.u64 = (static_cast<uint64_t>(viewer) << 2) | static_cast<uint64_t>(kind);
    if (epoll_ctl(epoll_, op, fd, &ev) != 0) fail("epoll_ctl");
  }

  static void closeViewer(Viewer& v) {
    SSL_free(v.tls);
    v.tls = nullptr;
    v.srtp.reset();
    for (int* fd : {&v.control, &v.rtp, &v.rtcp}) {
      if (*fd >= 0) close(*fd);
      *fd = -1;
    }
  }

  void drop(size_t i, const std::string& why) {
    std::fprintf(stderr, "load_client: viewer %zu: %s\n", i, why.c_str());
    closeViewer(viewers_[i]);
    viewers_[i].state = State::Failed;
  }

  void connectViewer(size_t i) {
    Viewer& v = viewers_[i];
    v.control = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (v.control < 0) fail("socket");
    if (interleaved(o_.transport)) {
      int size = kReceiveBuffer;
      if (setsockopt(v.control, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0)
        setsockopt(v.control, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    }
    const sockaddr_in server = loopbackAddress(o_.port);
    if (connect(v.control, reinterpret_cast<const sockaddr*>(&server), sizeof server) != 0 && errno != EINPROGRESS)
      return drop(i, std::string("connect: ") + std::strerror(errno));
    v.state = State::Connecting;
    watch(v.control, i, Socket::Control, EPOLLOUT);
  }

  std::string authorization(const Viewer& v, const char* method, const std::string& uri) const {
    const std::string ha1 = md5Hex(user_ + ":" + v.realm + ":" + password_);
    const std::string ha2 = md5Hex(std::string(method) + ":" + uri);
    return "Authorization: Digest username=\"" + user_ + "\", realm=\"" + v.realm + "\", nonce=\"" + v.nonce +
           "\", uri=\"" + uri + "\", response=\"" + md5Hex(ha1 + ":" + v.nonce + ":" + ha2) + "\"\r\n";
  }

  bool request(size_t i, const char* method, const std::string& uri, const std::string& headers, bool auth) {
    Viewer& v = viewers_[i];
    const std::string text = std::string(method) + " " + uri + " RTSP/1.0\r\nCSeq: " + std::to_string(++v.cseq) + "\r\n" +
                       headers + (auth ? authorization(v, method, uri) : std::string()) + "\r\n";
    v.lastRequestUs = monotonicUs();
    if (v.tls != nullptr) {
      // A request is small and the connection's send buffer all but empty:
      // a write that would block is a failure here.
      if (SSL_write(v.tls, text.data(), static_cast<int>(text.size())) == static_cast<int>(text.size())) return true;
      drop(i, "TLS write: " + tlsError());
      return false;
    }
    const ssize_t sent = send(v.control, text.data(), text.size(), MSG_NOSIGNAL);
    if (sent == static_cast<ssize_t>(text.size())) return true;
    drop(i, std::string("send: ") + (sent < 0 ? std::strerror(errno) : "short write"));
    return false;
  }

  // The server's TCP connection is up: over RTSPS the TLS handshake starts,
  // else the first DESCRIBE goes out.
  void onConnected(size_t i) {
    Viewer& v = viewers_[i];
    if (!secure(o_.transport)) return sendFirstDescribe(i);
    v.tls = SSL_new(tls_);
    if (v.tls == nullptr || SSL_set_fd(v.tls, v.control) != 1) return drop(i, "SSL_new: " + tlsError());
    SSL_set_connect_state(v.tls);
    v.state = State::Handshake;
    continueHandshake(i);
  }

  void sendFirstDescribe(size_t i) {
    Viewer& v = viewers_[i];
    watch(v.control, i, Socket::Control, EPOLLIN, EPOLL_CTL_MOD);
    if (request(i, "DESCRIBE", base_, "Accept: application/sdp\r\n", false)) v.state = State::Challenge;
  }

  void continueHandshake(size_t i) {
    Viewer& v = viewers_[i];
    const int result = SSL_do_handshake(v.tls);
    if (result == 1) return sendFirstDescribe(i);
    const int error = SSL_get_error(v.tls, result);
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE)
      return watch(v.control, i, Socket::Control, error == SSL_ERROR_WANT_READ ? EPOLLIN : EPOLLOUT, EPOLL_CTL_MOD);
    drop(i, "TLS handshake: " + tlsError());
  }

  // The SRTP receiver of the master key that the SDP's a=crypto line offers.
  bool openSrtp(Viewer& v, const std::string& sdp) {
    const size_t line = sdp.find("a=crypto:");
    const size_t key = line == std::string::npos ? line : sdp.find("inline:", line);
    if (key == std::string::npos || sdp.size() < key + 7 + 40) return false;
    try {
      v.srtp = std::make_unique<SrtpReceiver>(std::string_view(sdp).substr(key + 7, 40));
    } catch (const std::runtime_error&) {
      return false;
    }
    return true;
  }

  // Whether an SRTP packet starts a key frame: decrypted in a copy.
  bool srtpKeyFrameStart(Viewer& v, const uint8_t* data, size_t length) {
    if (length > sizeof clear_) return false;
    std::memcpy(clear_, data, length);
    size_t clearLength = length;
    if (!v.srtp->unprotect(clear_, clearLength, false)) {
      ++v.unauthenticated;
      return false;
    }
    return readPacket(clear_, clearLength).keyFrameStart;
  }

  std::string sessionHeader(const Viewer& v) const { return "Session: " + v.session + "\r\n"; }

  void openUdp(size_t i, uint16_t* rtpPort, uint16_t* rtcpPort) {
    Viewer& v = viewers_[i];
    for (int* fd : {&v.rtp, &v.rtcp}) {
      *fd = boundUdp();
      if (*fd < 0 || fcntl(*fd, F_SETFL, O_NONBLOCK) != 0) fail("UDP socket");
    }
    int size = kReceiveBuffer;
    if (setsockopt(v.rtp, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0)
      setsockopt(v.rtp, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    *rtpPort = localPort(v.rtp);
    *rtcpPort = localPort(v.rtcp);
    watch(v.rtp, i, Socket::Rtp, EPOLLIN);
    watch(v.rtcp, i, Socket::Rtcp, EPOLLIN);
  }

  // The value of header `name` (lower case) in a response head; empty when missing.
  static std::string headerValue(const std::string& head, const char* name) {
    std::string lower = head;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    const size_t at = lower.find(std::string("\r\n") + name + ":");
    if (at == std::string::npos) return std::string();
    size_t from = at + 3 + std::strlen(name);
    while (from < head.size() && head[from] == ' ') ++from;
    return head.substr(from, head.find("\r\n", from) - from);
  }

  // One complete RTSP response of viewer i (head, and body when it has one); moves the viewer on.
  void onResponse(size_t i, int status, const std::string& head, const std::string& body) {
    Viewer& v = viewers_[i];
    auto header = [&head](const char* name) { return headerValue(head, name); };
    auto quoted = [](const std::string& value, const char* key) {
      const size_t at = value.find(key);
      if (at == std::string::npos) return std::string();
      const size_t from = at + std::strlen(key);
      return value.substr(from, value.find('"', from) - from);
    };
    if (v.state == State::Playing) {
      if (status != 200) drop(i, "keep-alive answered " + std::to_string(status));
      return;
    }
    if (v.state == State::Challenge) {
      if (status != 401) return drop(i, "DESCRIBE without credentials answered " + std::to_string(status));
      const std::string challenge = header("www-authenticate");
      v.realm = quoted(challenge, "realm=\"");
      v.nonce = quoted(challenge, "nonce=\"");
      if (v.nonce.empty()) return drop(i, "no Digest challenge");
      if (request(i, "DESCRIBE", base_, "Accept: application/sdp\r\n", true)) v.state = State::Describe;
      return;
    }
    if (status != 200) return drop(i, "answered " + std::to_string(status) + " in step " +
                                          std::to_string(static_cast<int>(v.state)));
    if (v.state == State::Describe) {
      if (secure(o_.transport) && !openSrtp(v, body)) return drop(i, "DESCRIBE answer without an SRTP key");
      const char* profile = secure(o_.transport) ? "RTP/SAVP" : "RTP/AVP";
      std::string transport;
      if (interleaved(o_.transport)) {
        transport = std::string("Transport: ") + profile + "/TCP;unicast;interleaved=0-1\r\n";
      } else {
        uint16_t rtpPort = 0, rtcpPort = 0;
        openUdp(i, &rtpPort, &rtcpPort);
        transport = std::string("Transport: ") + profile + ";unicast;client_port=" + std::to_string(rtpPort) + "-" +
                    std::to_string(rtcpPort) + "\r\n";
      }
      if (request(i, "SETUP", base_ + "/track=0", transport, true)) v.state = State::Setup;
    } else if (v.state == State::Setup) {
      const std::string session = header("session");
      v.session = session.substr(0, session.find(';'));
      if (v.session.empty()) return drop(i, "SETUP answer without Session");
      v.playSentUs = monotonicUs();
      if (request(i, "PLAY", base_, sessionHeader(v) + "Range: npt=0.000-\r\n", true)) v.state = State::Play;
    } else if (v.state == State::Play) {
      v.state = State::Playing;
    }
  }

  void onRtp(Viewer& v, const uint8_t* data, size_t length, uint64_t now) {
    Packet packet = readPacket(data, length);
    if (!packet.valid) return;
    if (v.srtp != nullptr && v.firstKeyUs == 0) packet.keyFrameStart = srtpKeyFrameStart(v, data, length);
    if (v.firstPacketUs == 0) v.firstPacketUs = now;
    if (v.firstKeyUs == 0 && packet.keyFrameStart) v.firstKeyUs = now;
    ++v.packets;
    v.bytes += length;
    if (!v.haveSeq) {
      v.haveSeq = true;
      v.highestSeq = 0x10000u + packet.seq;  // room below for a late first packet
      return;
    }
    const uint16_t delta = static_cast<uint16_t>(packet.seq - static_cast<uint16_t>(v.highestSeq));
    if (delta != 0 && delta < 0x8000) v.highestSeq += delta;
  }

  // Control connection readable: RTSP answers and, interleaved, "$" frames.
  // Over TLS, every record OpenSSL took from the socket is read before
  // waiting again.
  void onControl(size_t i, uint64_t now) {
    Viewer& v = viewers_[i];
    do {
      const ssize_t n = readControl(i);
      if (n <= 0) return;
      v.filled += static_cast<size_t>(n);
      parseControl(i, now);
    } while (v.state != State::Failed && v.tls != nullptr && SSL_has_pending(v.tls));
  }

  // Bytes read into the viewer's buffer; 0 when there were none yet, or the
  // viewer failed.
  ssize_t readControl(size_t i) {
    Viewer& v = viewers_[i];
    uint8_t* into = v.in.data() + v.filled;
    const size_t room = v.in.size() - v.filled;
    if (v.tls != nullptr) {
      const int n = SSL_read(v.tls, into, static_cast<int>(room));
      if (n > 0) return n;
      const int error = SSL_get_error(v.tls, n);
      if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) return 0;
      drop(i, error == SSL_ERROR_ZERO_RETURN ? "server closed the connection" : "TLS read: " + tlsError());
      return 0;
    }
    const ssize_t n = recv(v.control, into, room, 0);
    if (n == 0) drop(i, "server closed the connection");
    if (n < 0 && errno != EAGAIN && errno != EINTR) drop(i, std::string("recv: ") + std::strerror(errno));
    return std::max<ssize_t>(n, 0);
  }

  void parseControl(size_t i, uint64_t now) {
    Viewer& v = viewers_[i];
    size_t at = 0;
    while (at < v.filled && v.state != State::Failed) {
      const uint8_t* p = v.in.data() + at;
      const size_t left = v.filled - at;
      if (p[0] == '$') {
        if (left < 4 || left < 4u + readBe16(p + 2)) break;
        const size_t length = readBe16(p + 2);
        if (p[1] == 0) onRtp(v, p + 4, length, now);
        at += 4 + length;
        continue;
      }
      const char* text = reinterpret_cast<const char*>(p);
      if (left < 5) break;
      if (std::memcmp(text, "RTSP/", 5) != 0) {
        // The SDP body may be shorter than its Content-length says: skip to
        // the next answer or frame.
        ++at;
        continue;
      }
      const std::string head(text, std::min<size_t>(left, 4096));
      const size_t end = head.find("\r\n\r\n");
      if (end == std::string::npos) break;
      // Over RTSPS the SDP carries the SRTP key, and comes whole.
      std::string body;
      if (v.state == State::Describe && secure(o_.transport)) {
        const size_t length = std::strtoul(headerValue(head.substr(0, end + 2), "content-length").c_str(), nullptr, 10);
        if (left < end + 4 + length) break;
        body.assign(text + end + 4, length);
      }
      at += end + 4 + body.size();
      onResponse(i, std::atoi(head.c_str() + 9), head.substr(0, end + 2), body);
    }
    if (v.state == State::Failed) return;
    v.filled -= at;
    std::memmove(v.in.data(), v.in.data() + at, v.filled);
    if (v.filled == v.in.size()) drop(i, "control buffer overflow");
  }

  void onDatagrams(size_t i, Socket kind, uint64_t now) {
    Viewer& v = viewers_[i];
    const int fd = kind == Socket::Rtp ? v.rtp : v.rtcp;
    for (int rounds = 0; rounds < 4; ++rounds) {
      const int n = recvmmsg(fd, msgs_, kRecvBatch, MSG_DONTWAIT, nullptr);
      if (n <= 0) return;
      if (kind == Socket::Rtp)
        for (int k = 0; k < n; ++k) onRtp(v, datagrams_[k], msgs_[k].msg_len, now);
      if (n < static_cast<int>(kRecvBatch)) return;
    }
  }

  // Handles what is ready, waiting up to `timeoutMs` for it; the events handled.
  int poll(int timeoutMs) {
    epoll_event events[kMaxEvents];
    const int n = epoll_wait(epoll_, events, kMaxEvents, timeoutMs);
    if (n < 0 && errno != EINTR) fail("epoll_wait");
    const uint64_t now = monotonicUs();
    for (int e = 0; e < n; ++e) {
      const size_t i = static_cast<size_t>(events[e].data.u64 >> 2);
      const Socket kind = static_cast<Socket>(events[e].data.u64 & 3);
      Viewer& v = viewers_[i];
      if (v.state == State::Failed) continue;
      if (kind != Socket::Control) {
        onDatagrams(i, kind, now);
      } else if (v.state == State::Connecting) {
        int error = 0;
        socklen_t length = sizeof error;
        getsockopt(v.control, SOL_SOCKET, SO_ERROR, &error, &length);
        if (error != 0) {
          drop(i, std::string("connect: ") + std::strerror(error));
          continue;
        }
        onConnected(i);
      } else if (v.state == State::Handshake) {
        continueHandshake(i);
      } else {
        onControl(i, now);
      }
    }
    return n;
  }

  void keepAlive() {
    if (interleaved(o_.transport)) return;
    const uint64_t now = monotonicUs();
    for (size_t i = 0; i < viewers_.size(); ++i) {
      Viewer& v = viewers_[i];
      if (v.state == State::Playing && now - v.lastRequestUs > kKeepAliveUs)
        request(i, "GET_PARAMETER", base_, sessionHeader(v), true);
    }
  }

  const Options o_;
  const std::string user_, password_;
  std::string base_;
  std::vector<Viewer> viewers_;
  int epoll_ = -1;
  SSL_CTX* tls_ = nullptr;  // RTSPS only
  uint8_t clear_[kDatagramSize];  // an SRTP packet decrypted
  uint8_t datagrams_[kRecvBatch][kDatagramSize];
  iovec iov_[kRecvBatch];
  mmsghdr msgs_[kRecvBatch] = {};
  uint64_t cpuStartNs_ = 0, cpuEndNs_ = 0, clientStartNs_ = 0, clientEndNs_ = 0;
  uint64_t windowStartUs_ = 0, windowUs_ = 0;
};

// --handshakes: TLS connections one after the other, each through the
// handshake and an OPTIONS, then closed (close_notify). Prints the server's
// CPU per connection over the whole run, and the wall time from connect() to
// the end of each handshake.
bool measureHandshakes(const Options& o) {
  SSL_CTX* context = newClientContext();
  const sockaddr_in server = loopbackAddress(o.port);
  const std::string options =
      "OPTIONS rtsps://127.0.0.1:" + std::to_string(o.port) + "/channel" + std::to_string(o.channel) +
      " RTSP/1.0\r\nCSeq: 1\r\n\r\n";
  std::vector<double> handshakeMs;
  std::string protocol = "-", cipher = "-", group = "-";
  size_t failed = 0;
  const uint64_t cpuStartNs = serverCpuNs(o.serverPid), clientStartNs = ownCpuNs(), startUs = monotonicUs();
  for (int k = 0; k < o.handshakes; ++k) {
    const uint64_t beginUs = monotonicUs();
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) fail("socket");
    const timeval timeout{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    // The request follows the client's last handshake flight at once: without
    // this, it would wait for the server's delayed ACK of that flight.
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    SSL* tls = SSL_new(context);
    bool done = tls != nullptr && connect(fd, reinterpret_cast<const sockaddr*>(&server), sizeof server) == 0 &&
                SSL_set_fd(tls, fd) == 1 && SSL_connect(tls) == 1;
    if (done) {
      handshakeMs.push_back((monotonicUs() - beginUs) / 1e3);
      protocol = SSL_get_version(tls);
      cipher = SSL_get_cipher_name(tls);
      if (const char* name = OBJ_nid2sn(SSL_get_negotiated_group(tls))) group = name;
      char answer[64] = {};
      done = SSL_write(tls, options.data(), static_cast<int>(options.size())) == static_cast<int>(options.size()) &&
             SSL_read(tls, answer, sizeof answer - 1) > 0 && std::strncmp(answer, "RTSP/1.0 200", 12) == 0;
      SSL_shutdown(tls);
    }
    if (!done) {
      ++failed;
      std::fprintf(stderr, "load_client: connection %d: %s\n", k,
                   ERR_peek_error() != 0 ? tlsError().c_str() : std::strerror(errno));
    }
    SSL_free(tls);
    close(fd);
  }
  const double wallS = (monotonicUs() - startUs) / 1e6;
  const double serverMs = (serverCpuNs(o.serverPid) - cpuStartNs) / 1e6;
  std::printf("handshakes=%d failed=%zu protocol=%s cipher=%s group=%s wall_s=%.3f server_cpu_ms=%.2f"
              " server_us_per_connection=%.1f client_cpu_ms=%.1f",
              o.handshakes, failed, protocol.c_str(), cipher.c_str(), group.c_str(), wallS, serverMs,
              o.handshakes > 0 ? serverMs * 1e3 / o.handshakes : 0.0, (ownCpuNs() - clientStartNs) / 1e6);
  printStats("handshake", handshakeMs, static_cast<size_t>(o.handshakes), 2);
  std::printf("\n");
  SSL_CTX_free(context);
  return failed == 0;
}

int usage() {
  std::fprintf(stderr,
               "usage: load_client --port P --users FILE [--viewers N] [--transport udp|tcp|tls|srtp]\n"
               "                   [--channel C] [--window SECONDS] [--server-pid PID] [--parallel K]\n"
               "                   [--spread SECONDS] [--start-timeout SECONDS] [--settle SECONDS]\n"
               "                   [--drain-ms MS]\n"
               "       load_client --port P --users FILE --handshakes N [--server-pid PID]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    const char* value = argv[i + 1];
    if (key == "--port") o.port = static_cast<uint16_t>(std::atoi(value));
    else if (key == "--users") o.usersFile = value;
    else if (key == "--viewers") o.viewers = std::atoi(value);
    else if (key == "--transport" && parseTransport(value, &o.transport)) continue;
    else if (key == "--handshakes") o.handshakes = std::atoi(value);
    else if (key == "--channel") o.channel = std::atoi(value);
    else if (key == "--window") o.windowS = std::atof(value);
    else if (key == "--server-pid") o.serverPid = std::atoi(value);
    else if (key == "--parallel") o.parallel = std::atoi(value);
    else if (key == "--start-timeout") o.startTimeoutS = std::atof(value);
    else if (key == "--spread") o.spreadS = std::atof(value);
    else if (key == "--settle") o.settleS = std::atof(value);
    else if (key == "--drain-ms") o.drainMs = std::atoi(value);
    else return usage();
  }
  if (argc % 2 == 0 || o.port == 0 || o.usersFile.empty() || o.viewers < 0 || o.parallel < 1 || o.windowS <= 0 ||
      o.spreadS < 0 || o.settleS < 0 || o.handshakes < 0 || o.drainMs < 0 || o.drainMs > 1000)
    return usage();
  signal(SIGPIPE, SIG_IGN);
  if (o.handshakes > 0) return measureHandshakes(o) ? 0 : 1;
  std::ifstream users(o.usersFile);
  std::string line;
  std::getline(users, line);
  const size_t colon = line.find(':');
  if (colon == std::string::npos) {
    std::fprintf(stderr, "load_client: %s: no user:password line\n", o.usersFile.c_str());
    return 2;
  }
  LoadClient client(o, line.substr(0, colon), line.substr(colon + 1));
  client.start();
  if (o.viewers > 0) client.settle(o.settleS);
  client.window(o.windowS);
  return client.report() ? 0 : 1;
}
