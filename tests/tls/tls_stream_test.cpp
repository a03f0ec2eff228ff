// One TLS connection over real loopback TCP with an in-process OpenSSL
// client: the handshake, the byte stream both ways, the bounded backlog
// against a client that does not read, and what the server refuses.
#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "tests/support/loopback.h"
#include "tests/tls/tls_test_support.h"

namespace {

// A generated (ECDSA) or user-supplied (RSA) identity, its context, and one
// loopback connection whose server end is non-blocking.
class TlsStreamTest : public ::testing::Test {
 protected:
  void useIdentity(bool rsa) {
    if (rsa) writeUserRsaPair(folder_.path(), 2048);
    std::string error;
    ASSERT_TRUE(loadOrCreateTlsIdentity(folder_.path(), testSubject(), identity_, error)) << error;
    context_ = TlsServerContext::create(identity_, error);
    ASSERT_NE(context_, nullptr) << error;
    setNonBlocking(pair_.serverFd);
    stream_ = std::make_unique<TlsStream>(*context_, pair_.serverFd);
  }
  void SetUp() override { useIdentity(false); }

  ClientOptions verifying() const {
    ClientOptions options;
    options.caFile = identity_.certificateFile;
    return options;
  }

  TempFolder folder_;
  TlsIdentity identity_;
  std::unique_ptr<TlsServerContext> context_;
  TcpPair pair_;
  std::unique_ptr<TlsStream> stream_;
};

struct VersionCase {
  const char* name;
  int maxVersion;
  const char* negotiated;
};

class TlsVersionTest : public TlsStreamTest, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(TlsVersionTest, HandshakeAndEchoBothWays) {
  ClientOptions options = verifying();
  options.maxVersion = GetParam().maxVersion;
  TestClient client(pair_.client, options);
  const HandshakeResult result = handshakeBoth(*stream_, pair_.serverFd, client);
  ASSERT_EQ(result.server, 1) << result.serverFailure;
  ASSERT_TRUE(result.client) << result.clientError;
  EXPECT_EQ(stream_->protocolAndCipher(), GetParam().negotiated);
  EXPECT_EQ(stream_->backlog(), 0u);

  // Two records in one go: a short read leaves the rest buffered, readable without poll.
  const std::string request = "OPTIONS rtsp://127.0.0.1:322/ RTSP/1.0\r\nCSeq: 1\r\n\r\n";
  ASSERT_TRUE(client.send(request));
  ASSERT_TRUE(client.send(request));
  char head[8];
  pollfd p{pair_.serverFd, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 5000), 1);
  ASSERT_EQ(stream_->read(head, sizeof head), static_cast<ssize_t>(sizeof head));
  EXPECT_EQ(std::string(head, sizeof head), request.substr(0, sizeof head));
  EXPECT_TRUE(stream_->hasBuffered());
  const std::string rest = readUpTo(*stream_, pair_.serverFd, 2 * request.size() - sizeof head);
  EXPECT_EQ(std::string(head, sizeof head) + rest, request + request);
  EXPECT_FALSE(stream_->hasBuffered());
  char none;
  EXPECT_EQ(stream_->read(&none, 1), -1);
  EXPECT_EQ(errno, EAGAIN);

  // An answer gathered from parts.
  std::string status = "RTSP/1.0 200 OK\r\n", cseq = "CSeq: 1\r\n", end = "\r\n";
  const iovec parts[] = {{&status[0], status.size()}, {&cseq[0], cseq.size()}, {&end[0], end.size()}};
  ASSERT_EQ(stream_->write(parts, 3), static_cast<ssize_t>(status.size() + cseq.size() + end.size()));
  EXPECT_EQ(stream_->backlog(), 0u);
  EXPECT_EQ(client.receive(status.size() + cseq.size() + end.size()), status + cseq + end);
}

INSTANTIATE_TEST_SUITE_P(Tls, TlsVersionTest,
                         ::testing::Values(VersionCase{"Tls13", TLS1_3_VERSION, "TLSv1.3 TLS_AES_128_GCM_SHA256"},
                                           VersionCase{"Tls12", TLS1_2_VERSION,
                                                       "TLSv1.2 ECDHE-ECDSA-AES128-GCM-SHA256"}),
                         [](const ::testing::TestParamInfo<VersionCase>& param) { return param.param.name; });

// The peer's end, with close_notify or without, reads as 0.
TEST_F(TlsStreamTest, PeerCloseReadsAsZero) {
  for (const bool notify : {true, false}) {
    SCOPED_TRACE(notify ? "close_notify" : "end of stream");
    TcpPair pair;
    setNonBlocking(pair.serverFd);
    TlsStream stream(*context_, pair.serverFd);
    TestClient client(pair.client, verifying());
    ASSERT_EQ(handshakeBoth(stream, pair.serverFd, client).server, 1);
    ASSERT_TRUE(client.send("last words"));
    if (notify) SSL_shutdown(client.ssl());
    ::shutdown(pair.client, SHUT_WR);
    EXPECT_EQ(readUpTo(stream, pair.serverFd, 100), "last words");
    char byte;
    EXPECT_EQ(stream.read(&byte, 1), 0);
  }
}

// A reset connection: read() and write() fail with the socket's errno, and
// the write raises no SIGPIPE (it would end this test program).
TEST_F(TlsStreamTest, ResetFailsWithTheSocketError) {
  TestClient client(pair_.client, verifying());
  ASSERT_EQ(handshakeBoth(*stream_, pair_.serverFd, client).server, 1);
  const linger abort{1, 0};
  setsockopt(pair_.client, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  close(pair_.client);
  pair_.client = -1;
  pollfd p{pair_.serverFd, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 5000), 1);
  char byte;
  EXPECT_EQ(stream_->read(&byte, 1), -1);
  EXPECT_EQ(errno, ECONNRESET);
  EXPECT_EQ(stream_->failure(), std::string("TLS read: ") + strerror(ECONNRESET));
  std::string text = "RTSP/1.0 200 OK\r\n\r\n";
  const iovec part{&text[0], text.size()};
  ssize_t written = 0;
  for (int i = 0; i < 3 && written >= 0; ++i) written = stream_->write(&part, 1);  // until the kernel reports it
  EXPECT_EQ(written, -1);
  EXPECT_TRUE(errno == EPIPE || errno == ECONNRESET) << strerror(errno);
}

// A client that does not read: write() takes what fits under the cap, then
// refuses until flush() drained the backlog; the stream arrives intact.
TEST_F(TlsStreamTest, BacklogBoundedAgainstSlowReader) {
  NarrowPair narrow;
  TlsStream stream(*context_, narrow.serverFd);
  TestClient client(narrow.client, verifying());
  ASSERT_EQ(handshakeBoth(stream, narrow.serverFd, client).server, 1);

  // Media-sized packets, sent in batches larger than the cap takes at once.
  constexpr size_t kPacket = 1400, kPackets = 800, kBatch = 200;
  const std::string data = patternBytes(kPacket * kPackets);
  auto batchFrom = [&](size_t at, std::vector<iovec>& parts) {
    parts.clear();
    for (size_t offset = at; offset < data.size() && parts.size() < kBatch;) {
      const size_t end = std::min(data.size(), (offset / kPacket + 1) * kPacket);
      parts.push_back({const_cast<char*>(data.data() + offset), end - offset});
      offset = end;
    }
  };
  std::vector<iovec> parts;
  batchFrom(0, parts);
  const ssize_t first = stream.write(parts.data(), parts.size());
  ASSERT_GT(first, 0) << stream.failure();
  EXPECT_LT(static_cast<size_t>(first), kBatch * kPacket);
  EXPECT_GT(static_cast<size_t>(first), kTlsBacklogCap - 2 * kTlsMaxRecordPlaintext);
  EXPECT_NE(static_cast<size_t>(first) % kPacket, 0u);  // stopped inside a packet
  const size_t held = stream.backlog();
  EXPECT_GT(held, 0u);
  EXPECT_LE(held, kTlsBacklogCap);

  batchFrom(static_cast<size_t>(first), parts);
  EXPECT_EQ(stream.write(parts.data(), parts.size()), -1);
  EXPECT_EQ(errno, EAGAIN);
  EXPECT_EQ(stream.flush(), 1);
  EXPECT_LE(stream.backlog(), held);  // nothing taken; the socket may have moved a little
  EXPECT_GT(stream.backlog(), 0u);

  std::string received;
  std::thread reader([&] { received = client.receive(data.size()); });
  size_t at = static_cast<size_t>(first);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while ((at < data.size() || stream.backlog() > 0) && std::chrono::steady_clock::now() < deadline) {
    if (stream.backlog() > 0) {
      pollfd p{narrow.serverFd, POLLOUT, 0};
      poll(&p, 1, 100);
      if (stream.flush() < 0) break;
      continue;
    }
    batchFrom(at, parts);
    const ssize_t n = stream.write(parts.data(), parts.size());
    if (n <= 0) break;
    EXPECT_LE(stream.backlog(), kTlsBacklogCap);
    at += static_cast<size_t>(n);
  }
  EXPECT_EQ(stream.failure(), "");
  reader.join();
  EXPECT_EQ(at, data.size());
  ASSERT_EQ(received.size(), data.size()) << client.error();
  EXPECT_TRUE(received == data);
}

// What arrives in place of a ClientHello fails the handshake with a reason
// that quotes none of it.
struct NotAHandshake {
  const char* name;
  std::string bytes;
  const char* reason;
};

class TlsNotAHandshakeTest : public TlsStreamTest, public ::testing::WithParamInterface<NotAHandshake> {};

TEST_P(TlsNotAHandshakeTest, FailsWithReason) {
  ASSERT_EQ(send(pair_.client, GetParam().bytes.data(), GetParam().bytes.size(), 0),
            static_cast<ssize_t>(GetParam().bytes.size()));
  EXPECT_EQ(driveHandshake(*stream_, pair_.serverFd), -1);
  EXPECT_EQ(stream_->failure(), GetParam().reason);
}

INSTANTIATE_TEST_SUITE_P(
    Tls, TlsNotAHandshakeTest,
    ::testing::Values(
        NotAHandshake{"RtspRequest", "OPTIONS rtsp://127.0.0.1:322/ RTSP/1.0\r\nCSeq: 1\r\n\r\n",
                      "TLS handshake: plain-text request on the TLS port"},
        NotAHandshake{"Zeros", std::string(64, '\0'), "TLS handshake: wrong version number"},
        NotAHandshake{"HandshakeRecordOfGarbage",
                      std::string("\x16\x03\x01\x00\x08\x01\x00\x00\x04" "rtsp", 13), "TLS handshake: length mismatch"},
        NotAHandshake{"OversizedRecord", std::string("\x16\x03\x01\xff\xff", 5) + std::string(32, 'x'),
                      "TLS handshake: packet length too long"}),
    [](const ::testing::TestParamInfo<NotAHandshake>& param) { return param.param.name; });

TEST_F(TlsStreamTest, CloseBeforeTheHandshake) {
  ::shutdown(pair_.client, SHUT_WR);
  EXPECT_EQ(driveHandshake(*stream_, pair_.serverFd), -1);
  EXPECT_EQ(stream_->failure(), "TLS handshake: connection closed before the handshake");
}

// Clients the server must refuse; the RSA identity makes static-RSA suites
// possible at all, so refusing them is the server's choice.
struct Refused {
  const char* name;
  int minVersion, maxVersion;
  const char* tls12Ciphers;
  const char* reason;
};

class TlsRefusedClientTest : public TlsStreamTest, public ::testing::WithParamInterface<Refused> {
 protected:
  void SetUp() override { useIdentity(true); }
};

TEST_P(TlsRefusedClientTest, HandshakeFails) {
  ClientOptions options;
  options.minVersion = GetParam().minVersion;
  options.maxVersion = GetParam().maxVersion;
  options.tls12Ciphers = GetParam().tls12Ciphers;
  TestClient client(pair_.client, options);
  const HandshakeResult result = handshakeBoth(*stream_, pair_.serverFd, client);
  EXPECT_EQ(result.server, -1);
  EXPECT_FALSE(result.client);
  EXPECT_EQ(result.serverFailure, GetParam().reason);
}

INSTANTIATE_TEST_SUITE_P(
    Tls, TlsRefusedClientTest,
    ::testing::Values(
        Refused{"Tls11", TLS1_VERSION, TLS1_1_VERSION, "DEFAULT:@SECLEVEL=0", "TLS handshake: unsupported protocol"},
        Refused{"StaticRsa", TLS1_2_VERSION, TLS1_2_VERSION, "AES128-GCM-SHA256:AES256-GCM-SHA384",
                "TLS handshake: no shared cipher"},
        Refused{"CbcOnly", TLS1_2_VERSION, TLS1_2_VERSION, "ECDHE-RSA-AES128-SHA256:ECDHE-RSA-AES128-SHA",
                "TLS handshake: no shared cipher"}),
    [](const ::testing::TestParamInfo<Refused>& param) { return param.param.name; });

// With the RSA identity the accepted suites still work.
TEST_F(TlsRefusedClientTest, EcdheRsaAccepted) {
  ClientOptions options = verifying();
  options.maxVersion = TLS1_2_VERSION;
  TestClient client(pair_.client, options);
  const HandshakeResult result = handshakeBoth(*stream_, pair_.serverFd, client);
  ASSERT_EQ(result.server, 1) << result.serverFailure;
  EXPECT_EQ(stream_->protocolAndCipher(), "TLSv1.2 ECDHE-RSA-AES128-GCM-SHA256");
}

// A TLS 1.2 client asking to renegotiate gets no new handshake: the server
// answers no_renegotiation, which OpenSSL's client takes as the end (it
// sends handshake_failure); the server reports that as a TLS error.
TEST_F(TlsStreamTest, RenegotiationRefused) {
  ClientOptions options = verifying();
  options.maxVersion = TLS1_2_VERSION;
  TestClient client(pair_.client, options);
  ASSERT_EQ(handshakeBoth(*stream_, pair_.serverFd, client).server, 1);
  int clientResult = 1;
  std::thread peer([&] {
    SSL_renegotiate(client.ssl());
    clientResult = SSL_do_handshake(client.ssl());
    if (clientResult == 1) {
      // The request left; the server's answer arrives with the next read.
      char byte;
      clientResult = SSL_read(client.ssl(), &byte, 1);
    }
  });
  char buffer[16];
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  ssize_t n = -1;
  while (std::chrono::steady_clock::now() < deadline) {
    n = stream_->read(buffer, sizeof buffer);
    if (n >= 0 || errno != EAGAIN) break;
    pollfd p{pair_.serverFd, POLLIN, 0};
    poll(&p, 1, 100);
  }
  const int readErrno = errno;
  ::shutdown(pair_.serverFd, SHUT_RDWR);
  peer.join();
  EXPECT_LE(clientResult, 0);
  EXPECT_EQ(SSL_renegotiate_pending(client.ssl()), 1);  // never completed
  EXPECT_EQ(n, -1);
  EXPECT_EQ(readErrno, EPROTO);
  EXPECT_EQ(stream_->failure(), "TLS read: sslv3 alert handshake failure");
}

}  // namespace
