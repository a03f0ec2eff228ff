// The service against the simulated device's real broker: the users list
// behind the Digest check, the reconnection, the live settings and the
// shutdown. First the users list wired into a real server in this process
// (the channel the stream manager would register is registered by the test),
// then the real rtspd binary on port 554.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "config/account.h"
#include "config/mqtt_connection.h"
#include "config/mqtt_topics.h"
#include "rtsp/dizo_zezova.h"
#include "rtsp/sdp.h"
#include "core/event_loop.h"
#include "tests/support/child_process.h"
#include "tests/support/client_tools.h"
#include "tests/support/loopback.h"
#include "tests/support/mqtt_test_broker.h"
#include "tests/support/test_server.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::steady_clock;

const char kUsersList[] =
    R"([{"name":"admin","password":"Intercom-2026","role":100},{"name":"viewer","password":"viewer-pass","role":30}])";
const char kUsersListWithNewUser[] =
    R"([{"name":"admin","password":"Intercom-2026","role":100},{"name":"viewer","password":"viewer-pass","role":30},)"
    R"({"name":"newcomer","password":"fresh-pass","role":40}])";
const char kWarning[] = "[W] \033[0;31mprogram termination abnormally!\033[0;39m";

int statusOf(const std::string& response) {
  return response.size() > 12 && response.compare(0, 9, "RTSP/1.0 ") == 0 ? std::stoi(response.substr(9, 3)) : -1;
}

// A client on one connection: DESCRIBE answered 401 gives the connection's
// nonce, later requests carry credentials for it (RFC 2617, no qop).
class DigestClient {
 public:
  explicit DigestClient(uint16_t port, int channel = 1)
      : client_(port), url_("rtsp://127.0.0.1:" + std::to_string(port) + "/channel" + std::to_string(channel)) {}

  // Status of a DESCRIBE with `user`'s credentials; the SDP in `sdp` when given.
  int describe(const std::string& user, const std::string& password, std::string* sdp = nullptr) {
    std::string response;
    const int status = authorized(user, password, "DESCRIBE", "", "", &response);
    if (sdp != nullptr && status > 0) *sdp = response.substr(response.find("\r\n\r\n") + 4);
    return status;
  }
  // Status of `method` on the channel URL + `path` with `user`'s credentials
  // and the further `headers`; the answer in `answer` when given.
  int authorized(const std::string& user, const std::string& password, const std::string& method,
                 const std::string& path, const std::string& headers = "", std::string* answer = nullptr) {
    if (nonce_.empty() && !fetchNonce()) return -1;
    const std::string uri = url_ + path;
    const std::string authorization = digestAuthorization(user, password, method, uri, nonce_);
    const std::string response = request(method, path, "Authorization: " + authorization + "\r\n" + headers);
    if (answer != nullptr) *answer = response;
    return statusOf(response);
  }
  // Status of an OPTIONS: the connection is still served.
  int options() { return statusOf(request("OPTIONS", "", "")); }
  bool closedByServer() { return client_.closedByServer(); }

 private:
  std::string request(const std::string& method, const std::string& path, const std::string& headers) {
    client_.send(method + " " + url_ + path + " RTSP/1.0\r\nCSeq: " + std::to_string(++cseq_) + "\r\n" +
                 headers + "\r\n");
    return client_.readResponse();
  }
  bool fetchNonce() {
    const std::string response = request("DESCRIBE", "", "");
    const size_t at = response.find("nonce=\"");
    if (statusOf(response) != 401 || at == std::string::npos) return false;
    nonce_ = response.substr(at + 7, response.find('"', at + 7) - at - 7);
    return true;
  }

  RtspClient client_;
  std::string url_;
  std::string nonce_;
  int cseq_ = 0;
};

// A peer on the test account that sees the service's retrieve requests.
std::unique_ptr<mqtt_test::Peer> retrievePeer() {
  auto peer = std::make_unique<mqtt_test::Peer>("sim-test", ("test-service-" + std::to_string(getpid())).c_str());
  if (!peer->waitConnected() || !peer->subscribe({kTopicUsersListRetrieveRtsp})) return nullptr;
  return peer;
}

size_t retrieveCount(mqtt_test::Peer& peer) {
  size_t n = 0;
  for (const mqtt_test::Message& m : peer.waitMessages(0)) n += m.first == kTopicUsersListRetrieveRtsp;
  return n;
}

// Waits until `status()` gives `expected` (a published list takes its way
// through the broker); the last status seen.
template <typename Status>
int eventually(int expected, Status status) {
  int got = -1;
  for (int i = 0; i < 100 && (got = status()) != expected; ++i) std::this_thread::sleep_for(milliseconds(20));
  return got;
}

// --- The users list behind a real server in this process ---

class BrokerUsersServer : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_TEST_BROKER();
    peer_ = retrievePeer();
    ASSERT_NE(peer_, nullptr);
    sdp_.addChannelSdpInfo(7, 5, 1, 97, 0, 16000);
    account_ = std::make_unique<Account>(connection_, loop_);
    server_ = std::make_unique<DIZOZezova>(loop_, sdp_, account_.get(), 0);
    // The tests retry a login until a published list is in: no guessing to lock out.
    ConnectionLimits limits;
    limits.logins.freeFailures = 1000;
    server_->setLimits(limits);
    server_->openListener();
    thread_ = std::thread([this] { server_->run(); });
    connection_.SetClientId(kMqttClientId);
    ASSERT_EQ(peer_->waitMessages(1).size(), 1u);  // the request after connecting
  }
  void TearDown() override {
    if (server_) {
      server_->stop();
      thread_.join();
    }
    connection_.Close();
    server_.reset();
    account_.reset();
  }

  MqttConnection connection_;
  EventLoop loop_;
  ChannelSdpTable sdp_;
  std::unique_ptr<mqtt_test::Peer> peer_;
  std::unique_ptr<Account> account_;
  std::unique_ptr<DIZOZezova> server_;
  std::thread thread_;
};

TEST_F(BrokerUsersServer, TheFirstRequestWaitsForTheListAndIsAnsweredWhenItArrives) {
  DigestClient client(server_->listeningPort());
  // The list is answered only once the waiting request has asked for it: it
  // then arrives while the request waits, and the server takes it at once.
  std::thread accountService([this] {
    if (peer_->waitMessages(2).size() >= 2) peer_->publish(kTopicUsersListRtsp, kUsersList);
  });
  const auto start = steady_clock::now();
  const int first = client.describe("admin", "Intercom-2026");
  const auto took = steady_clock::now() - start;
  accountService.join();
  EXPECT_EQ(first, 200);
  EXPECT_LT(took, milliseconds(450));  // before the wait would have ended
  EXPECT_EQ(client.describe("viewer", "wrong"), 401);
  EXPECT_EQ(retrieveCount(*peer_), 2u);
}

TEST_F(BrokerUsersServer, ListedUsersPassOthersGet401AndANewListCountsAtOnce) {
  ASSERT_TRUE(peer_->publish(kTopicUsersListRtsp, kUsersList));
  DigestClient client(server_->listeningPort());
  std::string sdp;
  ASSERT_EQ(eventually(200, [&] { return client.describe("viewer", "viewer-pass", &sdp); }), 200);
  EXPECT_NE(sdp.find("m=video 0 RTP/AVP 96"), std::string::npos) << sdp;
  // A request that came before the list asked for it: once a marker has
  // arrived, that request has too.
  ASSERT_TRUE(connection_.Publish(kTopicUsersListRetrieveRtsp, "held"));
  ASSERT_TRUE(eventually(1, [&] { return peer_->waitMessages(0).back().second == "held"; }));
  const size_t requestsWithListHeld = retrieveCount(*peer_);
  struct Row {
    const char* name;
    const char* user;
    const char* password;
    int status;
  };
  const Row rows[] = {
      {"listed user", "admin", "Intercom-2026", 200},
      {"name in other case", "ADMIN", "Intercom-2026", 200},
      {"wrong password", "admin", "intercom-2026", 401},
      {"unknown user", "intruder", "Intercom-2026", 401},
      {"user not yet listed", "newcomer", "fresh-pass", 401},
  };
  for (const Row& r : rows) EXPECT_EQ(client.describe(r.user, r.password), r.status) << r.name;

  ASSERT_TRUE(peer_->publish(kTopicUsersListRtsp, kUsersListWithNewUser));
  EXPECT_EQ(eventually(200, [&] { return client.describe("newcomer", "fresh-pass"); }), 200);
  EXPECT_EQ(client.describe("newcomer", "wrong"), 401);
  // A held list is never asked for again, whoever is looked up. The service's
  // messages keep their order: a marker arriving proves none is still on its way.
  ASSERT_TRUE(connection_.Publish(kTopicUsersListRetrieveRtsp, "marker"));
  ASSERT_TRUE(eventually(1, [&] { return peer_->waitMessages(0).back().second == "marker"; }));
  EXPECT_EQ(retrieveCount(*peer_), requestsWithListHeld + 1);
}

// --- The real service binary ---

class BrokerService : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_TEST_BROKER();
    char dir[] = "/tmp/rtspd-service-store-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    storeDir_ = dir;
    setenv("RTSPD_FILE_STORE_DIR", storeDir_.c_str(), 1);  // the service inherits it
    ASSERT_EQ(0, std::system((std::string(SUPERVISOR_BINARY) + " ready").c_str()));
    peer_ = retrievePeer();
    ASSERT_NE(peer_, nullptr);
  }
  void TearDown() override {
    service_.reset();
    std::system((std::string(SUPERVISOR_BINARY) + " clear").c_str());
    std::system(("rm -rf " + storeDir_).c_str());
    unsetenv("RTSPD_FILE_STORE_DIR");
  }
  // Starts the service and waits for its request for the users list (it is
  // connected and subscribed by then) and for its listener.
  void startService() {
    service_ = std::make_unique<ChildProcess>(std::vector<std::string>{RTSPD_BINARY});
    ASSERT_GE(peer_->waitMessages(1).size(), 1u) << service_->log();
    ASSERT_EQ(peer_->waitMessages(0).front(), mqtt_test::Message(kTopicUsersListRetrieveRtsp, "1"));
    ASSERT_TRUE(waitListening()) << service_->log();
  }
  // A client whose OPTIONS was answered: while a server is being rebuilt, a
  // connection can still land in the old listener's queue and be dropped.
  std::unique_ptr<DigestClient> servedClient(int channel = 1) {
    for (int i = 0; i < 100; ++i) {
      try {
        auto client = std::make_unique<DigestClient>(554, channel);
        if (client->options() == 200) return client;
      } catch (const std::runtime_error&) {  // refused: no listener yet
      }
      std::this_thread::sleep_for(milliseconds(50));
    }
    return nullptr;
  }
  bool waitListening() { return servedClient() != nullptr; }
  // A stopped server's run() returns within about a second and its
  // destruction closes every connection: one still served after that was not
  // rebuilt.
  static bool stillServed(DigestClient& client) {
    std::this_thread::sleep_for(milliseconds(1500));
    return client.options() == 200;
  }
  void publishSettings(const char* topic, const char* document) { ASSERT_TRUE(peer_->publish(topic, document)); }
  int stop() {
    service_->signal(SIGTERM);
    return service_->waitExit(seconds(5));
  }

  std::string storeDir_;
  std::unique_ptr<mqtt_test::Peer> peer_;
  std::unique_ptr<ChildProcess> service_;
};

TEST_F(BrokerService, ConnectsAsksForTheUsersListAndTakesIt) {
  startService();
  ASSERT_TRUE(peer_->publish(kTopicUsersListRtsp, kUsersList));
  EXPECT_TRUE(service_->waitForLine("[I] Users list has been updated (2)", seconds(5))) << service_->log();
  EXPECT_EQ(stop(), 0) << service_->log();
  EXPECT_EQ(service_->log().find("Intercom-2026"), std::string::npos);  // no password in the log
}

TEST_F(BrokerService, ReconnectsAfterTheBrokerRestartsAndAsksAgain) {
  startService();
  ASSERT_TRUE(peer_->publish(kTopicUsersListRtsp, kUsersList));
  ASSERT_TRUE(service_->waitForLine("[I] Users list has been updated (2)", seconds(5))) << service_->log();
  DigestClient client(554);
  ASSERT_EQ(client.options(), 200);

  peer_.reset();
  ASSERT_TRUE(mqtt_test::brokerScript("stop"));
  const auto lost = steady_clock::now();
  ASSERT_TRUE(mqtt_test::brokerScript("start"));
  peer_ = retrievePeer();
  ASSERT_NE(peer_, nullptr);
  ASSERT_GE(peer_->waitMessages(1).size(), 1u) << service_->log();
  // 500 ms to close the dead client, 4000 ms to the next one, and the restart itself.
  EXPECT_LT(steady_clock::now() - lost, milliseconds(6500));
  EXPECT_EQ(client.options(), 200);  // RTSP clients never noticed
  EXPECT_EQ(stop(), 0) << service_->log();
}

TEST_F(BrokerService, AudioSettingsRebuildTheServerOnlyWhenTheyChange) {
  startService();
  DigestClient before(554);
  ASSERT_EQ(before.options(), 200);
  publishSettings(kTopicSettingsAudioRtspGet, R"({"codec":2,"sampleRate":8000})");
  EXPECT_TRUE(before.closedByServer()) << service_->log();

  std::unique_ptr<DigestClient> rebuilt = servedClient();
  ASSERT_NE(rebuilt, nullptr) << service_->log();
  DigestClient& after = *rebuilt;
  publishSettings(kTopicSettingsAudioRtspGet, R"({"codec":2,"sampleRate":8000})");  // the same again
  // Settings and the users list share the service's one connection, in order:
  // once the list that follows is taken, the repeated document was handled.
  ASSERT_TRUE(peer_->publish(kTopicUsersListRtsp, kUsersList));
  ASSERT_TRUE(service_->waitForLine("[I] Users list has been updated (2)", seconds(5))) << service_->log();
  EXPECT_TRUE(stillServed(after));

  // Values the stream manager refuses still leave a listening server.
  publishSettings(kTopicSettingsAudioRtspGet, R"({"codec":3,"sampleRate":48000})");
  EXPECT_TRUE(after.closedByServer()) << service_->log();
  EXPECT_TRUE(waitListening()) << service_->log();
  EXPECT_EQ(stop(), 0) << service_->log();
}

TEST_F(BrokerService, VideoSettingsKeepClientsConnected) {
  startService();
  DigestClient client(554);
  ASSERT_EQ(client.options(), 200);
  publishSettings(kTopicSettingsVideoGet,
                  R"({"channels":[{"id":2,"size":5,"fps":2,"bitrate":6,"sip":false,"webrtc":false,"profile":0}]})");
  ASSERT_TRUE(peer_->publish(kTopicUsersListRtsp, kUsersList));
  ASSERT_TRUE(service_->waitForLine("[I] Users list has been updated (2)", seconds(5))) << service_->log();
  EXPECT_TRUE(stillServed(client));
  EXPECT_EQ(stop(), 0) << service_->log();
}

// A playing client keeps receiving while the broker restarts and while new
// video settings re-subscribe its channel (to another size the feed publishes).
TEST_F(BrokerService, PlayingClientKeepsReceivingThroughBrokerRestartAndVideoSettings) {
  startService();
  ASSERT_TRUE(peer_->publish(kTopicUsersListRtsp, kUsersList));
  ASSERT_TRUE(service_->waitForLine("[I] Users list has been updated (2)", seconds(5))) << service_->log();
  ChildProcess feed({CAMERA_FEED, "--video", SAMPLE_CLIP_DIR "/clip.h264", "--audio", SAMPLE_CLIP_DIR "/tone.pcm",
                     "--size", "7,6,5,3", "--fps", "25"});
  const std::string crc = testing::TempDir() + "through_restart.crc";
  const std::string command =
      "ffmpeg -nostdin -hide_banner -loglevel error -y -rtsp_transport tcp "
      "-i 'rtsp://admin:Intercom-2026@127.0.0.1:554/channel2' -map 0:v -t 12 -f framecrc " + crc;
  int status = -1;
  const auto start = steady_clock::now();
  std::thread player([&] { status = runCommand(command, 60); });

  std::this_thread::sleep_for(seconds(3));
  peer_.reset();
  const bool restarted = mqtt_test::brokerScript("stop") && mqtt_test::brokerScript("start");
  EXPECT_TRUE(restarted);
  peer_ = retrievePeer();
  if (peer_) {
    EXPECT_GE(peer_->waitMessages(1).size(), 1u) << "no users-list request after the reconnection";
    EXPECT_TRUE(peer_->publish(kTopicSettingsVideoGet,
                               R"({"channels":[{"id":2,"size":5,"fps":2,"bitrate":6,"sip":false,"webrtc":false,"profile":0}]})"));
  }
  player.join();
  const auto elapsed = steady_clock::now() - start;
  EXPECT_EQ(status, 0) << command;
  // 12 s of stream at 25 fps (the gap behind the cached key frame the player
  // starts on included), and no stall on the way: the wall time stays close
  // to the stream time.
  const std::string framecrc = readFile(crc);
  EXPECT_GE(countFrames(framecrc) + startGapFrames(framecrc), 285);
  EXPECT_LT(elapsed, seconds(17));
  EXPECT_EQ(stop(), 0) << service_->log();
}

TEST_F(BrokerService, SigtermWithClientsConnectedShutsDownInOrder) {
  startService();
  DigestClient first(554);
  DigestClient second(554);
  ASSERT_EQ(first.options(), 200);
  ASSERT_EQ(second.options(), 200);
  EXPECT_EQ(stop(), 0) << service_->log();
  EXPECT_EQ(service_->countLines(kWarning), 1);
  EXPECT_TRUE(first.closedByServer());
  EXPECT_TRUE(second.closedByServer());
}

// Rows that need the channels the stream manager registers.

TEST_F(BrokerService, ListedUsersPassOthersGet401) {
  startService();
  DigestClient client(554);
  // No list yet: the first checked request waits for it and is refused.
  const auto start = steady_clock::now();
  EXPECT_EQ(client.describe("admin", "Intercom-2026"), 401);
  EXPECT_LT(steady_clock::now() - start, milliseconds(1500));
  ASSERT_TRUE(peer_->publish(kTopicUsersListRtsp, kUsersList));
  ASSERT_TRUE(service_->waitForLine("[I] Users list has been updated (2)", seconds(5))) << service_->log();
  EXPECT_EQ(client.describe("admin", "Intercom-2026"), 200);
  EXPECT_EQ(client.describe("admin", "wrong"), 401);
  EXPECT_EQ(client.describe("intruder", "Intercom-2026"), 401);
  ASSERT_TRUE(peer_->publish(kTopicUsersListRtsp, kUsersListWithNewUser));
  ASSERT_TRUE(service_->waitForLine("[I] Users list has been updated (3)", seconds(5))) << service_->log();
  EXPECT_EQ(client.describe("newcomer", "fresh-pass"), 200);
  EXPECT_EQ(stop(), 0) << service_->log();
}

TEST_F(BrokerService, NewSettingsAreAnnouncedByDescribe) {
  startService();
  ASSERT_TRUE(peer_->publish(kTopicUsersListRtsp, kUsersList));
  ASSERT_TRUE(service_->waitForLine("[I] Users list has been updated (2)", seconds(5))) << service_->log();
  DigestClient client(554, 2);
  std::string sdp;
  // Record defaults: channel 2 has size code 6 (1280x720); the document makes it 5 (720x576).
  ASSERT_EQ(client.describe("admin", "Intercom-2026", &sdp), 200);
  EXPECT_NE(sdp.find("a=x-dimensions:1280,720\r\n"), std::string::npos) << sdp;
  const char video[] =
      R"({"channels":[{"id":2,"size":5,"fps":2,"bitrate":6,"sip":false,"webrtc":false,"profile":0}]})";
  publishSettings(kTopicSettingsVideoGet, video);
  EXPECT_EQ(eventually(1, [&] {
              return client.describe("admin", "Intercom-2026", &sdp) == 200 &&
                     sdp.find("a=x-dimensions:720,576\r\n") != std::string::npos;
            }),
            1)
      << sdp;
  EXPECT_TRUE(stillServed(client));
  publishSettings(kTopicSettingsVideoGet, video);  // the same again: nothing changes
  ASSERT_TRUE(peer_->publish(kTopicUsersListRtsp, kUsersList));
  ASSERT_TRUE(service_->waitForLine("[I] Users list has been updated (2)", seconds(5)));
  ASSERT_EQ(client.describe("admin", "Intercom-2026", &sdp), 200);
  EXPECT_NE(sdp.find("a=x-dimensions:720,576\r\n"), std::string::npos) << sdp;

  publishSettings(kTopicSettingsAudioRtspGet, R"({"codec":2,"sampleRate":8000})");
  EXPECT_TRUE(client.closedByServer());
  std::unique_ptr<DigestClient> served = servedClient();
  ASSERT_NE(served, nullptr);
  DigestClient& rebuilt = *served;
  ASSERT_EQ(eventually(200, [&] { return rebuilt.describe("admin", "Intercom-2026", &sdp); }), 200);
  EXPECT_NE(sdp.find("m=audio 0 RTP/AVP 0\r\n"), std::string::npos) << sdp;
  EXPECT_NE(sdp.find("a=rtpmap:0 PCMU/8000\r\n"), std::string::npos) << sdp;

  publishSettings(kTopicSettingsAudioRtspGet, R"({"codec":3,"sampleRate":48000})");
  EXPECT_TRUE(rebuilt.closedByServer());
  for (const char* line : {"[E] RTPStreamManager chn:0, incorrect audio settings",
                           "[E] RTPStreamManager chn:1, incorrect audio settings",
                           "[E] RTPStreamManager chn:2, incorrect audio settings"})
    EXPECT_TRUE(service_->waitForLine(line, seconds(5))) << service_->log();
  std::unique_ptr<DigestClient> noChannels = servedClient();  // still listening
  ASSERT_NE(noChannels, nullptr);
  EXPECT_EQ(noChannels->describe("admin", "Intercom-2026"), -1);  // 404 before any challenge
  EXPECT_EQ(stop(), 0) << service_->log();
}

// Open descriptors of process `pid`.
size_t descriptorsOf(pid_t pid) {
  DIR* dir = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
  if (dir == nullptr) return 0;
  size_t count = 0;
  while (const dirent* entry = readdir(dir))
    if (entry->d_name[0] != '.') ++count;
  closedir(dir);
  return count;
}

// Open descriptors of process `pid` once the count holds still for 300 ms
// (within 3 s): what the service opens for a moment as it starts (while its
// pumps find the feed's streams) is not part of its level.
size_t settledDescriptorsOf(pid_t pid) {
  size_t count = descriptorsOf(pid);
  for (int still = 0, i = 0; still < 3 && i < 30; ++i) {
    std::this_thread::sleep_for(milliseconds(100));
    const size_t again = descriptorsOf(pid);
    still = again == count ? still + 1 : 0;
    count = again;
  }
  return count;
}

// User and system time of process `pid` so far, in clock ticks.
long cpuTicks(pid_t pid) {
  const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
  // After "pid (comm) ": state is field 3, utime and stime fields 14 and 15.
  size_t at = stat.rfind(')');
  for (int field = 2; field < 14 && at != std::string::npos; ++field) at = stat.find(' ', at + 1);
  if (at == std::string::npos) return -1;
  long utime = 0;
  long stime = 0;
  if (std::sscanf(stat.c_str() + at, " %ld %ld", &utime, &stime) != 2) return -1;
  return utime + stime;
}

// The request sequence that once wedged the service: SETUP of track 0 over
// UDP, PLAY, and SETUP of track 0 over UDP again.
TEST_F(BrokerService, SetupAgainWhilePlayingLeavesTheServiceAnsweringAndStoppable) {
  ChildProcess feed({CAMERA_FEED, "--video", SAMPLE_CLIP_DIR "/clip.h264", "--audio", SAMPLE_CLIP_DIR "/tone.pcm",
                     "--size", "7,6,3", "--fps", "25"});
  startService();
  ASSERT_TRUE(peer_->publish(kTopicUsersListRtsp, kUsersList));
  ASSERT_TRUE(service_->waitForLine("[I] Users list has been updated (2)", seconds(5))) << service_->log();
  const pid_t pid = service_->pid();
  const size_t level = settledDescriptorsOf(pid);
  {
    DigestClient client(554);
    UdpPorts first;
    UdpPorts second;
    const auto setup = [&](const UdpPorts& ports) {
      return client.authorized("admin", "Intercom-2026", "SETUP", "/track=0",
                               "Transport: RTP/AVP;unicast;client_port=" + ports.clientPort() + "\r\n");
    };
    ASSERT_EQ(setup(first), 200);
    ASSERT_EQ(client.authorized("admin", "Intercom-2026", "PLAY", "/"), 200);
    ASSERT_EQ(setup(second), 200);

    const auto start = steady_clock::now();
    DigestClient other(554);
    EXPECT_EQ(other.options(), 200);
    EXPECT_LT(steady_clock::now() - start, milliseconds(1000));
    EXPECT_EQ(client.options(), 200);
    EXPECT_FALSE(second.rtpSources(1500).empty());
    // One UDP viewer costs little; the wedged loop spun a whole core. Over
    // 2 s, half a core is a second's worth of ticks.
    const long ticks = cpuTicks(pid);
    std::this_thread::sleep_for(seconds(2));
    EXPECT_LT(cpuTicks(pid) - ticks, sysconf(_SC_CLK_TCK)) << "more than half a core";
  }
  size_t now = descriptorsOf(pid);
  for (int i = 0; i < 50 && now != level; ++i) {
    std::this_thread::sleep_for(milliseconds(100));
    now = descriptorsOf(pid);
  }
  EXPECT_EQ(now, level);
  EXPECT_EQ(service_->countLines("[E] DizoZezova"), 0) << service_->log();

  const auto stopping = steady_clock::now();
  EXPECT_EQ(stop(), 0) << service_->log();
  EXPECT_LT(steady_clock::now() - stopping, milliseconds(1500));
}

}  // namespace
