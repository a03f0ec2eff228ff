// Start-up and shutdown of the real service binary on the simulated device.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/client_tools.h"
#include "tests/support/loopback.h"
#include "tests/support/temp_store_dir.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

const char kWarning[] = "[W] \033[0;31mprogram termination abnormally!\033[0;39m";

void supervisor(const std::string& args) {
  ASSERT_EQ(0, std::system((std::string(SUPERVISOR_BINARY) + " " + args).c_str())) << args;
}

int connectTo554() { return tryConnectLoopback(554); }

int waitUntilConnectable(milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    const int fd = connectTo554();
    if (fd >= 0) return fd;
    std::this_thread::sleep_for(milliseconds(50));
  }
  return -1;
}

class ServiceProcess : public ::testing::Test {
 protected:
  void TearDown() override { supervisor("clear"); }
};

TEST_F(ServiceProcess, WithoutTheMarkerItWaitsAndSigtermEndsItWith255) {
  supervisor("clear");
  ChildProcess service({RTSPD_BINARY});
  ASSERT_TRUE(service.waitForLine("/*************    DizoZezova start    ***********************/", seconds(5)));
  ASSERT_TRUE(service.waitForLine("[I] waiting for system ready", seconds(10))) << service.log();
  EXPECT_EQ(connectTo554(), -1);
  service.signal(SIGTERM);
  EXPECT_EQ(service.waitExit(seconds(5)), 255) << service.log();
  EXPECT_EQ(service.countLines(kWarning), 1);
}

TEST_F(ServiceProcess, AWrongMarkerKeepsItWaitingUntilTheRightOneAppears) {
  supervisor("text 00000000000000000000000000000000");
  ChildProcess service({RTSPD_BINARY});
  ASSERT_TRUE(service.waitForLine("[I] waiting for system ready", seconds(10))) << service.log();
  EXPECT_EQ(connectTo554(), -1);
  supervisor("ready");
  const int fd = waitUntilConnectable(seconds(5));
  EXPECT_GE(fd, 0) << service.log();
  close(fd);
  service.signal(SIGTERM);
  EXPECT_EQ(service.waitExit(seconds(5)), 0) << service.log();
}

TEST_F(ServiceProcess, ServesConnectionsAndShutsDownInOrder) {
  supervisor("ready");
  ChildProcess service({RTSPD_BINARY});
  const int first = waitUntilConnectable(seconds(5));
  ASSERT_GE(first, 0) << service.log();
  const std::string line = "[I] [+] connected with 127.0.0.1:" + std::to_string(localPort(first));
  EXPECT_TRUE(service.waitForLine(line, seconds(5))) << service.log();

  const auto start = std::chrono::steady_clock::now();
  service.signal(SIGTERM);
  EXPECT_EQ(service.waitExit(seconds(5)), 0) << service.log();
  // The loop is woken: no waiting out its one-second pass.
  EXPECT_LT(std::chrono::steady_clock::now() - start, milliseconds(1500));
  EXPECT_EQ(service.countLines(kWarning), 1);
  char byte;
  EXPECT_EQ(recv(first, &byte, 1, 0), 0);  // the server closed the connection
  close(first);
}

TEST_F(ServiceProcess, APortHeldByAnotherProcessIsRetriedUntilFree) {
  supervisor("ready");
  // Close-on-exec: the service is forked from this process and must not inherit it.
  const int holder = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  setsockopt(holder, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(554);
  ASSERT_EQ(0, bind(holder, reinterpret_cast<sockaddr*>(&addr), sizeof addr));
  ASSERT_EQ(0, listen(holder, 1));

  ChildProcess service({RTSPD_BINARY});
  ASSERT_TRUE(service.waitForLine("[E] bind(): Address already in use", seconds(5))) << service.log();
  close(holder);
  const int fd = waitUntilConnectable(seconds(5));
  ASSERT_GE(fd, 0) << service.log();
  EXPECT_TRUE(service.waitForLine("[I] [+] connected with 127.0.0.1:", seconds(5))) << service.log();
  close(fd);
  service.signal(SIGTERM);
  EXPECT_EQ(service.waitExit(seconds(5)), 0) << service.log();
}

TEST_F(ServiceProcess, ConnectionsOnDescriptorsAboveTheOldSelectRangeAreServed) {
  rlimit lim{};
  getrlimit(RLIMIT_NOFILE, &lim);
  constexpr rlim_t kLimit = 2048;
  if (lim.rlim_max < kLimit) GTEST_SKIP() << "hard descriptor limit too low";
  lim.rlim_cur = kLimit;
  ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &lim));

  // The service inherits these, so every descriptor it accepts lies above
  // 1024, as after a flood of connections. A few close-on-exec holes stay
  // free for the service's own start-up descriptors.
  std::vector<int> filler;
  for (int i = 0; i < 8; ++i) filler.push_back(open("/dev/null", O_RDONLY | O_CLOEXEC));
  while (filler.back() < 1100) filler.push_back(open("/dev/null", O_RDONLY));
  supervisor("ready");
  ChildProcess service({RTSPD_BINARY}, kLimit);
  for (int fd : filler) close(fd);

  for (int i = 0; i < 3; ++i) {
    const int fd = waitUntilConnectable(seconds(5));
    ASSERT_GE(fd, 0) << service.log();
    const std::string options = "OPTIONS * RTSP/1.0\r\nCSeq: " + std::to_string(i + 1) + "\r\n\r\n";
    ASSERT_EQ(send(fd, options.data(), options.size(), 0), static_cast<ssize_t>(options.size()));
    timeval tv{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char answer[256] = {};
    ASSERT_GT(recv(fd, answer, sizeof answer - 1, 0), 0) << service.log();
    EXPECT_EQ(std::string(answer).rfind("RTSP/1.0 200 OK\r\nCSeq: " + std::to_string(i + 1), 0), 0u) << answer;
    close(fd);
  }
  service.signal(SIGTERM);
  EXPECT_EQ(service.waitExit(seconds(5)), 0) << service.log();
}

// RTSPS at start: the key and certificate are made once in the store folder
// and kept; the fingerprint is logged each start; a broken pair turns RTSPS
// off with one line while the plain port serves on.
class ServiceRtsps : public TempStoreDir {
 protected:
  void TearDown() override {
    supervisor("clear");
    TempStoreDir::TearDown();
  }
  // Starts the service, waits for its RTSPS line and for 554, stops it; the log.
  std::string startOnce(const std::string& rtspsLine) {
    supervisor("ready");
    ChildProcess service({RTSPD_BINARY});
    EXPECT_TRUE(service.waitForLine(rtspsLine, seconds(10))) << service.log();
    const int fd = waitUntilConnectable(seconds(5));
    EXPECT_GE(fd, 0) << service.log();
    if (fd >= 0) close(fd);
    if (rtspsLine.find("[I]") != std::string::npos) {
      // A real TLS client trusts the made certificate on 322.
      EXPECT_EQ(runCommand("gnutls-cli --x509cafile " + path("rtsps_cert.pem") +
                               " -p 322 127.0.0.1 </dev/null >/dev/null 2>&1",
                           20),
                0);
    }
    service.signal(SIGTERM);
    EXPECT_EQ(service.waitExit(seconds(5)), 0) << service.log();
    return service.log();
  }
};

TEST_F(ServiceRtsps, CertificateMadeOnceThenReusedAndABrokenPairTurnsOnlyRtspsOff) {
  const std::string first = startOnce("[I] RTSPS certificate made, SHA-256 fingerprint ");
  const size_t at = first.find("fingerprint ");
  ASSERT_NE(at, std::string::npos);
  const std::string fingerprint = first.substr(at + 12, 95);  // 32 hex pairs and their colons
  const std::string second = startOnce("[I] RTSPS certificate loaded, SHA-256 fingerprint " + fingerprint);
  EXPECT_EQ(second.find("certificate made"), std::string::npos);

  // The user's key replaced by something that is no key.
  const std::string notAKey = "-----BEGIN PRIVATE KEY-----\nbroken\n-----END PRIVATE KEY-----\n";
  FILE* key = std::fopen(path("rtsps_key.pem").c_str(), "w");
  ASSERT_NE(key, nullptr);
  std::fputs(notAKey.c_str(), key);
  std::fclose(key);
  const std::string broken = startOnce("[E] RTSPS is off: ");
  EXPECT_EQ(broken.find("BEGIN PRIVATE KEY"), std::string::npos);
  EXPECT_EQ(readFile(path("rtsps_key.pem")), notAKey);  // left as the user put it
}

}  // namespace
