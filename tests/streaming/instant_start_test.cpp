// Instant start on real sockets with the camera feed playing: the channel's
// last key frame, sent at once to a client whose PLAY starts its stream,
// holds the client no further behind live than the packets that follow.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "common/byte_order.h"
#include "tests/streaming/feed_process.h"
#include "tests/streaming/live_server.h"
#include "tests/streaming/viewer.h"

namespace {

constexpr int64_t kFrameIntervalUs = 40000;  // the sample clip's 25 fps

int64_t steadyUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A video RTP packet as it arrived.
struct Arrival {
  int64_t arrivalUs;
  uint32_t timestamp;
};

// What a player got after its PLAY, sent at `playUs`.
struct Played {
  int64_t playUs = 0;
  std::vector<Arrival> packets;
};

// How much later, relative to its RTP time, the first packet arrived than
// the median of the live packets behind the first picture (those with
// another timestamp), in microseconds: what a player that anchors its
// playout on the first packet lags behind live.
int64_t firstPacketLagUs(const std::vector<Arrival>& packets) {
  std::vector<int64_t> live;
  const Arrival& first = packets.front();
  const auto offsetUs = [&first](const Arrival& packet) {
    const int32_t ticks = static_cast<int32_t>(packet.timestamp - first.timestamp);
    return packet.arrivalUs - static_cast<int64_t>(ticks) * 1000000 / 90000;
  };
  for (const Arrival& packet : packets)
    if (packet.timestamp != first.timestamp) live.push_back(offsetUs(packet));
  if (live.empty()) return INT64_MAX;
  std::nth_element(live.begin(), live.begin() + live.size() / 2, live.end());
  return offsetUs(first) - live[live.size() / 2];
}

// The video packets of 1.5 s after PLAY over UDP.
Played playOverUdp(Viewer& viewer) {
  UdpPorts ports;
  EXPECT_EQ(viewer.request("SETUP", "/track=0", "Transport: RTP/AVP;unicast;client_port=" + ports.clientPort() + "\r\n")
                .status,
            200);
  Played played;
  played.playUs = steadyUs();
  EXPECT_EQ(viewer.request("PLAY").status, 200);
  for (const UdpPorts::Datagram& datagram : ports.receive(1500))
    if (!datagram.rtcp) played.packets.push_back({datagram.arrivalUs, readBe32(datagram.bytes.data() + 4)});
  return played;
}

// The same over the connection: the PLAY answer, then "$" frames on channel 0.
Played playOverTcp(Viewer& viewer) {
  EXPECT_EQ(viewer.request("SETUP", "/track=0", "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n").status, 200);
  Played played;
  played.playUs = steadyUs();
  viewer.send(viewer.requestText("PLAY"));
  std::vector<Arrival>& packets = played.packets;
  std::string pending;
  bool answered = false;
  const int64_t endUs = steadyUs() + 1500000;
  while (steadyUs() < endUs) {
    pollfd p{viewer.fd(), POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char chunk[65536];
    const ssize_t n = recv(viewer.fd(), chunk, sizeof chunk, 0);
    if (n <= 0) break;
    const int64_t arrivalUs = steadyUs();
    pending.append(chunk, static_cast<size_t>(n));
    for (;;) {
      if (!answered) {
        const size_t head = pending.find("\r\n\r\n");
        if (head == std::string::npos) break;
        EXPECT_EQ(pending.rfind("RTSP/1.0 200", 0), 0u) << pending.substr(0, head);
        pending.erase(0, head + 4);
        answered = true;
      }
      if (pending.size() < 4) break;
      const uint8_t* frame = reinterpret_cast<const uint8_t*>(pending.data());
      const size_t length = readBe16(frame + 2);
      if (pending.size() < 4 + length) break;
      if (frame[1] == 0) packets.push_back({arrivalUs, readBe32(frame + 4 + 4)});
      pending.erase(0, 4 + length);
    }
  }
  return played;
}

// Joins at several points of the key-frame interval (1 s in the sample
// clip): the first picture comes at once (the next key frame would take up to
// a second), and its first packet is no later, for its RTP time, than the
// live packets behind it, give or take one frame interval.
TEST(InstantStart, FirstPacketIsNoFurtherBehindLiveThanThePacketsAfterIt) {
  LiveServer live;
  FeedProcess feed(live.instance());
  std::this_thread::sleep_for(std::chrono::seconds(3));  // past the first key-frame interval
  struct Row {
    const char* name;
    Played (*play)(Viewer&);
  };
  const Row rows[] = {{"udp", playOverUdp}, {"tcp", playOverTcp}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    for (int join = 0; join < 3; ++join) {
      SCOPED_TRACE(join);
      Viewer viewer(live.port());
      const Played played = row.play(viewer);
      ASSERT_GT(played.packets.size(), 20u);
      EXPECT_LT(played.packets.front().arrivalUs - played.playUs, 100000);
      EXPECT_LE(firstPacketLagUs(played.packets), kFrameIntervalUs);
      viewer.request("TEARDOWN");
      std::this_thread::sleep_for(std::chrono::milliseconds(330));  // another point of the interval
    }
  }
}

}  // namespace
