// Logins on real sockets: password guessing from one address is locked out
// while other addresses log in, and a request that waits for a users list
// holds up neither the media nor the other connections.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "core/event_loop.h"
#include "tests/streaming/feed_process.h"
#include "tests/streaming/live_server.h"
#include "tests/streaming/viewer.h"
#include "tests/support/log_capture.h"

namespace {

using Clock = std::chrono::steady_clock;

long msSince(Clock::time_point start) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

TEST(Logins, GuessingFromOneAddressIsLockedOutWhileOthersLogIn) {
  ConnectionLimits limits;
  limits.logins.freeFailures = 3;
  limits.logins.firstLockMs = 2000;
  LiveServer live(StreamSettings{}, limits);
  LogCapture log;

  // Wrong answers on one connection after another, as a guessing tool sends them.
  const auto guess = [&](const std::string& password) {
    Viewer attacker(live.port(), 1, "127.0.0.2");
    attacker.setPassword(password);
    return attacker.request("DESCRIBE").status;
  };
  for (int i = 0; i < 3; ++i) EXPECT_EQ(guess("guess" + std::to_string(i)), 401);
  const Clock::time_point locked = Clock::now();
  // Locked: the right password is refused exactly as a wrong one.
  EXPECT_EQ(guess("s3cret"), 401);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(guess("more" + std::to_string(i)), 401);

  // Another address logs in and plays meanwhile.
  const Clock::time_point start = Clock::now();
  Viewer other(live.port(), 1, "127.0.0.3");
  EXPECT_EQ(other.request("DESCRIBE").status, 200);
  EXPECT_EQ(other.request("SETUP", "/track=0", "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n").status, 200);
  EXPECT_EQ(other.request("PLAY").status, 200);
  EXPECT_LT(msSince(start), 1000);

  // Once the lock is over, the address logs in.
  const long left = 2000 - msSince(locked);
  if (left > 0) std::this_thread::sleep_for(std::chrono::milliseconds(left + 100));
  EXPECT_EQ(guess("s3cret"), 200);

  const std::string text = log.text();
  EXPECT_EQ(occurrences(text, "[W] 3 failed logins from 127.0.0.2 (user \"alice\"), locked for 2 s"), 1u) << text;
  EXPECT_EQ(occurrences(text, "failed logins from"), 1u) << text;
  EXPECT_EQ(occurrences(text, "[I] login from 127.0.0.2 (user \"alice\") after 3 failed logins"), 1u) << text;
  EXPECT_EQ(text.find("guess"), std::string::npos);
}

// A users list that the test takes away and publishes as the account service
// does: from another thread, with the server's listener run on the loop.
class PublishedUsers : public UserPasswordSource {
 public:
  std::string GetPassword(const char* user) override {
    return held_ && std::string(user) == "alice" ? "s3cret" : std::string();
  }
  bool HasList() override { return held_; }
  void RequestList() override { ++requests_; }
  void SetListListener(std::function<void()> installed) override { listener_ = std::move(installed); }

  void drop() { held_ = false; }
  void publish(EventLoop& loop) {
    held_ = true;
    loop.addTimer(0, [this] {
      if (listener_) listener_();
    });
  }
  int requests() const { return requests_; }

 private:
  std::atomic<bool> held_{true};
  std::atomic<int> requests_{0};
  std::function<void()> listener_;  // set before the loop runs, cleared after
};

TEST(Logins, ARequestWaitingForAUsersListHoldsUpNobody) {
  PublishedUsers users;
  LiveServer live(StreamSettings{}, ConnectionLimits{}, &users);
  FeedProcess feed(live.instance());
  Viewer playing(live.port());
  UdpPorts ports;
  ASSERT_EQ(playing.request("SETUP", "/track=0", "Transport: RTP/AVP;unicast;client_port=" + ports.clientPort() + "\r\n")
                .status,
            200);
  ASSERT_EQ(playing.request("PLAY").status, 200);
  ASSERT_GT(ports.rtpSources(1000).size(), 0u);

  // A client that learnt its nonce before the list went sends credentials now.
  Viewer waiting(live.port());
  ASSERT_EQ(waiting.request("OPTIONS").status, 200);
  users.drop();
  waiting.send(waiting.requestText("DESCRIBE"));
  // The media and the other connections go on while that request waits
  // (the feed sends a frame every 40 ms).
  EXPECT_LT(ports.longestGapMs(300), 120);
  EXPECT_EQ(playing.request("OPTIONS", "", "", false).status, 200);
  EXPECT_EQ(users.requests(), 1);
  users.publish(live.loop());
  const Clock::time_point published = Clock::now();
  EXPECT_EQ(waiting.answer().status, 200);
  EXPECT_LT(msSince(published), 200);

  // With no list coming, the request is refused after half a second, and the
  // next ones at once for a while.
  users.drop();
  const Clock::time_point asked = Clock::now();
  EXPECT_EQ(waiting.request("DESCRIBE").status, 401);
  EXPECT_GE(msSince(asked), 450);
  const Clock::time_point again = Clock::now();
  EXPECT_EQ(waiting.request("DESCRIBE").status, 401);
  EXPECT_LT(msSince(again), 300);
}

}  // namespace
