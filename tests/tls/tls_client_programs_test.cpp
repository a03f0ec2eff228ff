// Real TLS client programs against a TlsStream server: GnuTLS (the TLS of
// FFmpeg and of GStreamer through GIO) and OpenSSL accept the made
// certificate when it is their CA file, refuse it under another CA, and the
// server refuses old protocols and suites without forward secrecy.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <thread>

#include "tests/support/client_tools.h"
#include "tests/support/loopback.h"
#include "tests/tls/tls_test_support.h"

namespace {

// Serves one connection in a thread: the handshake, then a line and the
// stream's end (close_notify); waits up to 5 s for the client to close.
class OneConnectionServer {
 public:
  explicit OneConnectionServer(TlsServerContext& context)
      : listener_(listenLoopback(1)), port_(localPort(listener_)), thread_([this, &context] { serve(context); }) {}
  ~OneConnectionServer() {
    if (thread_.joinable()) thread_.join();
    close(listener_);
  }
  uint16_t port() const { return port_; }
  // Waits for the connection's end: handshake()'s result.
  int finish(std::string& failure) {
    thread_.join();
    failure = failure_;
    return handshake_;
  }

 private:
  void serve(TlsServerContext& context) {
    pollfd p{listener_, POLLIN, 0};
    if (poll(&p, 1, 20000) != 1) return;
    const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return;
    {
      TlsStream stream(context, fd);
      handshake_ = driveHandshake(stream, fd, std::chrono::seconds(20));
      failure_ = stream.failure();
      if (handshake_ == 1 && writeAll(stream, fd, "hello\n")) {
        stream.shutdown();
        readUpTo(stream, fd, 1 << 20, std::chrono::seconds(5));  // until the client closed
      }
    }
    close(fd);
  }

  int listener_;
  uint16_t port_;
  int handshake_ = 0;
  std::string failure_;
  std::thread thread_;
};

class TlsClientProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(loadOrCreateTlsIdentity(folder_.path(), testSubject(), identity_, error)) << error;
    context_ = TlsServerContext::create(identity_, error);
    ASSERT_NE(context_, nullptr) << error;
    TlsIdentity other;
    ASSERT_TRUE(loadOrCreateTlsIdentity(otherFolder_.path(), testSubject(), other, error)) << error;
    otherCa_ = other.certificateFile;
  }
  // Runs `command` ({port} replaced) against one server connection: the
  // command's status and output, the server's handshake result and failure.
  struct Outcome {
    int status = -1;
    std::string output;
    int handshake = 0;
    std::string failure;
  };
  Outcome run(std::string command, TlsServerContext& context) {
    Outcome outcome;
    OneConnectionServer server(context);
    command.replace(command.find("{port}"), 6, std::to_string(server.port()));
    const std::string output = folder_.file("client.log");
    outcome.status = runCommand(command + " </dev/null >" + output + " 2>&1", 30);
    outcome.output = readFile(output);
    outcome.handshake = server.finish(outcome.failure);
    return outcome;
  }

  TempFolder folder_, otherFolder_;
  TlsIdentity identity_;
  std::unique_ptr<TlsServerContext> context_;
  std::string otherCa_;
};

// Each verifying client, with {ca} for its trust anchor, and what it
// prints when the verification failed. All but FFmpeg verify inside the
// handshake, so the server's handshake fails with them too.
struct VerifyingClient {
  const char* name;
  const char* command;
  const char* refusal;
  bool verifiesInHandshake;
};

const VerifyingClient kVerifyingClients[] = {
    {"GnutlsCli", "gnutls-cli --x509cafile {ca} -p {port} 127.0.0.1", "PKI verification of server certificate failed",
     true},
    {"OpensslSClient",
     "openssl s_client -connect 127.0.0.1:{port} -CAfile {ca} -verify_ip 127.0.0.1 -verify_return_error",
     "verify error", true},
    {"Ffmpeg", "ffmpeg -nostdin -hide_banner -tls_verify 1 -ca_file {ca} -i tls://127.0.0.1:{port} -f null -",
     "Peer certificate failed verification", false},
    {"Gio", "/usr/bin/python3 " RTSPD_TLS_TEST_DIR "/gio_client.py {ca} {port}", "Unacceptable TLS certificate",
     true},
};

class TlsVerifyingClientTest : public TlsClientProgramTest, public ::testing::WithParamInterface<VerifyingClient> {
 protected:
  Outcome runWith(const std::string& ca) {
    std::string command = GetParam().command;
    command.replace(command.find("{ca}"), 4, ca);
    return run(command, *context_);
  }
};

TEST_P(TlsVerifyingClientTest, TrustsTheMadeCertificateAsItsCa) {
  const Outcome outcome = runWith(identity_.certificateFile);
  EXPECT_EQ(outcome.handshake, 1) << outcome.failure;
  EXPECT_EQ(outcome.output.find(GetParam().refusal), std::string::npos) << outcome.output;
  if (GetParam().verifiesInHandshake) {
    EXPECT_EQ(outcome.status, 0) << outcome.output;
  }
}

TEST_P(TlsVerifyingClientTest, RefusesItUnderAnotherCa) {
  const Outcome outcome = runWith(otherCa_);
  EXPECT_NE(outcome.status, 0);
  EXPECT_NE(outcome.output.find(GetParam().refusal), std::string::npos) << outcome.output;
  if (GetParam().verifiesInHandshake) {
    EXPECT_EQ(outcome.handshake, -1);
    EXPECT_NE(outcome.failure.find("TLS handshake: "), std::string::npos) << outcome.failure;
  }
}

INSTANTIATE_TEST_SUITE_P(Tls, TlsVerifyingClientTest, ::testing::ValuesIn(kVerifyingClients),
                         [](const ::testing::TestParamInfo<VerifyingClient>& param) { return param.param.name; });

// Clients the server refuses, against a user RSA pair (with which static RSA
// suites would be possible at all).
struct RefusedProgram {
  const char* name;
  const char* command;
  const char* reason;
};

class TlsRefusedProgramTest : public TlsClientProgramTest, public ::testing::WithParamInterface<RefusedProgram> {};

TEST_P(TlsRefusedProgramTest, HandshakeRefused) {
  TempFolder userFolder;
  writeUserRsaPair(userFolder.path(), 2048);
  TlsIdentity user;
  std::string error;
  ASSERT_TRUE(loadOrCreateTlsIdentity(userFolder.path(), testSubject(), user, error)) << error;
  auto context = TlsServerContext::create(user, error);
  ASSERT_NE(context, nullptr) << error;
  const Outcome outcome = run(GetParam().command, *context);
  EXPECT_NE(outcome.status, 0);
  EXPECT_EQ(outcome.handshake, -1);
  EXPECT_EQ(outcome.failure, GetParam().reason);
}

INSTANTIATE_TEST_SUITE_P(
    Tls, TlsRefusedProgramTest,
    ::testing::Values(
        RefusedProgram{"OpensslTls11", "openssl s_client -connect 127.0.0.1:{port} -tls1_1 -cipher DEFAULT:@SECLEVEL=0",
                       "TLS handshake: unsupported protocol"},
        RefusedProgram{"OpensslStaticRsa", "openssl s_client -connect 127.0.0.1:{port} -tls1_2 -cipher AES128-GCM-SHA256",
                       "TLS handshake: no shared cipher"},
        RefusedProgram{"GnutlsStaticRsa",
                       "gnutls-cli --insecure --priority NORMAL:-VERS-ALL:+VERS-TLS1.2:-KX-ALL:+RSA -p {port} 127.0.0.1",
                       "TLS handshake: no shared cipher"},
        RefusedProgram{"GnutlsTls11",
                       "gnutls-cli --insecure --priority NORMAL:-VERS-ALL:+VERS-TLS1.1 -p {port} 127.0.0.1",
                       "TLS handshake: unsupported protocol"}),
    [](const ::testing::TestParamInfo<RefusedProgram>& param) { return param.param.name; });

}  // namespace
