// The media path's cost: a batch of 64 RTP-sized packets leaves in one send().
// send() of this test program counts its calls and hands them on to the C
// library's (the tls library is linked in statically, so its calls land here).
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <vector>

#include "tests/support/loopback.h"
#include "tests/tls/tls_test_support.h"

namespace {
std::atomic<int> sendCalls{0};
}  // namespace

extern "C" ssize_t send(int fd, const void* data, size_t size, int flags) {
  using Send = ssize_t (*)(int, const void*, size_t, int);
  static const Send next = reinterpret_cast<Send>(dlsym(RTLD_NEXT, "send"));
  sendCalls.fetch_add(1);
  return next(fd, data, size, flags);
}

namespace {

TEST(TlsSendCount, OneSendPerBatch) {
  TempFolder folder;
  TlsIdentity identity;
  std::string error;
  ASSERT_TRUE(loadOrCreateTlsIdentity(folder.path(), testSubject(), identity, error)) << error;
  auto context = TlsServerContext::create(identity, error);
  ASSERT_NE(context, nullptr) << error;
  TcpPair pair;
  setNonBlocking(pair.serverFd);
  const int roomy = 1 << 20;
  setsockopt(pair.serverFd, SOL_SOCKET, SO_SNDBUF, &roomy, sizeof roomy);
  TlsStream stream(*context, pair.serverFd);
  ClientOptions options;
  options.caFile = identity.certificateFile;
  TestClient client(pair.client, options);
  ASSERT_EQ(handshakeBoth(stream, pair.serverFd, client).server, 1);

  constexpr size_t kPacket = 1400, kPackets = 64;
  const std::string data = patternBytes(kPacket * kPackets, 5);
  std::vector<iovec> parts;
  for (size_t i = 0; i < kPackets; ++i) parts.push_back({const_cast<char*>(data.data() + i * kPacket), kPacket});
  for (int batch = 0; batch < 3; ++batch) {
    const int before = sendCalls.load();
    ASSERT_EQ(stream.write(parts.data(), parts.size()), static_cast<ssize_t>(data.size())) << stream.failure();
    EXPECT_EQ(sendCalls.load() - before, 1);
    EXPECT_EQ(stream.backlog(), 0u);
    EXPECT_TRUE(client.receive(data.size()) == data);
  }
}

}  // namespace
