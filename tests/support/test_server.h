// A real server on an ephemeral loopback port with a fixed users list, run on
// its own thread, and a scripted RTSP client on a real TCP socket.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "common/user_directory.h"
#include "device/media_broker_segment.h"
#include "rtsp/dizo_zezova.h"
#include "rtsp/md5.h"
#include "rtsp/sdp.h"
#include "core/event_loop.h"
#include "tests/support/loopback.h"

class FixedUsers : public UserPasswordSource {
 public:
  explicit FixedUsers(std::map<std::string, std::string> users) : users_(std::move(users)) {}
  std::string GetPassword(const char* user) override {
    auto it = users_.find(user);
    return it == users_.end() ? std::string() : it->second;
  }

 private:
  std::map<std::string, std::string> users_;
};

// Three channels; channel 1: 7 = 1920x1080, frame-rate code 5 = 30 fps,
// profile 1 = 4D0029; audio L16/16000.
inline StreamSettings testStreamSettings() {
  StreamSettings settings;
  settings.video.channels[0] = {7, 5, 1};
  settings.audio = {0, 16000};
  return settings;
}

// Its stream manager subscribes on a broker instance of its own: a camera
// feed that another test runs meanwhile (on the device's instance) must not
// reach its clients between their answers.
class RunningServer {
 public:
  // `speaker` (not owned, may be null) is where the clients' talk-back plays.
  explicit RunningServer(SpeakerOutput* speaker = nullptr)
      : instance_("Wire" + std::to_string(getpid()) + "N" + std::to_string(++servers_)),
        users_({{"alice", "s3cret"}, {"bob", "pa:ss w\"rd"}}) {
    setMediaBrokerInstance(instance_.c_str());
    server_ = std::make_unique<DIZOZezova>(loop_, sdp_, &users_, 0, testStreamSettings());
    server_->openListener();
    server_->useSpeaker(speaker);
    port_ = server_->listeningPort();
    thread_ = std::thread([this] { server_->run(); });
  }
  ~RunningServer() {
    server_->stop();  // wakes the loop: run() returns at once
    thread_.join();
    server_.reset();
    setMediaBrokerInstance("");
  }
  uint16_t port() const { return port_; }

 private:
  static inline int servers_ = 0;
  std::string instance_;
  EventLoop loop_;
  ChannelSdpTable sdp_;
  FixedUsers users_;
  std::unique_ptr<DIZOZezova> server_;
  uint16_t port_ = 0;
  std::thread thread_;
};

// Moves the first whole answer (headers, then Content-length bytes of body)
// out of `buffer` into `response`; false while it is incomplete.
inline bool takeResponse(std::string& buffer, std::string& response) {
  const size_t headerEnd = buffer.find("\r\n\r\n");
  if (headerEnd == std::string::npos) return false;
  size_t bodyLength = 0;
  const size_t at = buffer.find("Content-length: ");
  if (at != std::string::npos && at < headerEnd) bodyLength = std::stoul(buffer.substr(at + 16));
  const size_t total = headerEnd + 4 + bodyLength;
  if (buffer.size() < total) return false;
  response = buffer.substr(0, total);
  buffer.erase(0, total);
  return true;
}

class RtspClient {
 public:
  explicit RtspClient(uint16_t port) : fd_(connectLoopback(port)) {}
  ~RtspClient() { close(fd_); }
  RtspClient(const RtspClient&) = delete;
  RtspClient& operator=(const RtspClient&) = delete;

  int fd() const { return fd_; }

  void send(const std::string& text) const {
    if (::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(text.size()))
      throw std::runtime_error("send to the test server failed");
  }

  // One whole answer (headers, then Content-length bytes of body); empty when
  // the server closed the connection or sent nothing within the bound.
  std::string readResponse() {
    std::string response;
    while (!takeResponse(buffer_, response))
      if (!readMore()) return std::string();
    return response;
  }

  // True when the server closes the connection (within the bound) without
  // sending anything more.
  bool closedByServer() {
    while (readMore()) {
    }
    return eof_ && buffer_.empty();
  }

  // Whatever arrives within `ms` milliseconds.
  std::string drain(int ms) {
    pollfd p{fd_, POLLIN, 0};
    while (poll(&p, 1, ms) > 0) {
      char chunk[4096];
      const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) break;
      buffer_.append(chunk, static_cast<size_t>(n));
    }
    std::string out;
    out.swap(buffer_);
    return out;
  }

 private:
  bool readMore() {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 10000) <= 0) return false;
    char chunk[4096];
    const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) {
      eof_ = true;
      return false;
    }
    buffer_.append(chunk, static_cast<size_t>(n));
    return true;
  }

  int fd_;
  std::string buffer_;
  bool eof_ = false;
};

// Authorization value a well-behaved client sends for the server's realm.
inline std::string digestAuthorization(const std::string& user, const std::string& password,
                                       const std::string& method, const std::string& uri, const std::string& nonce) {
  const std::string realm = "Orvanta IP camera device";
  const std::string ha1 = md5Hex(user + ":" + realm + ":" + password);
  const std::string ha2 = md5Hex(method + ":" + uri);
  return "Digest username=\"" + user + "\", realm=\"" + realm + "\", nonce=\"" + nonce + "\", uri=\"" + uri +
         "\", response=\"" + md5Hex(ha1 + ":" + nonce + ":" + ha2) + "\"";
}
