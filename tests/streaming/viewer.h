// A scripted player on real sockets: one RTSP connection with Digest
// credentials for its nonce, whose answers are read whole while the "$"
// frames in between are counted per channel; floods of idle connections; and
// the descriptor count of this process, in which the server runs. The UDP
// port pairs a player receives media on are in tests/support/loopback.h.
#pragma once

#include <dirent.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/byte_order.h"
#include "tests/support/loopback.h"
#include "tests/support/test_server.h"

// Open descriptors of this process.
inline size_t openDescriptors() {
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return 0;
  size_t count = 0;
  while (const dirent* entry = readdir(dir))
    if (entry->d_name[0] != '.') ++count;
  closedir(dir);
  return count - 1;  // the directory's own
}

// The descriptor count once it is down to `level`, or after 5 s: the server
// closes what a client leaves on its own thread.
inline size_t descriptorsBackTo(size_t level) {
  size_t count = openDescriptors();
  for (int i = 0; i < 100 && count > level; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    count = openDescriptors();
  }
  return count;
}

// Idle connections from 127.0.0.2 and up: `perAddress` from each of
// `addresses` addresses, in that order, by address. Paced at one a
// millisecond: the listener's queue is short (15), and a connection beyond it
// waits a second for the kernel to retry. An entry is -1 where one failed.
inline std::vector<std::vector<int>> idleFlood(uint16_t port, int addresses, int perAddress) {
  std::vector<std::vector<int>> flood(static_cast<size_t>(addresses));
  for (int a = 0; a < addresses; ++a) {
    const std::string address = "127.0.0." + std::to_string(2 + a);
    for (int i = 0; i < perAddress; ++i) {
      flood[static_cast<size_t>(a)].push_back(connectFrom(address.c_str(), port));
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  return flood;
}

inline void closeAll(const std::vector<std::vector<int>>& flood) {
  for (const std::vector<int>& fds : flood)
    for (int fd : fds)
      if (fd >= 0) close(fd);
}

// Whether the server has closed `fd` (end of stream or reset) or does so
// within `ms`; data that arrives first is read and ignored.
inline bool closedWithin(int fd, int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0) <= 0) return false;
    char chunk[4096];
    if (recv(fd, chunk, sizeof chunk, MSG_DONTWAIT) <= 0) return true;
  }
}

// One RTSP connection to channel 1 (or `channel`) of the server on `port`,
// from 127.0.0.1 or from the loopback address `from`.
class Viewer {
 public:
  struct Answer {
    int status = -1;  // -1: no answer (closed, or nothing within 10 s)
    std::string text;
    std::map<int, int> framesBefore;  // "$" frames per channel since the last answer or frames()
    // server_port=a-b of a UDP SETUP answer: a; 0 when absent.
    uint16_t serverPort() const { return static_cast<uint16_t>(number("server_port=([0-9]+)-")); }
    uint32_t ssrc() const { return static_cast<uint32_t>(number("ssrc=0x([0-9a-fA-F]+)", 16)); }
    unsigned long number(const char* pattern, int base = 10) const {
      std::smatch match;
      return std::regex_search(text, match, std::regex(pattern)) ? std::stoul(match[1], nullptr, base) : 0;
    }
  };

  explicit Viewer(uint16_t port, int channel = 1, const char* from = nullptr)
      : fd_(from != nullptr ? connectFrom(from, port) : connectLoopback(port)),
        uri_("rtsp://127.0.0.1:" + std::to_string(port) + "/channel" + std::to_string(channel)) {}
  ~Viewer() { disconnect(); }
  // Later requests name channel `channel`.
  void setChannel(int channel) { uri_ = uri_.substr(0, uri_.rfind('/')) + "/channel" + std::to_string(channel); }
  Viewer(const Viewer&) = delete;
  Viewer& operator=(const Viewer&) = delete;

  // The password its credentials carry from now on (alice's by default).
  void setPassword(const std::string& password) { password_ = password; }

  // Sends `method` for the channel URI + `path` with alice's credentials
  // (the first call learns the nonce from a 401) unless `authorize` is
  // false, and reads its answer.
  Answer request(const std::string& method, const std::string& path = "/", const std::string& headers = "",
                 bool authorize = true) {
    if (authorize && nonce_.empty()) {
      const Answer challenge = request("DESCRIBE", "", "", false);
      std::smatch match;
      if (!std::regex_search(challenge.text, match, std::regex("nonce=\"([0-9a-f]{32})\""))) return challenge;
      nonce_ = match[1];
    }
    send(requestText(method, path, headers, authorize));
    return answer();
  }
  // The text of such a request; credentials need the nonce of an earlier request.
  std::string requestText(const std::string& method, const std::string& path = "/", const std::string& headers = "",
                          bool authorize = true) {
    const std::string uri = uri_ + path;
    std::string text = method + " " + uri + " RTSP/1.0\r\nCSeq: " + std::to_string(++cseq_) + "\r\n";
    if (authorize) text += "Authorization: " + digestAuthorization("alice", password_, method, uri, nonce_) + "\r\n";
    return text + headers + "\r\n";
  }
  void send(const std::string& text) const {
    if (::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(text.size()))
      throw std::runtime_error("send to the server failed");
  }
  // The next answer, and the "$" frames before it.
  Answer answer() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    Answer result;
    for (;;) {
      skipFrames();
      const size_t head = pending_.find("\r\n\r\n");
      if (!pending_.empty() && pending_[0] != '$' && head != std::string::npos) {
        std::smatch match;
        const std::string headers = pending_.substr(0, head + 4);
        size_t total = head + 4;
        if (std::regex_search(headers, match, std::regex("Content-length: ([0-9]+)\r\n")))
          total += std::stoul(match[1]);
        if (pending_.size() >= total) {
          result.text = pending_.substr(0, total);
          pending_.erase(0, total);
          result.framesBefore.swap(frames_);
          if (result.text.rfind("RTSP/1.0 ", 0) == 0) result.status = std::stoi(result.text.substr(9, 3));
          return result;
        }
      }
      if (!readSome(end)) return result;
    }
  }
  // "$" frames per channel since the last answer or call, reading for `ms`.
  std::map<int, int> frames(int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    do skipFrames();
    while (readSome(end));
    std::map<int, int> seen;
    seen.swap(frames_);
    return seen;
  }
  // Closes the connection (the server reads end of stream).
  void disconnect() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  int fd() const { return fd_; }

 private:
  void skipFrames() {
    while (pending_.size() >= 4 && pending_[0] == '$') {
      const size_t length = readBe16(reinterpret_cast<const uint8_t*>(pending_.data()) + 2);
      if (pending_.size() < 4 + length) return;
      ++frames_[static_cast<uint8_t>(pending_[1])];
      pending_.erase(0, 4 + length);
    }
  }
  bool readSome(std::chrono::steady_clock::time_point end) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    pollfd p{fd_, POLLIN, 0};
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char chunk[65536];
    const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    pending_.append(chunk, static_cast<size_t>(n));
    return true;
  }

  int fd_;
  std::string uri_;
  std::string nonce_;
  std::string password_ = "s3cret";
  std::string pending_;
  std::map<int, int> frames_;
  int cseq_ = 0;
};
