#include "tests/tls/tls_test_support.h"

#include <netinet/in.h>

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "tests/support/loopback.h"

namespace {
using Clock = std::chrono::steady_clock;

int remainingMs(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(std::min<long long>(left, 100));
}

void waitFor(int fd, short events, Clock::time_point deadline) {
  pollfd p{fd, events, 0};
  poll(&p, 1, remainingMs(deadline));
}
}  // namespace

TempFolder::TempFolder() {
  char pattern[] = "/tmp/rtspd-tls-XXXXXX";
  if (mkdtemp(pattern) == nullptr) throw std::runtime_error("no temporary folder");
  path_ = pattern;
}

TempFolder::~TempFolder() {
  if (DIR* d = opendir(path_.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") unlink(file(name).c_str());
    }
    closedir(d);
  }
  rmdir(path_.c_str());
}

TlsSubject testSubject() {
  TlsSubject subject;
  subject.commonName = "doorcam";
  subject.dnsNames = {"doorcam.local"};
  subject.ipAddresses = {"127.0.0.1", "::1"};
  return subject;
}

void writeUserRsaPair(const std::string& folder, int bits) {
  EVP_PKEY* key = EVP_RSA_gen(static_cast<unsigned>(bits));
  X509* cert = X509_new();
  ASSERT_NE(key, nullptr);
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 7);
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600L * 24 * 30);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(cert), "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("user"), -1, -1, 0);
  X509_set_issuer_name(cert, X509_get_subject_name(cert));
  X509_set_pubkey(cert, key);
  X509V3_CTX ctx;
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* san = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, "IP:127.0.0.1");
  X509_add_ext(cert, san, -1);
  X509_EXTENSION_free(san);
  ASSERT_GT(X509_sign(cert, key, EVP_sha256()), 0);
  FILE* keyFile = fopen((folder + "/" + kTlsKeyName).c_str(), "w");
  FILE* certFile = fopen((folder + "/" + kTlsCertificateName).c_str(), "w");
  ASSERT_TRUE(keyFile != nullptr && certFile != nullptr);
  EXPECT_EQ(PEM_write_PrivateKey(keyFile, key, nullptr, nullptr, 0, nullptr, nullptr), 1);
  EXPECT_EQ(PEM_write_X509(certFile, cert), 1);
  fclose(keyFile);
  fclose(certFile);
  X509_free(cert);
  EVP_PKEY_free(key);
}

NarrowPair::NarrowPair() {
  const int listener = listenLoopback(1);
  const int small = 4096;
  client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  setsockopt(client, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  const sockaddr_in address = loopbackAddress(localPort(listener));
  if (::connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    throw std::runtime_error("no loopback connection");
  serverFd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  close(listener);
  setsockopt(serverFd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
}

NarrowPair::~NarrowPair() {
  close(client);
  close(serverFd);
}

void setNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

int driveHandshake(TlsStream& stream, int fd, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    const int result = stream.handshake();
    if (result != 0) return result;
    waitFor(fd, static_cast<short>(POLLIN | (stream.wantsWrite() ? POLLOUT : 0)), deadline);
  }
  return 0;
}

std::string readUpTo(TlsStream& stream, int fd, size_t want, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  std::string got;
  char buffer[4096];
  while (got.size() < want && Clock::now() < deadline) {
    const ssize_t n = stream.read(buffer, std::min(sizeof buffer, want - got.size()));
    if (n > 0) {
      got.append(buffer, static_cast<size_t>(n));
    } else if (n == 0 || errno != EAGAIN) {
      break;
    } else if (!stream.hasBuffered()) {
      waitFor(fd, POLLIN, deadline);
    }
  }
  return got;
}

bool writeAll(TlsStream& stream, int fd, const std::string& data, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  size_t at = 0;
  while (Clock::now() < deadline) {
    if (at < data.size()) {
      iovec part{const_cast<char*>(data.data() + at), data.size() - at};
      const ssize_t n = stream.write(&part, 1);
      if (n > 0) at += static_cast<size_t>(n);
      if (n < 0 && errno != EAGAIN) return false;
    } else {
      const int left = stream.flush();
      if (left <= 0) return left == 0;
    }
    if (stream.backlog() > 0) waitFor(fd, POLLOUT, deadline);
  }
  return false;
}

TestClient::TestClient(int fd, const ClientOptions& options) {
  timeval limit{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ctx_ = SSL_CTX_new(TLS_client_method());
  SSL_CTX_set_security_level(ctx_, 0);  // let the client offer what the server must refuse
  SSL_CTX_set_min_proto_version(ctx_, options.minVersion);
  SSL_CTX_set_max_proto_version(ctx_, options.maxVersion);
  if (!options.tls12Ciphers.empty()) SSL_CTX_set_cipher_list(ctx_, options.tls12Ciphers.c_str());
  if (!options.caFile.empty()) {
    SSL_CTX_load_verify_locations(ctx_, options.caFile.c_str(), nullptr);
    SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
  }
  ssl_ = SSL_new(ctx_);
  if (!options.caFile.empty()) X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_), "127.0.0.1");
  SSL_set_fd(ssl_, fd);
}

TestClient::~TestClient() {
  SSL_free(ssl_);
  SSL_CTX_free(ctx_);
}

void TestClient::fail(const char* what) {
  const unsigned long code = ERR_peek_last_error();
  const char* reason = code != 0 ? ERR_reason_error_string(code) : nullptr;
  error_ = std::string(what) + ": " + (reason != nullptr ? reason : "failed");
  ERR_clear_error();
}

bool TestClient::connect() {
  ERR_clear_error();
  if (SSL_connect(ssl_) == 1) return true;
  fail("connect");
  return false;
}

bool TestClient::send(const std::string& data) {
  size_t written = 0;
  if (SSL_write_ex(ssl_, data.data(), data.size(), &written) == 1) return true;
  fail("write");
  return false;
}

std::string TestClient::receive(size_t want) {
  std::string got(want, '\0');
  size_t at = 0;
  while (at < want) {
    size_t n = 0;
    if (SSL_read_ex(ssl_, &got[at], want - at, &n) != 1) {
      fail("read");
      break;
    }
    at += n;
  }
  got.resize(at);
  return got;
}

HandshakeResult handshakeBoth(TlsStream& server, int serverFd, TestClient& client) {
  HandshakeResult result;
  std::thread peer([&] {
    result.client = client.connect();
    result.clientError = client.error();
  });
  result.server = driveHandshake(server, serverFd);
  result.serverFailure = server.failure();
  if (result.server != 1) {
    // The client waits no longer once the server gave up.
    server.flush();
    ::shutdown(serverFd, SHUT_RDWR);
  }
  peer.join();
  return result;
}

std::string patternBytes(size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  uint32_t state = 2463534242u ^ seed;
  for (size_t i = 0; i < size; ++i) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    bytes[i] = static_cast<char>(state);
  }
  return bytes;
}
