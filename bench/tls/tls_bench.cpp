// The cost of one media batch (64 RTP packets of 1400 bytes) on an RTSPS
// connection: TlsStream::write (encryption and one send) per TLS 1.3 suite,
// against the same batch sent in the clear with one sendmsg. The peer only
// drains the socket. Run it on the device to choose the suites' order.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <openssl/ssl.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tls/tls_identity.h"
#include "tls/tls_server.h"
#include "tls/tls_stream.h"

namespace {

constexpr size_t kPacket = 1400, kPackets = 64;

struct Batch {
  Batch() : bytes(kPacket * kPackets, 'x') {
    for (size_t i = 0; i < kPackets; ++i) parts.push_back({&bytes[i * kPacket], kPacket});
  }
  std::string bytes;
  std::vector<iovec> parts;
};

void drain(int fd) {
  char sink[65536];
  while (recv(fd, sink, sizeof sink, MSG_DONTWAIT) > 0) {
  }
}

TlsServerContext& context() {
  static std::unique_ptr<TlsServerContext> made = [] {
    char folder[] = "/tmp/tls-bench-XXXXXX";
    if (mkdtemp(folder) == nullptr) abort();
    TlsIdentity identity;
    std::string error;
    if (!loadOrCreateTlsIdentity(folder, TlsSubject{"bench", {}, {}}, identity, error)) abort();
    auto result = TlsServerContext::create(identity, error);
    unlink(identity.certificateFile.c_str());
    unlink(identity.keyFile.c_str());
    rmdir(folder);
    return result;
  }();
  return *made;
}

void BM_TlsWriteBatch(benchmark::State& state, const char* suite) {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) abort();
  SSL_CTX* clientCtx = SSL_CTX_new(TLS_client_method());
  SSL_CTX_set_ciphersuites(clientCtx, suite);
  SSL* client = SSL_new(clientCtx);
  SSL_set_fd(client, fds[0]);
  std::thread peer([&] { SSL_connect(client); });
  fcntl(fds[1], F_SETFL, O_NONBLOCK);
  {
    TlsStream stream(context(), fds[1]);
    while (stream.handshake() == 0) usleep(100);
    peer.join();
    Batch batch;
    for (auto _ : state) {
      if (stream.write(batch.parts.data(), batch.parts.size()) != static_cast<ssize_t>(batch.bytes.size()))
        state.SkipWithError("short write");
      drain(fds[0]);
    }
    state.SetLabel(stream.protocolAndCipher());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * batch.bytes.size()));
  }
  SSL_free(client);
  SSL_CTX_free(clientCtx);
  close(fds[0]);
  close(fds[1]);
}
BENCHMARK_CAPTURE(BM_TlsWriteBatch, aes128gcm, "TLS_AES_128_GCM_SHA256");
BENCHMARK_CAPTURE(BM_TlsWriteBatch, chacha20, "TLS_CHACHA20_POLY1305_SHA256");

void BM_PlainSendBatch(benchmark::State& state) {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) abort();
  Batch batch;
  msghdr message{};
  message.msg_iov = batch.parts.data();
  message.msg_iovlen = batch.parts.size();
  for (auto _ : state) {
    if (sendmsg(fds[1], &message, MSG_NOSIGNAL | MSG_DONTWAIT) != static_cast<ssize_t>(batch.bytes.size()))
      state.SkipWithError("short send");
    drain(fds[0]);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * batch.bytes.size()));
  close(fds[0]);
  close(fds[1]);
}
BENCHMARK(BM_PlainSendBatch);

}  // namespace
