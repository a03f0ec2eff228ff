// Plays the device's account service on the simulated device: answers every
// "users/list/retrieve/rtsp" request with the users list kept in a JSON file
// (the payload of "users/list/rtsp"), publishes the list as soon as it is
// connected, and again within a second whenever the file changes. Connects
// as the broker account "sim-account" and reconnects like the service does.
//
//   account_service [USERS.json]   default: sim/users.json of the source tree
//
// Runs until SIGINT or SIGTERM.
#include <signal.h>
#include <sys/stat.h>

#include <cstdio>
#include <ctime>
#include <string>

#include "config/mqtt_connection.h"
#include "config/mqtt_topics.h"
#include "config/targeted_notification.h"
#include "tools/tool_files.h"

namespace {

constexpr char kClientId[] = "sim-account";
// A users list far beyond any real one is a wrong file.
constexpr size_t kMaxListBytes = 64 * 1024;

class UsersListPublisher : public TargetedNotification {
 public:
  UsersListPublisher(MqttConnection& connection, std::string path)
      : connection_(connection), path_(std::move(path)) {
    topics_.insert(kTopicUsersListRetrieveRtsp);
    connection_.Register(this);
  }
  ~UsersListPublisher() override { connection_.Unregister(this); }

  bool OnMessage(const char*, const char*, int) override { return publish("request"); }
  void OnConnected() override { publish("connected"); }

  bool publish(const char* reason) {
    std::string list;
    if (!ReadWholeFile(path_.c_str(), kMaxListBytes, list)) {
      std::fprintf(stderr, "account_service: cannot read %s\n", path_.c_str());
      return false;
    }
    const bool sent = connection_.Publish(kTopicUsersListRtsp, list.c_str());
    std::printf("account_service: users list %s (%s)\n", sent ? "published" : "NOT published", reason);
    std::fflush(stdout);
    return sent;
  }

 private:
  MqttConnection& connection_;
  const std::string path_;
};

bool modificationTime(const std::string& path, timespec& out) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return false;
  out = st.st_mtim;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2) {
    std::fprintf(stderr, "usage: account_service [USERS.json]\n");
    return 2;
  }
  const std::string path = argc == 2 ? argv[1] : RTSPD_SOURCE_DIR "/sim/users.json";
  // Blocked before any thread exists, so that only sigtimedwait sees them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  // Taken before connecting: a change made once the first list is out is seen.
  timespec seen{};
  modificationTime(path, seen);
  MqttConnection connection;
  UsersListPublisher publisher(connection, path);
  connection.SetClientId(kClientId);
  std::printf("account_service: serving %s on \"%s\"\n", path.c_str(), kTopicUsersListRtsp);
  std::fflush(stdout);
  const timespec poll{1, 0};
  while (sigtimedwait(&stopSignals, nullptr, &poll) < 0) {
    timespec now{};
    if (modificationTime(path, now) && (now.tv_sec != seen.tv_sec || now.tv_nsec != seen.tv_nsec)) {
      seen = now;
      publisher.publish("file changed");
    }
  }
  connection.Close();
  return 0;
}
