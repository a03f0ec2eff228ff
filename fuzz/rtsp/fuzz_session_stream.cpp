// The session's byte-stream splitting: arbitrary bytes arriving in arbitrary
// reads never crash the session; it answers only with whole answers and stops
// (as the server closes it) at the first error. Until then, it answers each
// request that the framing delimits and the parser takes, pipelined or not,
// once and in order (its CSeq where the answer shows one), also those beyond
// what one read answers.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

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

// The CSeq of each request in `stream` the session answers while nothing
// fails: framed, taken by the parser, up to the first incomplete one.
std::vector<unsigned long long> expectedCSeqs(const std::string& stream) {
  std::vector<unsigned long long> cseqs;
  size_t at = 0;
  while (at < stream.size()) {
    const RequestFraming framing = frameRequest(stream.data() + at, stream.size() - at);
    if (framing.status != FramingStatus::Complete) break;
    const ParsedRequest parsed = parseRequest(stream.data() + at, framing.headerLength);
    if (parsed.state == ParseState::Complete) {
      const HeaderField* cseq = findHeader(parsed.request, HeaderId::CSeq);
      cseqs.push_back(std::stoull(cseq != nullptr ? cseq->value : "1", nullptr, 10));
    }
    at += framing.length;
  }
  return cseqs;
}

// The answers in `text`, each whole: status line and headers, then the body
// its Content-length gives. Aborts on anything else.
std::vector<std::string> splitAnswers(const std::string& text) {
  std::vector<std::string> answers;
  size_t at = 0;
  while (at < text.size()) {
    if (text.compare(at, 9, "RTSP/1.0 ") != 0) std::abort();
    const size_t end = text.find("\r\n\r\n", at);
    if (end == std::string::npos) std::abort();
    size_t next = end + 4;
    const size_t length = text.find("\r\nContent-length: ", at);
    if (length != std::string::npos && length < end) next += std::stoul(text.substr(length + 18));
    if (next > text.size()) std::abort();
    answers.push_back(text.substr(at, next - at));
    at = next;
  }
  return answers;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World* world = new World;  // lives for the whole run
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return 0;
  std::string sent;
  std::string answers;
  bool failed = false;
  {
    RTSPSession session(fds[1], "127.0.0.1", "127.0.0.1", 554, &world->server);
    // Each read: one length byte (chunk of 1..256 bytes) and the chunk.
    size_t at = 0;
    while (at < size) {
      const size_t chunk = std::min<size_t>(size_t{data[at]} + 1, size - at - 1);
      ++at;
      if (chunk == 0) break;
      if (write(fds[0], data + at, chunk) != static_cast<ssize_t>(chunk)) break;
      sent.append(reinterpret_cast<const char*>(data + at), chunk);
      at += chunk;
      try {
        session.onReadable();
        // The server's loop would call it in its next passes: this session
        // is none of its table's.
        while (session.requestsWaiting()) session.resumeRequests();
      } catch (const std::exception&) {
        failed = true;  // the server would close the connection here
        break;
      }
      char out[4096];
      ssize_t n;
      while ((n = recv(fds[0], out, sizeof out, MSG_DONTWAIT)) > 0) answers.append(out, static_cast<size_t>(n));
    }
  }
  close(fds[0]);
  close(fds[1]);
  const std::vector<std::string> whole = splitAnswers(answers);
  if (failed) return 0;
  const std::vector<unsigned long long> cseqs = expectedCSeqs(sent);
  if (whole.size() != cseqs.size()) std::abort();
  for (size_t i = 0; i < whole.size(); ++i) {
    const size_t at = whole[i].find("\r\nCSeq: ");
    if (at != std::string::npos && std::stoull(whole[i].substr(at + 8)) != cseqs[i]) std::abort();
  }
  return 0;
}
