// Helpers of the TLS tests: a private folder with the server's identity, the
// server side of one connection stepped with poll(), and an in-process OpenSSL
// client over a blocking socket.
#pragma once

#include <openssl/ssl.h>
#include <sys/uio.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "tls/tls_identity.h"
#include "tls/tls_server.h"
#include "tls/tls_stream.h"

// A fresh folder under /tmp, removed with what it holds.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// The subject the tests make certificates for (CN "doorcam", DNS
// "doorcam.local", IP 127.0.0.1 and ::1).
TlsSubject testSubject();

// Writes an RSA key of `bits` and a self-signed certificate for it (CN
// "user", IP 127.0.0.1) as the user's pair in `folder`.
void writeUserRsaPair(const std::string& folder, int bits);

// A loopback connection whose server end (non-blocking) sends through 4 KiB
// and whose client end receives through 4 KiB, both set before the connection
// is made (a receive buffer shrunk later makes TCP retransmit with backoff).
struct NarrowPair {
  NarrowPair();
  ~NarrowPair();
  NarrowPair(const NarrowPair&) = delete;
  NarrowPair& operator=(const NarrowPair&) = delete;
  int client = -1;
  int serverFd = -1;
};

// Steps handshake() with poll() until it is no longer in progress or `timeout` passes (then 0).
int driveHandshake(TlsStream& stream, int fd, std::chrono::milliseconds timeout = std::chrono::seconds(10));
// Reads until `want` bytes arrived, the peer closed or an error; what arrived.
std::string readUpTo(TlsStream& stream, int fd, size_t want,
                     std::chrono::milliseconds timeout = std::chrono::seconds(10));
// Writes all of `data` with write() and flush(), waiting with poll(); false on an error or timeout.
bool writeAll(TlsStream& stream, int fd, const std::string& data,
              std::chrono::milliseconds timeout = std::chrono::seconds(10));
void setNonBlocking(int fd);

struct ClientOptions {
  int minVersion = TLS1_2_VERSION;
  int maxVersion = TLS1_3_VERSION;
  std::string tls12Ciphers;   // empty: OpenSSL's default
  std::string caFile;         // verify the server against it (and IP 127.0.0.1) when set
};

// An OpenSSL client on a blocking socket it does not own (receive timeout 10 s).
class TestClient {
 public:
  TestClient(int fd, const ClientOptions& options);
  ~TestClient();
  TestClient(const TestClient&) = delete;
  TestClient& operator=(const TestClient&) = delete;

  bool connect();  // the handshake; false with error() set
  bool send(const std::string& data);
  std::string receive(size_t want);  // until `want` bytes, a close or an error
  SSL* ssl() const { return ssl_; }
  const std::string& error() const { return error_; }

 private:
  void fail(const char* what);
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  std::string error_;
};

// The server side of one loopback connection with a client in a thread: the
// handshake runs on both sides at once.
struct HandshakeResult {
  int server = 0;  // handshake()'s result
  bool client = false;
  std::string serverFailure, clientError;
};
HandshakeResult handshakeBoth(TlsStream& server, int serverFd, TestClient& client);

// `size` bytes of a pattern that shows a byte out of place.
std::string patternBytes(size_t size, unsigned seed = 0);
