#include "rtp/udp_sink.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "rtp/udp_ports.h"
#include "core/event_loop.h"
#include "tests/support/loopback.h"

namespace {

void sendTo(int from, uint16_t port, const std::string& bytes) {
  const sockaddr_in address = loopbackAddress(port);
  ASSERT_EQ(sendto(from, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&address), sizeof address),
            static_cast<ssize_t>(bytes.size()));
}

// Server socket (the sink's) and the client's socket, both on loopback.
class UdpSinkTest : public ::testing::Test {
 protected:
  UdpSinkTest() : server_(boundUdp()), client_(boundUdp()) {}
  ~UdpSinkTest() override {
    close(server_);
    close(client_);
  }
  EventLoop loop_;
  int server_;
  int client_;
};

TEST_F(UdpSinkTest, SendsWholeDatagramsToTheClient) {
  UDPSink sink(loop_, "127.0.0.1", localPort(client_), server_, false);
  const unsigned char packet[] = {0x80, 0x60, 0x00, 0x01, 0xde, 0xad};
  EXPECT_EQ(sink.send(packet, sizeof packet), MediaStatus::Ok);
  unsigned char received[16];
  sockaddr_in source{};
  socklen_t length = sizeof source;
  ASSERT_EQ(recvfrom(client_, received, sizeof received, 0, reinterpret_cast<sockaddr*>(&source), &length), 6);
  EXPECT_EQ(std::vector<unsigned char>(received, received + 6), std::vector<unsigned char>(packet, packet + 6));
  EXPECT_EQ(ntohs(source.sin_port), localPort(server_));
}

// A batch of datagrams of mixed sizes, each its own header and payload:
// whether the kernel cuts runs of one size or the sink sends them singly (a
// socket without UDP checksums cannot segment), each arrives whole and in order.
TEST_F(UdpSinkTest, BatchArrivesAsItsDatagramsWithOrWithoutSegmentation) {
  const unsigned sizes[] = {1414, 1414, 1414, 1414, 1000, 1478, 200, 200, 14};
  constexpr unsigned kCount = sizeof sizes / sizeof sizes[0];
  std::vector<std::vector<unsigned char>> datagrams;
  for (unsigned k = 0; k < kCount; ++k) {
    std::vector<unsigned char> datagram(sizes[k]);
    for (unsigned i = 0; i < sizes[k]; ++i) datagram[i] = static_cast<unsigned char>(k * 31 + i);
    datagrams.push_back(datagram);
  }
  iovec parts[2 * kCount];
  for (unsigned k = 0; k < kCount; ++k) {
    parts[2 * k] = {datagrams[k].data(), 12};
    parts[2 * k + 1] = {datagrams[k].data() + 12, sizes[k] - 12};
  }
  for (const bool checksums : {true, false}) {
    SCOPED_TRACE(checksums ? "checksums" : "no checksums");
    const int off = 1;
    if (!checksums) {
      ASSERT_EQ(setsockopt(server_, SOL_SOCKET, SO_NO_CHECK, &off, sizeof off), 0);
    }
    UDPSink sink(loop_, "127.0.0.1", localPort(client_), server_, false);
    for (int round = 0; round < 2; ++round) {  // the second after any fallback
      MediaStatus statuses[kCount];
      timeval now{};
      gettimeofday(&now, nullptr);
      sink.send(parts, kCount, statuses, now);
      for (unsigned k = 0; k < kCount; ++k) {
        EXPECT_EQ(statuses[k], MediaStatus::Ok) << k;
        unsigned char received[2048];
        const ssize_t n = recv(client_, received, sizeof received, MSG_DONTWAIT);
        ASSERT_EQ(n, static_cast<ssize_t>(sizes[k])) << k;
        EXPECT_EQ(std::vector<unsigned char>(received, received + n), datagrams[k]) << k;
      }
      EXPECT_EQ(recv(client_, parts, 1, MSG_DONTWAIT), -1);
    }
  }
}

TEST_F(UdpSinkTest, SendFailureIsReported) {
  // Port 0 is no destination: sendto refuses it.
  UDPSink sink(loop_, "127.0.0.1", 0, server_, false);
  const unsigned char packet[] = {1, 2, 3};
  EXPECT_EQ(sink.send(packet, sizeof packet), MediaStatus::SendFailed);
}

TEST_F(UdpSinkTest, OnlyTheClientsAddressAndPortReachTheCallback) {
  UDPSink sink(loop_, "127.0.0.1", localPort(client_), server_, false);
  std::vector<std::string> got;
  sink.setReceiveCallback([&](unsigned char* data, unsigned int length, unsigned long long time) {
    EXPECT_EQ(time, 0u);
    got.emplace_back(reinterpret_cast<char*>(data), length);
    return MediaStatus::Ok;
  });
  const int stranger = boundUdp();  // same address, other port
  struct Row {
    int from;
    std::string bytes;
  };
  const std::vector<Row> rows = {{stranger, "not yours"}, {client_, "rtcp one"}, {stranger, "again"},
                                 {client_, "rtcp two"}};
  for (const Row& row : rows) sendTo(row.from, localPort(server_), row.bytes);
  // The stranger's datagrams never reach the callback, whether the kernel
  // drops them (the socket is connected) or the handler does.
  pollfd p{server_, POLLIN, 0};
  while (got.size() < 2 && poll(&p, 1, 10000) == 1) loop_.runOnce(1000000);
  EXPECT_EQ(got, (std::vector<std::string>{"rtcp one", "rtcp two"}));
  close(stranger);
}

// A client's port that is closed answers each datagram with a refusal, which
// a connected socket reports on its next send: the packets are dropped, the
// link does not fail, and the handler takes the refusal without a callback.
TEST_F(UdpSinkTest, ARefusingPortDropsPacketsWithoutFailing) {
  const uint16_t port = localPort(client_);
  close(client_);
  UDPSink sink(loop_, "127.0.0.1", port, server_, false);
  int calls = 0;
  sink.setReceiveCallback([&](unsigned char*, unsigned int, unsigned long long) {
    ++calls;
    return MediaStatus::Ok;
  });
  const unsigned char packet[] = {0x80, 0x60, 0x00, 0x01};
  std::vector<MediaStatus> statuses;
  for (int k = 0; k < 4; ++k) statuses.push_back(sink.send(packet, sizeof packet));
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), MediaStatus::SendFailed), 0);
  EXPECT_GT(std::count(statuses.begin(), statuses.end(), MediaStatus::SendDropped), 0);
  sink.send(packet, sizeof packet);  // a last refusal, left for the handler
  pollfd p{server_, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 10000), 1);
  EXPECT_EQ(sink.onReadable(server_), 1);
  EXPECT_EQ(calls, 0);
  client_ = boundUdp();
}

TEST_F(UdpSinkTest, WithoutCallbackDatagramsAreDropped) {
  UDPSink sink(loop_, "127.0.0.1", localPort(client_), server_, false);
  sendTo(client_, localPort(server_), "x");
  pollfd p{server_, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 10000), 1);
  EXPECT_EQ(sink.onReadable(server_), 1);
  EXPECT_EQ(recv(server_, nullptr, 0, MSG_DONTWAIT), -1);  // consumed
}

TEST_F(UdpSinkTest, RegistrationFollowsTheSink) {
  {
    UDPSink sink(loop_, "127.0.0.1", localPort(client_), server_, false);
    EXPECT_TRUE(loop_.hasSocket(server_));
  }
  EXPECT_FALSE(loop_.hasSocket(server_));
  EXPECT_NE(fcntl(server_, F_GETFD), -1);  // not owned: still open

  const int owned = boundUdp();
  {
    UDPSink sink(loop_, "127.0.0.1", localPort(client_), owned, true);
  }
  EXPECT_EQ(fcntl(owned, F_GETFD), -1);  // owned: closed with the sink
}

TEST_F(UdpSinkTest, SetSocketReplacesTheDescriptor) {
  const int first = boundUdp();
  UDPSink sink(loop_, "127.0.0.1", localPort(client_), first, true);
  sink.setSocket(server_);
  EXPECT_FALSE(loop_.hasSocket(first));
  EXPECT_EQ(fcntl(first, F_GETFD), -1);
  EXPECT_TRUE(loop_.hasSocket(server_));
  EXPECT_EQ(sink.fd(), server_);
  server_ = boundUdp();  // the sink owns the old server_ now
}

TEST_F(UdpSinkTest, MinusOneIsNoSocketAndZeroIsASocket) {
  {
    UDPSink sink(loop_, "127.0.0.1", localPort(client_), -1, false);
    EXPECT_EQ(sink.fd(), -1);
    EXPECT_TRUE(loop_.empty());
    sink.setSocket(server_);
    EXPECT_TRUE(loop_.hasSocket(server_));
    sink.setSocket(-1);
    EXPECT_TRUE(loop_.empty());
    EXPECT_NE(fcntl(server_, F_GETFD), -1);  // not owned: left open
  }

  // A process started with its standard input closed gets descriptor 0 for
  // its first socket: the sink must unregister and close it like any other.
  const int savedInput = dup(0);
  ASSERT_GE(savedInput, 0);
  const int udp = boundUdp();
  ASSERT_EQ(dup2(udp, 0), 0);
  close(udp);
  const int next = boundUdp();
  {
    UDPSink sink(loop_, "127.0.0.1", localPort(client_), 0, true);
    EXPECT_TRUE(loop_.hasSocket(0));
    sink.setSocket(next);
    EXPECT_FALSE(loop_.hasSocket(0));
    EXPECT_EQ(fcntl(0, F_GETFD), -1);
  }
  EXPECT_TRUE(loop_.empty());
  EXPECT_EQ(fcntl(next, F_GETFD), -1);
  ASSERT_EQ(dup2(savedInput, 0), 0);
  close(savedInput);
}

}  // namespace
