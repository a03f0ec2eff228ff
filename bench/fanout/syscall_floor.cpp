// The system-call floors of the fan-out on this machine: the sending thread's
// CPU time per 1400-byte packet over loopback, while a second thread drains
// every receiver. The packets go round-robin to kDestinations receivers, as a
// fan-out spreads them over its viewers.
//
//   syscall_floor [PACKETS]   (default 200000 per case)
//
// Cases: one sendto per datagram; sendmmsg in batches of 32 datagrams; one
// TCP write per packet; one TCP writev of 32 packets. Prints one line per
// case: "floor case=NAME us_per_pkt=X wall_us_per_pkt=Y". The TCP sockets keep
// the defaults the server's RTSP connections have (Nagle on, blocking aside).
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "tests/support/loopback.h"

namespace {

constexpr size_t kPacketBytes = 1400;
constexpr unsigned kDestinations = 32;
constexpr unsigned kBatch = 32;
constexpr int kReceiveBuffer = 4 * 1024 * 1024;

void fail(const char* what) {
  std::fprintf(stderr, "syscall_floor: %s: %s\n", what, std::strerror(errno));
  std::exit(1);
}

uint64_t nowNs(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

void bigReceiveBuffer(int fd) {
  int size = kReceiveBuffer;
  if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0)
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
}

// Reads everything that arrives on `fds` until told to stop.
class Drain {
 public:
  explicit Drain(const std::vector<int>& fds) {
    epoll_ = epoll_create1(0);
    if (epoll_ < 0) fail("epoll_create1");
    for (int fd : fds) {
      epoll_event ev{};
      ev.events = EPOLLIN;
      ev.data.fd = fd;
      if (epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev) != 0) fail("epoll_ctl");
    }
    thread_ = std::thread([this] { run(); });
  }
  ~Drain() {
    stop_.store(true);
    thread_.join();
    close(epoll_);
  }

 private:
  void run() {
    static uint8_t buffer[256 * 1024];
    epoll_event events[64];
    while (!stop_.load()) {
      const int n = epoll_wait(epoll_, events, 64, 20);
      for (int e = 0; e < n; ++e)
        while (recv(events[e].data.fd, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
        }
    }
  }

  int epoll_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

void report(const char* name, unsigned packets, const std::function<void()>& send) {
  const uint64_t cpu0 = nowNs(CLOCK_THREAD_CPUTIME_ID), wall0 = nowNs(CLOCK_MONOTONIC);
  send();
  const uint64_t cpu1 = nowNs(CLOCK_THREAD_CPUTIME_ID), wall1 = nowNs(CLOCK_MONOTONIC);
  std::printf("floor case=%s us_per_pkt=%.3f wall_us_per_pkt=%.3f\n", name, (cpu1 - cpu0) / 1e3 / packets,
              (wall1 - wall0) / 1e3 / packets);
  std::fflush(stdout);
}

void udpCases(unsigned packets) {
  std::vector<int> receivers;
  std::vector<sockaddr_in> destinations;
  for (unsigned i = 0; i < kDestinations; ++i) {
    const int fd = boundUdp();
    if (fd < 0) fail("udp receiver");
    bigReceiveBuffer(fd);
    receivers.push_back(fd);
    destinations.push_back(loopbackAddress(localPort(fd)));
  }
  const int sender = socket(AF_INET, SOCK_DGRAM, 0);
  if (sender < 0) fail("socket");
  static uint8_t packet[kPacketBytes];
  {
    Drain drain(receivers);
    report("sendto", packets, [&] {
      for (unsigned i = 0; i < packets; ++i)
        if (sendto(sender, packet, sizeof packet, 0, reinterpret_cast<const sockaddr*>(&destinations[i % kDestinations]),
                   sizeof(sockaddr_in)) < 0 &&
            errno != ENOBUFS && errno != EAGAIN)
          fail("sendto");
    });
    iovec iov{packet, sizeof packet};
    mmsghdr msgs[kBatch] = {};
    for (unsigned k = 0; k < kBatch; ++k) {
      msgs[k].msg_hdr.msg_name = &destinations[k % kDestinations];
      msgs[k].msg_hdr.msg_namelen = sizeof(sockaddr_in);
      msgs[k].msg_hdr.msg_iov = &iov;
      msgs[k].msg_hdr.msg_iovlen = 1;
    }
    report("sendmmsg32", packets / kBatch * kBatch, [&] {
      for (unsigned b = 0; b < packets / kBatch; ++b)
        for (unsigned done = 0; done < kBatch;) {
          const int n = sendmmsg(sender, msgs + done, kBatch - done, 0);
          if (n < 0 && errno != ENOBUFS && errno != EAGAIN) fail("sendmmsg");
          done += n > 0 ? static_cast<unsigned>(n) : 1;  // a refused datagram is a lost one
        }
    });
  }
  for (int fd : receivers) close(fd);
  close(sender);
}

void writeAll(int fd, const iovec* iov, int count, size_t bytes) {
  // Blocking sockets: a short write only happens on a signal.
  const ssize_t n = writev(fd, iov, count);
  if (n < 0) fail("writev");
  if (static_cast<size_t>(n) != bytes) fail("short writev");
}

void tcpCases(unsigned packets) {
  const int listener = listenLoopback(kDestinations);
  const uint16_t port = localPort(listener);
  std::vector<int> senders, receivers;
  for (unsigned i = 0; i < kDestinations; ++i) {
    const int fd = tryConnectLoopback(port);
    if (fd < 0) fail("connect");
    senders.push_back(fd);
    const int accepted = accept(listener, nullptr, nullptr);
    if (accepted < 0) fail("accept");
    receivers.push_back(accepted);
  }
  static uint8_t packet[kPacketBytes];
  {
    Drain drain(receivers);
    report("tcp_write", packets, [&] {
      for (unsigned i = 0; i < packets; ++i) {
        const ssize_t n = write(senders[i % kDestinations], packet, sizeof packet);
        if (n != static_cast<ssize_t>(sizeof packet)) fail("write");
      }
    });
    iovec iov[kBatch];
    for (iovec& v : iov) v = {packet, sizeof packet};
    report("tcp_writev32", packets / kBatch * kBatch, [&] {
      for (unsigned b = 0; b < packets / kBatch; ++b)
        writeAll(senders[b % kDestinations], iov, kBatch, kBatch * sizeof packet);
    });
  }
  for (int fd : senders) close(fd);
  for (int fd : receivers) close(fd);
  close(listener);
}

}  // namespace

int main(int argc, char** argv) {
  const long packets = argc > 1 ? std::atol(argv[1]) : 200000;
  if (argc > 2 || packets < static_cast<long>(kBatch)) {
    std::fprintf(stderr, "usage: syscall_floor [PACKETS]   (at least %u)\n", kBatch);
    return 2;
  }
  try {
    udpCases(static_cast<unsigned>(packets));
    tcpCases(static_cast<unsigned>(packets));
  } catch (const std::runtime_error& e) {
    fail(e.what());  // a loopback helper's failure
  }
  return 0;
}
