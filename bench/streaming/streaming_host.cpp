// The RTSP server and stream manager as the service runs them (their own
// event loop and SDP table, default stream settings, broker subscriptions, pump threads),
// without the MQTT side: the users come from a file of "user:password" lines
// that the benchmark writes. Talk-back plays into the broker's audio-out
// stream as in the service. For measuring, not for deployment.
//
//   streaming_host PORT USERS_FILE [BROKER_INSTANCE] [--no-instant-start]
//                  [--rtsps-port PORT --tls-folder DIR]
//
// --no-instant-start: a PLAY waits for the next key frame (for comparison).
// --rtsps-port: the RTSPS listener too, with the key and certificate of DIR
// (made there when it holds neither, as the service does in its store).
// Runs until SIGINT/SIGTERM.
#include <signal.h>
#include <syslog.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/user_directory.h"
#include "device/media_broker_segment.h"
#include "rtp/broker_speaker.h"
#include "rtsp/dizo_zezova.h"
#include "rtsp/sdp.h"
#include "core/event_loop.h"
#include "tls/tls_identity.h"
#include "tls/tls_server.h"

namespace {
DIZOZezova* gServer = nullptr;

void onSignal(int) {
  if (gServer != nullptr) gServer->stop();
}

class FileUsers : public UserPasswordSource {
 public:
  explicit FileUsers(const char* path) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
      const size_t colon = line.find(':');
      if (colon != std::string::npos) users_[line.substr(0, colon)] = line.substr(colon + 1);
    }
  }
  std::string GetPassword(const char* user) override {
    auto it = users_.find(user);
    return it == users_.end() ? std::string() : it->second;
  }

 private:
  std::map<std::string, std::string> users_;
};
}  // namespace

int main(int argc, char** argv) {
  StreamSettings settings;
  std::vector<const char*> positional;
  int rtspsPort = 0;
  const char* tlsFolder = nullptr;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--no-instant-start") settings.instantStart = false;
    else if (arg == "--rtsps-port" && i + 1 < argc) rtspsPort = std::atoi(argv[++i]);
    else if (arg == "--tls-folder" && i + 1 < argc) tlsFolder = argv[++i];
    else positional.push_back(argv[i]);
  }
  if (positional.size() < 2 || positional.size() > 3 || (rtspsPort != 0) != (tlsFolder != nullptr)) {
    std::fprintf(stderr,
                 "usage: %s PORT USERS_FILE [BROKER_INSTANCE] [--no-instant-start]"
                 " [--rtsps-port PORT --tls-folder DIR]\n",
                 argv[0]);
    return 2;
  }
  if (positional.size() == 3) setMediaBrokerInstance(positional[2]);
  std::unique_ptr<TlsServerContext> tls;
  if (tlsFolder != nullptr) {
    TlsSubject subject;
    subject.commonName = "streaming-host";
    subject.ipAddresses = {"127.0.0.1"};
    TlsIdentity identity;
    std::string error;
    if (loadOrCreateTlsIdentity(tlsFolder, subject, identity, error)) tls = TlsServerContext::create(identity, error);
    if (!tls) {
      std::fprintf(stderr, "streaming_host: %s\n", error.c_str());
      return 1;
    }
  }
  openlog("Rtsp", 0, LOG_USER);
  FileUsers users(positional[1]);
  EventLoop loop;
  ChannelSdpTable sdp;
  BrokerSpeaker speaker;  // outlives the server, which plays into it
  DIZOZezova server(loop, sdp, &users, static_cast<uint16_t>(std::atoi(positional[0])), settings);
  gServer = &server;
  signal(SIGINT, onSignal);
  signal(SIGTERM, onSignal);
  server.useSpeaker(&speaker);
  server.openListener();
  if (tls) server.openSecureListener(static_cast<uint16_t>(rtspsPort), *tls);
  server.run();
  gServer = nullptr;
  return 0;
}
