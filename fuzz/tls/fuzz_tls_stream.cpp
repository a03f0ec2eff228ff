// Arbitrary bytes as a client's flights, in arbitrary pieces, into a server
// TlsStream over a socket pair: the handshake and reads step through them and
// end in a result, never a crash; the server's answers are only TLS records.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "tls/tls_identity.h"
#include "tls/tls_server.h"
#include "tls/tls_stream.h"

namespace {
TlsServerContext* makeContext() {
  char folder[] = "/tmp/fuzz-tls-XXXXXX";
  if (mkdtemp(folder) == nullptr) std::abort();
  TlsSubject subject;
  subject.commonName = "fuzz";
  TlsIdentity identity;
  std::string error;
  if (!loadOrCreateTlsIdentity(folder, subject, identity, error)) std::abort();
  std::unique_ptr<TlsServerContext> context = TlsServerContext::create(identity, error);
  unlink(identity.certificateFile.c_str());
  unlink(identity.keyFile.c_str());
  rmdir(folder);
  if (!context) std::abort();
  return context.release();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static TlsServerContext* const context = makeContext();  // lives for the whole run
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 0;
  fcntl(fds[1], F_SETFL, O_NONBLOCK);
  {
    TlsStream stream(*context, fds[1]);
    bool handshaken = false, ended = false;
    std::string answers;
    // Each piece: one length byte (1..256 bytes) and the piece.
    size_t at = 0;
    while (at < size && !ended) {
      const size_t piece = std::min<size_t>(size_t{data[at]} + 1, size - at - 1);
      ++at;
      if (piece == 0 || write(fds[0], data + at, piece) != static_cast<ssize_t>(piece)) break;
      at += piece;
      for (int step = 0; step < 8 && !ended; ++step) {
        if (!handshaken) {
          const int result = stream.handshake();
          if (result < 0) ended = true;
          if (result <= 0) break;
          handshaken = true;
        }
        char plain[512];
        const ssize_t n = stream.read(plain, sizeof plain);
        if (n == 0 || (n < 0 && errno != EAGAIN)) ended = true;
        if (n < 0 && !stream.hasBuffered()) break;
      }
      if (!ended && stream.flush() < 0) ended = true;
      char out[4096];
      ssize_t n;
      while ((n = recv(fds[0], out, sizeof out, MSG_DONTWAIT)) > 0) answers.append(out, static_cast<size_t>(n));
    }
    if (handshaken && !ended) {
      char reply[] = "RTSP/1.0 200 OK\r\n\r\n";
      iovec part{reply, sizeof reply - 1};
      stream.write(&part, 1);
    }
    stream.shutdown();
    // Whatever the server sent starts with a TLS record: handshake or alert.
    if (!answers.empty() && answers[0] != 0x16 && answers[0] != 0x15) std::abort();
    if (stream.failure().find('\n') != std::string::npos) std::abort();
  }
  close(fds[0]);
  close(fds[1]);
  return 0;
}
