// The RTSP server and stream manager as the service runs them (their own
// event loop and SDP table, default stream settings, broker subscriptions, pump threads),
// without the MQTT side: the users come from a file of "user:password" lines
// that the benchmark writes. For measuring, not for deployment.
//
//   streaming_host PORT USERS_FILE [BROKER_INSTANCE] [--no-instant-start]
//
// --no-instant-start: a PLAY waits for the next key frame (for comparison).
// Runs until SIGINT/SIGTERM.
#include <signal.h>
#include <syslog.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include "common/user_directory.h"
#include "device/media_broker_segment.h"
#include "rtsp/dizo_zezova.h"
#include "rtsp/sdp.h"
#include "core/event_loop.h"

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
  if (argc > 3 && std::string(argv[argc - 1]) == "--no-instant-start") {
    settings.instantStart = false;
    --argc;
  }
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: %s PORT USERS_FILE [BROKER_INSTANCE] [--no-instant-start]\n", argv[0]);
    return 2;
  }
  if (argc == 4) setMediaBrokerInstance(argv[3]);
  openlog("Rtsp", 0, LOG_USER);
  FileUsers users(argv[2]);
  EventLoop loop;
  ChannelSdpTable sdp;
  DIZOZezova server(loop, sdp, &users, static_cast<uint16_t>(std::atoi(argv[1])), settings);
  gServer = &server;
  signal(SIGINT, onSignal);
  signal(SIGTERM, onSignal);
  server.openListener();
  server.run();
  gServer = nullptr;
  return 0;
}
