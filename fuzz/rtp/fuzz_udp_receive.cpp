// UDP receive path: a datagram reaches the receive callback whole (up to the
// 2048-byte cap) exactly when it comes from the client's address and port;
// one from anywhere else never reaches the server's socket, which is
// connected to the client.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "rtp/udp_sink.h"
#include "core/event_loop.h"
#include "tests/support/loopback.h"

namespace {
struct World {
  World()
      : server(boundUdp()),
        client(boundUdp()),
        stranger(boundUdp()),
        sink(loop, "127.0.0.1", localPort(client), server, false) {
    sink.setReceiveCallback([this](unsigned char* data, unsigned int length, unsigned long long) {
      received.assign(reinterpret_cast<char*>(data), length);
      ++calls;
      return MediaStatus::Ok;
    });
  }
  EventLoop loop;
  int server;
  int client;
  int stranger;
  UDPSink sink;
  std::string received;
  int calls = 0;
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World* world = new World;  // lives for the whole run
  if (size == 0) return 0;
  const bool fromClient = (data[0] & 1) != 0;
  const size_t length = std::min<size_t>(size - 1, 4096);
  sockaddr_in to = loopbackAddress(localPort(world->server));
  if (sendto(fromClient ? world->client : world->stranger, data + 1, length, 0, reinterpret_cast<sockaddr*>(&to),
             sizeof to) != static_cast<ssize_t>(length))
    return 0;
  const int before = world->calls;
  pollfd readable{world->server, POLLIN, 0};
  if (!fromClient) {
    // The kernel drops it at once: nothing to read (a read would wait for
    // ever); loopback delivers within the send.
    if (poll(&readable, 1, 0) != 0) std::abort();
    return 0;
  }
  world->sink.onReadable(world->server);
  if (world->calls != before + 1) std::abort();
  const size_t kept = std::min<size_t>(length, 2048);
  if (world->received.size() != kept || std::memcmp(world->received.data(), data + 1, kept) != 0) std::abort();
  return 0;
}
