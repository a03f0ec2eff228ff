// Sockets on the loopback interface: TCP connections and listeners, a
// connected pair, bound UDP sockets and the UDP port pairs a player receives
// media on. Every descriptor is close-on-exec, so that a child process a test
// starts holds none of them.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// 127.0.0.1:`port`.
sockaddr_in loopbackAddress(uint16_t port);

// A TCP connection to 127.0.0.1:`port`; throws std::runtime_error when it cannot be made.
int connectLoopback(uint16_t port);
// The same; -1 (errno set) when it cannot be made.
int tryConnectLoopback(uint16_t port);

// A TCP connection to `port` on 127.0.0.1 from `localAddress` (any address of
// 127.0.0.0/8 is the loopback's own); -1 when it cannot be made.
int connectFrom(const char* localAddress, uint16_t port);

// A TCP listener on an ephemeral loopback port (localPort tells which).
int listenLoopback(int backlog);

// A UDP socket bound to `port` (0: a free one) of `address`; -1 when the bind fails.
int boundUdp(uint16_t port = 0, in_addr_t address = INADDR_LOOPBACK);

// Two UDP sockets on consecutive loopback ports (RTP, then RTCP), trying a
// few times; false (both -1) when no such pair was free.
bool boundUdpPair(int (&fds)[2]);

// The local port of a bound socket.
uint16_t localPort(int fd);

// A connected TCP pair: `client` is the peer, `serverFd` belongs to the session.
struct TcpPair {
  TcpPair();
  ~TcpPair();
  TcpPair(const TcpPair&) = delete;
  TcpPair& operator=(const TcpPair&) = delete;

  int client = -1;
  int serverFd = -1;
};

// Makes the server end non-blocking with 4 KiB of buffer on either side, so
// that a large write stops part way.
void narrow(const TcpPair& pair);

// A player's RTP and RTCP ports (consecutive) on loopback.
class UdpPorts {
 public:
  UdpPorts();  // throws std::runtime_error when no pair is free
  ~UdpPorts();
  UdpPorts(const UdpPorts&) = delete;
  UdpPorts& operator=(const UdpPorts&) = delete;

  // "rtp-rtcp", as the Transport header's client_port gives them.
  std::string clientPort() const;

  // RTP datagrams queued or arriving within `ms`, by the server port they come from.
  std::map<uint16_t, int> rtpSources(int ms);
  // The longest time without an RTP datagram within the next `ms`, counted
  // from the call (what was queued before is read first).
  long longestGapMs(int ms);

  // A datagram as it arrived on either port; `arrivalUs` on the steady clock.
  struct Datagram {
    bool rtcp;
    int64_t arrivalUs;
    std::vector<uint8_t> bytes;
  };
  // The datagrams queued or arriving on either port within `ms`, in order of arrival.
  std::vector<Datagram> receive(int ms);

  // `count` receiver reports about `ssrc`, from the RTCP port to the
  // server's RTCP port on loopback.
  void sendReports(uint16_t serverRtcpPort, uint32_t ssrc, int count) const;

 private:
  int fd_[2] = {-1, -1};
};
