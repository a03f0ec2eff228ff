// A real server on an ephemeral loopback port, with RTSPS on a second one when
// asked (its key and certificate made in the test's temporary folder) (event loop on its own thread,
// a fixed users list or the test's own), its stream manager on a broker instance of its own, and
// optionally the camera feed publishing the sample clip into that instance
// under the size codes of the default record (7, 6, 3 for channels 1..3), and
// a speaker for the clients' talk-back when given.
#pragma once

#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "device/media_broker_producer.h"
#include "device/media_broker_segment.h"
#include "rtsp/dizo_zezova.h"
#include "tests/support/test_server.h"
#include "tls/tls_identity.h"
#include "tls/tls_server.h"

inline std::string uniqueBrokerInstance(const char* prefix) {
  static int count = 0;
  return prefix + std::to_string(getpid()) + "N" + std::to_string(++count);
}

inline void removeBrokerStreams() {
  for (int code = 1; code <= 9; ++code) MediaBrokerProducer::remove(StreamKind::Video, code);
  MediaBrokerProducer::remove(StreamKind::AudioIn, 0);
  MediaBrokerProducer::remove(StreamKind::AudioOut, 0);
}

class LiveServer {
 public:
  explicit LiveServer(const StreamSettings& settings = StreamSettings{},
                      const ConnectionLimits& limits = ConnectionLimits{}, UserPasswordSource* users = nullptr,
                      bool rtsps = false, SpeakerOutput* speaker = nullptr)
      : instance_(uniqueBrokerInstance("Live")), users_(std::map<std::string, std::string>{{"alice", "s3cret"}}) {
    setMediaBrokerInstance(instance_.c_str());
    server_ = std::make_unique<DIZOZezova>(loop_, sdp_, users != nullptr ? users : &users_, 0, settings);
    server_->setLimits(limits);
    server_->useSpeaker(speaker);
    server_->openListener();
    port_ = server_->listeningPort();
    if (rtsps) {
      TlsSubject subject;
      subject.commonName = "test-camera";
      subject.dnsNames = {"localhost"};
      subject.ipAddresses = {"127.0.0.1"};
      std::string error;
      if (!loadOrCreateTlsIdentity(testing::TempDir(), subject, identity_, error) ||
          !(tls_ = TlsServerContext::create(identity_, error)))
        throw std::runtime_error("RTSPS: " + error);
      server_->openSecureListener(0, *tls_);
      securePort_ = server_->secureListeningPort();
    }
    thread_ = std::thread([this] { server_->run(); });
  }
  ~LiveServer() {
    server_->stop();
    thread_.join();
    server_.reset();
    removeBrokerStreams();
    setMediaBrokerInstance("");
  }
  LiveServer(const LiveServer&) = delete;
  LiveServer& operator=(const LiveServer&) = delete;

  uint16_t port() const { return port_; }
  const std::string& instance() const { return instance_; }
  DIZOZezova& server() { return *server_; }
  EventLoop& loop() { return loop_; }
  std::string url(int channel) const {
    return "rtsp://alice:s3cret@127.0.0.1:" + std::to_string(port_) + "/channel" + std::to_string(channel);
  }
  uint16_t securePort() const { return securePort_; }
  std::string secureUrl(int channel) const {
    return "rtsps://alice:s3cret@127.0.0.1:" + std::to_string(securePort_) + "/channel" + std::to_string(channel);
  }
  // The server's certificate (PEM file), to pin.
  const std::string& certificateFile() const { return identity_.certificateFile; }

 private:
  std::string instance_;
  EventLoop loop_;
  ChannelSdpTable sdp_;
  FixedUsers users_;
  TlsIdentity identity_;
  std::unique_ptr<TlsServerContext> tls_;  // outlives the server
  std::unique_ptr<DIZOZezova> server_;
  uint16_t port_ = 0;
  uint16_t securePort_ = 0;
  std::thread thread_;
};
