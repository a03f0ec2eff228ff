// The interleaved reader on arbitrary bytes from a client: it never reads past
// them, and either consumes everything or names, inside them, where the next
// read resumes ("$" of an incomplete frame, or request text).
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "rtsp/dizo_zezova.h"
#include "rtsp/interleaved_rtsp_session.h"
#include "rtsp/rtsp_session.h"
#include "tests/support/test_server.h"

namespace {
struct World {
  World() : users(std::map<std::string, std::string>{{"alice", "s3cret"}}), server(loop, &users, 554) {
    socketpair(AF_UNIX, SOCK_STREAM, 0, fds);
    session = new RTSPSession(fds[1], "127.0.0.1", "127.0.0.1", 554, &server);
    const std::string describe = "DESCRIBE rtsp://127.0.0.1:554/channel1 RTSP/1.0\r\nCSeq: 1\r\n\r\n";
    session->rtsp().processRequest(describe.data(), describe.size());
    for (int track = 0; track < 2; ++track) {
      const std::string uri = "rtsp://127.0.0.1:554/channel1/track=" + std::to_string(track);
      const std::string setup = "SETUP " + uri + " RTSP/1.0\r\nCSeq: 2\r\nAuthorization: " +
                                digestAuthorization("alice", "s3cret", "SETUP", uri, session->rtsp().nonce()) +
                                "\r\nTransport: RTP/AVP/TCP;unicast;interleaved=" +
                                (track == 0 ? "0-1" : "2-3") + "\r\n\r\n";
      session->rtsp().processRequest(setup.data(), setup.size());
    }
    transport = new InterleavedRTSPSession(session);
  }
  EventLoop loop;
  FixedUsers users;
  DIZOZezova server;
  int fds[2] = {-1, -1};
  RTSPSession* session;
  InterleavedRTSPSession* transport;
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World* world = new World;  // lives for the whole run
  // An exact-size copy, so that reading past the input is caught.
  uint8_t* bytes = static_cast<uint8_t*>(std::malloc(size == 0 ? 1 : size));
  std::copy(data, data + size, bytes);
  int resume = -1;
  const int status = world->transport->readInterleaved(bytes, static_cast<unsigned>(size), 0, resume);
  if (status != MEDIA_OK && status != MEDIA_EMPTY_UNIT) std::abort();
  if (status == MEDIA_EMPTY_UNIT && (resume < 0 || static_cast<size_t>(resume) >= size)) std::abort();
  std::free(bytes);
  return 0;
}
