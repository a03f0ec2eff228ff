// The session's byte-stream splitting: arbitrary bytes arriving in arbitrary
// reads never crash the session; it answers only with whole status lines and
// stops (as the server closes it) at the first error.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>

#include "common/user_directory.h"
#include "rtsp/dizo_zezova.h"
#include "rtsp/rtsp_session.h"
#include "rtsp/sdp.h"
#include "core/event_loop.h"

namespace {
class OneUser : public UserPasswordSource {
 public:
  std::string GetPassword(const char* user) override { return std::string(user) == "alice" ? "s3cret" : ""; }
};

struct World {
  World() : server(loop, sdp, &users, 554) {}
  EventLoop loop;
  ChannelSdpTable sdp;
  OneUser users;
  DIZOZezova server;
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World* world = new World;  // lives for the whole run
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return 0;
  std::string answers;
  {
    RTSPSession session(fds[1], "127.0.0.1", "127.0.0.1", 554, &world->server);
    // Each read: one length byte (chunk of 1..256 bytes) and the chunk.
    size_t at = 0;
    while (at < size) {
      const size_t chunk = std::min<size_t>(size_t{data[at]} + 1, size - at - 1);
      ++at;
      if (chunk == 0) break;
      if (write(fds[0], data + at, chunk) != static_cast<ssize_t>(chunk)) break;
      at += chunk;
      try {
        session.onReadable();
      } catch (const std::exception&) {
        break;  // the server would close the connection here
      }
      char out[4096];
      ssize_t n;
      while ((n = recv(fds[0], out, sizeof out, MSG_DONTWAIT)) > 0) answers.append(out, static_cast<size_t>(n));
    }
  }
  close(fds[0]);
  close(fds[1]);
  if (!answers.empty() && answers.compare(0, 9, "RTSP/1.0 ") != 0) std::abort();
  return 0;
}
