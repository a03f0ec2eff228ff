// Real RTSP clients (FFmpeg's ffprobe, GStreamer's rtspsrc) against the
// server with a users list holding their user. A recording TCP proxy sits in
// between, so the test sees exactly what each side sent. No producer publishes
// here, so the clients wait for media after PLAY until they are stopped
// (tests/streaming plays real media).
#include <poll.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_server.h"

namespace {

// Forwards every connection to the server and records both directions.
class RecordingProxy {
 public:
  explicit RecordingProxy(uint16_t serverPort) : serverPort_(serverPort) {
    listener_ = listenLoopback(4);
    port_ = localPort(listener_);
    thread_ = std::thread([this] { pump(); });
  }
  ~RecordingProxy() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    for (const Link& link : links_) {
      close(link.client);
      close(link.server);
    }
    close(listener_);
  }
  uint16_t port() const { return port_; }
  // Everything the clients sent, and everything the server answered, over all
  // connections in order. Call after the client has exited.
  std::string fromClients() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    std::string all;
    for (const Link& link : links_) all += link.up;
    return all;
  }
  std::string fromServer() {
    fromClients();
    std::string all;
    for (const Link& link : links_) all += link.down;
    return all;
  }

 private:
  struct Link {
    int client;
    int server;
    std::string up;
    std::string down;
    bool open = true;
  };

  void pump() {
    while (!stop_) {
      std::vector<pollfd> fds{{listener_, POLLIN, 0}};
      for (const Link& link : links_) {
        fds.push_back({link.open ? link.client : -1, POLLIN, 0});
        fds.push_back({link.open ? link.server : -1, POLLIN, 0});
      }
      if (poll(fds.data(), fds.size(), 50) <= 0) continue;
      if (fds[0].revents & POLLIN) {
        const int client = accept(listener_, nullptr, nullptr);
        if (client >= 0) links_.push_back(Link{client, connectLoopback(serverPort_), "", ""});
        continue;
      }
      for (size_t i = 0; i < links_.size(); ++i) {
        Link& link = links_[i];
        if (fds[1 + 2 * i].revents) link.open = forward(link.client, link.server, link.up);
        if (link.open && fds[2 + 2 * i].revents) link.open = forward(link.server, link.client, link.down);
      }
    }
  }

  static bool forward(int from, int to, std::string& record) {
    char chunk[4096];
    const ssize_t n = recv(from, chunk, sizeof chunk, 0);
    if (n <= 0) {
      shutdown(to, SHUT_WR);
      return false;
    }
    record.append(chunk, static_cast<size_t>(n));
    return send(to, chunk, static_cast<size_t>(n), MSG_NOSIGNAL) == n;
  }

  uint16_t serverPort_;
  int listener_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::vector<Link> links_;  // proxy thread until stopped
  std::thread thread_;
};

// Runs a shell command to its end (bounded by `timeout`) with output discarded.
int run(const std::string& command, int seconds) {
  return std::system(("timeout " + std::to_string(seconds) + " " + command + " >/dev/null 2>&1").c_str());
}

struct Exchange {
  std::string request;   // request line
  std::string requestText;
  std::string status;    // status line of its answer
  std::string answerText;
};

// Pairs the recorded requests with the recorded answers, in order.
std::vector<Exchange> exchanges(const std::string& up, const std::string& down) {
  std::vector<Exchange> out;
  size_t at = 0;
  for (size_t end; (end = up.find("\r\n\r\n", at)) != std::string::npos; at = end + 4) {
    Exchange e;
    e.requestText = up.substr(at, end + 4 - at);
    e.request = e.requestText.substr(0, e.requestText.find("\r\n"));
    out.push_back(e);
  }
  at = 0;
  size_t index = 0;
  for (size_t end; index < out.size() && (end = down.find("\r\n\r\n", at)) != std::string::npos; ++index) {
    std::string head = down.substr(at, end + 4 - at);
    size_t body = 0;
    const size_t length = head.find("Content-length: ");
    if (length != std::string::npos) body = std::stoul(head.substr(length + 16));
    out[index].answerText = down.substr(at, end + 4 + body - at);
    out[index].status = head.substr(0, head.find("\r\n"));
    at = end + 4 + body;
  }
  return out;
}

struct PeerRow {
  const char* name;
  std::string command;  // {URL} and {PORT} filled in
  bool interleaved;
};

void checkConversation(const PeerRow& row) {
  RunningServer server;
  RecordingProxy proxy(server.port());
  const std::string port = std::to_string(proxy.port());
  std::string command = row.command;
  command.replace(command.find("{PORT}"), 6, port);
  run(command, 8);  // the conversation takes well under a second
  const std::vector<Exchange> seen = exchanges(proxy.fromClients(), proxy.fromServer());

  const std::string base = "rtsp://127.0.0.1:" + port + "/channel1";
  // OPTIONS, DESCRIBE (401), DESCRIBE with credentials (200), SETUP x2, PLAY.
  ASSERT_GE(seen.size(), 6u);
  EXPECT_EQ(seen[0].request.substr(0, 8), "OPTIONS ");
  EXPECT_EQ(seen[0].status, "RTSP/1.0 200 OK");
  EXPECT_EQ(seen[1].request, "DESCRIBE " + base + " RTSP/1.0");
  EXPECT_EQ(seen[1].status, "RTSP/1.0 401 Unauthorized");
  EXPECT_NE(seen[1].answerText.find("WWW-Authenticate: Digest realm=\"Orvanta IP camera device\",nonce=\""),
            std::string::npos);
  EXPECT_EQ(seen[2].request, "DESCRIBE " + base + " RTSP/1.0");
  EXPECT_NE(seen[2].requestText.find("Authorization: Digest "), std::string::npos);
  EXPECT_NE(seen[2].requestText.find("username=\"alice\""), std::string::npos);
  EXPECT_EQ(seen[2].status, "RTSP/1.0 200 OK");
  EXPECT_NE(seen[2].answerText.find("Content-Base: " + base + "/\r\n"), std::string::npos);

  const std::regex transport(row.interleaved ? "Transport: RTP/AVP/TCP;unicast;interleaved=[0-9]+-[0-9]+;ssrc=0x[01];"
                                               "mode=\"PLAY\"\r\n"
                                             : "Transport: RTP/AVP/UDP;unicast;client_port=[0-9]+-[0-9]+;server_port="
                                               "[0-9]+-[0-9]+;ssrc=0x[01];mode=\"PLAY\"\r\n");
  for (int track = 0; track < 2; ++track) {
    const Exchange& setup = seen[3 + track];
    EXPECT_EQ(setup.request, "SETUP " + base + "/track=" + std::to_string(track) + " RTSP/1.0");
    EXPECT_EQ(setup.status, "RTSP/1.0 200 OK");
    EXPECT_TRUE(std::regex_search(setup.answerText, transport)) << setup.answerText;
  }
  EXPECT_EQ(seen[5].request.substr(0, 5), "PLAY ");
  EXPECT_EQ(seen[5].status, "RTSP/1.0 200 OK");
}

TEST(Peers, FfprobeOverUdp) {
  checkConversation({"ffprobe udp", "ffprobe -rtsp_transport udp rtsp://alice:s3cret@127.0.0.1:{PORT}/channel1", false});
}

TEST(Peers, FfprobeOverTcp) {
  checkConversation({"ffprobe tcp", "ffprobe -rtsp_transport tcp rtsp://alice:s3cret@127.0.0.1:{PORT}/channel1", true});
}

TEST(Peers, GstreamerOverUdp) {
  checkConversation({"rtspsrc udp",
                     "gst-launch-1.0 rtspsrc location=rtsp://127.0.0.1:{PORT}/channel1 user-id=alice user-pw=s3cret "
                     "protocols=udp ! fakesink",
                     false});
}

TEST(Peers, GstreamerOverTcp) {
  checkConversation({"rtspsrc tcp",
                     "gst-launch-1.0 rtspsrc location=rtsp://127.0.0.1:{PORT}/channel1 user-id=alice user-pw=s3cret "
                     "protocols=tcp ! fakesink",
                     true});
}

}  // namespace
