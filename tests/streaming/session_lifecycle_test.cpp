// A playing session through the requests that replace or end its transport,
// on real sockets with the camera feed playing: the media moves to what the
// latest SETUP named, the server keeps answering, the transports' sockets
// are closed with them, and the client's RTCP arriving in the same dispatch
// pass as the request never reaches a transport that is gone.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/byte_order.h"
#include "core/event_loop.h"
#include "tests/streaming/feed_process.h"
#include "tests/streaming/live_server.h"
#include "tests/streaming/viewer.h"

namespace {

std::string udpTransport(const UdpPorts& ports) {
  return "Transport: RTP/AVP;unicast;client_port=" + ports.clientPort() + "\r\n";
}

// Answered on the viewer's own connection and on a new one.
void expectStillAnswering(Viewer& viewer, uint16_t port) {
  EXPECT_EQ(viewer.request("OPTIONS", "", "", false).status, 200);
  Viewer other(port);
  EXPECT_EQ(other.request("OPTIONS", "", "", false).status, 200);
}

TEST(SetupAgain, UdpMovesTheMediaToTheNewPorts) {
  LiveServer live;
  FeedProcess feed(live.instance());
  const size_t level = openDescriptors();
  {
    Viewer viewer(live.port());
    UdpPorts first;
    UdpPorts second;
    const Viewer::Answer setup = viewer.request("SETUP", "/track=0", udpTransport(first));
    ASSERT_EQ(setup.status, 200) << setup.text;
    ASSERT_EQ(viewer.request("PLAY").status, 200);
    EXPECT_GT(first.rtpSources(1500)[setup.serverPort()], 10);

    const Viewer::Answer again = viewer.request("SETUP", "/track=0", udpTransport(second));
    ASSERT_EQ(again.status, 200) << again.text;
    EXPECT_NE(again.serverPort(), setup.serverPort());
    expectStillAnswering(viewer, live.port());
    // What was sent before the answer is queued; nothing follows it.
    first.rtpSources(0);
    const std::map<uint16_t, int> sources = second.rtpSources(1500);
    EXPECT_GT(sources.count(again.serverPort()) ? sources.at(again.serverPort()) : 0, 10);
    EXPECT_EQ(sources.size(), 1u);
    EXPECT_TRUE(first.rtpSources(0).empty());
    EXPECT_EQ(viewer.request("TEARDOWN").status, 200);
  }
  EXPECT_EQ(descriptorsBackTo(level), level);
}

TEST(SetupAgain, InterleavedMovesTheMediaToTheNewChannels) {
  LiveServer live;
  FeedProcess feed(live.instance());
  const size_t level = openDescriptors();
  {
    Viewer viewer(live.port());
    ASSERT_EQ(viewer.request("SETUP", "/track=0", "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n").status, 200);
    ASSERT_EQ(viewer.request("PLAY").status, 200);
    EXPECT_GT(viewer.frames(1500)[0], 10);

    const Viewer::Answer again =
        viewer.request("SETUP", "/track=0", "Transport: RTP/AVP/TCP;unicast;interleaved=4-5\r\n");
    ASSERT_EQ(again.status, 200) << again.text;
    EXPECT_NE(again.text.find("interleaved=4-5;"), std::string::npos) << again.text;
    const Viewer::Answer options = viewer.request("OPTIONS", "", "", false);
    EXPECT_EQ(options.status, 200);
    std::map<int, int> after = viewer.frames(1500);
    for (const auto& channel : options.framesBefore) after[channel.first] += channel.second;
    EXPECT_GT(after[4], 10);
    EXPECT_GE(after[5], 1);  // the new transport's first sender report
    EXPECT_EQ(after[0] + after[1], 0);
    Viewer other(live.port());
    EXPECT_EQ(other.request("OPTIONS", "", "", false).status, 200);
  }
  EXPECT_EQ(descriptorsBackTo(level), level);
}

// One connection plays channel 1, pauses, plays channel 2 (a PLAY moves the
// connection to the channel of its URL), sets the video track up again while
// playing and plays once more: under its one SSRC the sequence numbers go on
// by one at every start, and the counts of its sender reports never go back;
// every report pairs RTP and wall-clock time on the same line (the channels
// share the capture clock), the first one, at the replayed key frame, too.
TEST(OneSsrc, NumberingAndReportCountsRunOnAcrossEveryStart) {
  LiveServer live;
  FeedProcess feed(live.instance());
  // Past the feed's start, whose first frames go out late for their capture times.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  Viewer viewer(live.port());
  UdpPorts ports;
  const Viewer::Answer setup = viewer.request("SETUP", "/track=0", udpTransport(ports));
  ASSERT_EQ(setup.status, 200) << setup.text;
  std::vector<UdpPorts::Datagram> got;
  const auto keep = [&](int ms) {
    const std::vector<UdpPorts::Datagram> more = ports.receive(ms);
    got.insert(got.end(), more.begin(), more.end());
  };
  ASSERT_EQ(viewer.request("PLAY").status, 200);
  keep(2500);
  ASSERT_EQ(viewer.request("PAUSE").status, 200);
  keep(200);
  viewer.setChannel(2);
  ASSERT_EQ(viewer.request("PLAY").status, 200);
  keep(2500);
  ASSERT_EQ(viewer.request("SETUP", "/track=0", udpTransport(ports)).status, 200);
  keep(2500);
  ASSERT_EQ(viewer.request("PLAY").status, 200);
  keep(2500);

  std::vector<uint16_t> sequences;
  std::vector<uint32_t> packetCounts;
  std::vector<uint32_t> octetCounts;
  std::vector<double> clockOffsets;  // NTP time less RTP time (90 kHz) of each report, in seconds
  for (const UdpPorts::Datagram& datagram : got) {
    ASSERT_GE(datagram.bytes.size(), 12u);
    EXPECT_EQ(readBe32(datagram.bytes.data() + (datagram.rtcp ? 4 : 8)), setup.ssrc());
    if (!datagram.rtcp) {
      sequences.push_back(readBe16(datagram.bytes.data() + 2));
    } else if (datagram.bytes[1] == 200) {  // SR
      ASSERT_GE(datagram.bytes.size(), 28u);
      packetCounts.push_back(readBe32(datagram.bytes.data() + 20));
      octetCounts.push_back(readBe32(datagram.bytes.data() + 24));
      const double ntp = readBe32(datagram.bytes.data() + 8) + readBe32(datagram.bytes.data() + 12) / 4294967296.0;
      clockOffsets.push_back(ntp - readBe32(datagram.bytes.data() + 16) / 90000.0);
    }
  }
  ASSERT_GT(sequences.size(), 100u);
  for (size_t i = 1; i < sequences.size(); ++i)
    ASSERT_EQ(sequences[i], static_cast<uint16_t>(sequences[i - 1] + 1)) << "packet " << i;
  // Each of the four starts reports at its first packet.
  ASSERT_GE(packetCounts.size(), 4u);
  for (size_t i = 1; i < packetCounts.size(); ++i) {
    EXPECT_GE(packetCounts[i], packetCounts[i - 1]) << "report " << i;
    EXPECT_GE(octetCounts[i], octetCounts[i - 1]) << "report " << i;
  }
  // The last report counts what the earlier transports sent too.
  EXPECT_GT(packetCounts.back(), sequences.size() / 2);
  // Within 20 ms: a report is paired with the moment its batch went out, which
  // a loaded machine may delay a little.
  for (double offset : clockOffsets) EXPECT_NEAR(offset, clockOffsets.back(), 0.02);
}

// Each row: a playing UDP session (both tracks) gets a burst of receiver
// reports on both server RTCP sockets together with a request that ends or
// replaces its transport (or the connection's end). The loop is held while
// both arrive, so that its next pass finds the connection and the RTCP
// sockets ready at once; a sink takes one datagram per pass, so the sockets
// stay ready whatever the first pass took.
TEST(RtcpInTheSamePass, RequestsThatEndOrReplaceTheTransport) {
  struct Row {
    const char* name;
    const char* method;  // nullptr: the client disconnects
    bool newPorts;       // a SETUP of the video track to other client ports
    bool streamsAfter;
  };
  const Row rows[] = {
      {"TEARDOWN", "TEARDOWN", false, false},
      {"PAUSE", "PAUSE", false, false},
      {"PLAY again", "PLAY", false, true},
      {"SETUP again", "SETUP", true, true},
      {"disconnect", nullptr, false, false},
  };
  LiveServer live;
  FeedProcess feed(live.instance());
  const size_t level = openDescriptors();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Viewer viewer(live.port());
    UdpPorts video;
    UdpPorts audio;
    UdpPorts moved;
    const Viewer::Answer videoSetup = viewer.request("SETUP", "/track=0", udpTransport(video));
    const Viewer::Answer audioSetup = viewer.request("SETUP", "/track=1", udpTransport(audio));
    ASSERT_EQ(videoSetup.status, 200);
    ASSERT_EQ(audioSetup.status, 200);
    ASSERT_EQ(viewer.request("PLAY").status, 200);
    ASSERT_GT(video.rtpSources(1500)[videoSetup.serverPort()], 0);

    {
      SharedLoopLock hold(live.loop());
      video.sendReports(static_cast<uint16_t>(videoSetup.serverPort() + 1), videoSetup.ssrc(), 20);
      audio.sendReports(static_cast<uint16_t>(audioSetup.serverPort() + 1), audioSetup.ssrc(), 20);
      if (row.method == nullptr)
        viewer.disconnect();
      else
        viewer.send(viewer.requestText(row.method, row.newPorts ? "/track=0" : "/",
                                       row.newPorts ? udpTransport(moved) : ""));
    }

    if (row.method != nullptr) {
      const Viewer::Answer answer = viewer.answer();
      EXPECT_EQ(answer.status, 200) << answer.text;
      expectStillAnswering(viewer, live.port());
    } else {
      Viewer other(live.port());
      EXPECT_EQ(other.request("OPTIONS", "", "", false).status, 200);
    }
    video.rtpSources(0);
    UdpPorts& now = row.newPorts ? moved : video;
    EXPECT_EQ(now.rtpSources(1500).empty(), !row.streamsAfter);
    if (row.newPorts) {
      EXPECT_TRUE(video.rtpSources(0).empty());
    }
  }
  EXPECT_EQ(descriptorsBackTo(level), level);
}

// With the session time-out at 2 s: a UDP session whose client sends nothing
// ends (and its media stops); one kept alive by receiver reports or by
// requests stays, and so does a quiet interleaved one, which TCP watches.
TEST(SessionTimeOut, SilentUdpSessionsEndAndKeptAliveOnesStay) {
  using Clock = std::chrono::steady_clock;
  const auto msSince = [](Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  };
  ConnectionLimits limits;
  limits.sessionTimeoutMs = 2000;
  LiveServer live(StreamSettings{}, limits);
  FeedProcess feed(live.instance());
  struct Row {
    const char* name;
    bool reports;
    bool requests;
  };
  const Row rows[] = {{"silent", false, false}, {"receiver reports", true, false}, {"OPTIONS", false, true}};
  std::vector<std::unique_ptr<Viewer>> viewers;
  std::vector<std::unique_ptr<UdpPorts>> ports;
  std::vector<Viewer::Answer> setups;
  for (size_t i = 0; i < 3; ++i) {
    viewers.push_back(std::make_unique<Viewer>(live.port()));
    ports.push_back(std::make_unique<UdpPorts>());
    setups.push_back(viewers[i]->request("SETUP", "/track=0", udpTransport(*ports[i])));
    ASSERT_EQ(viewers[i]->request("PLAY").status, 200);
  }
  Viewer interleaved(live.port());
  ASSERT_EQ(interleaved.request("SETUP", "/track=0", "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n").status, 200);
  ASSERT_EQ(interleaved.request("PLAY").status, 200);
  const Clock::time_point played = Clock::now();

  // Half-second steps: the keep-alives go out, the interleaved media is read,
  // and once the silent session has ended, the datagrams each player gets.
  long long silentEndedMs = -1;
  int mediaAfterTheEnd[3] = {};
  while (msSince(played) < 5000) {
    for (size_t i = 0; i < 3; ++i) {
      if (rows[i].reports)
        ports[i]->sendReports(static_cast<uint16_t>(setups[i].serverPort() + 1), setups[i].ssrc(), 1);
      if (rows[i].requests) {
        EXPECT_EQ(viewers[i]->request("OPTIONS", "", "", false).status, 200);
      }
    }
    EXPECT_GT(interleaved.frames(500)[0], 0);
    if (silentEndedMs >= 0) {
      for (size_t i = 0; i < 3; ++i)
        for (const auto& source : ports[i]->rtpSources(0)) mediaAfterTheEnd[i] += source.second;
    } else if (closedWithin(viewers[0]->fd(), 0)) {
      silentEndedMs = msSince(played);
      ports[0]->rtpSources(0);  // sent before the end
    }
  }
  EXPECT_GE(silentEndedMs, 1500);  // -1: never
  EXPECT_LE(silentEndedMs, 4000);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(mediaAfterTheEnd[i] > 0, i != 0) << rows[i].name;
  EXPECT_EQ(viewers[1]->request("OPTIONS", "", "", false).status, 200);
  EXPECT_EQ(interleaved.request("OPTIONS", "", "", false).status, 200);
}

}  // namespace
