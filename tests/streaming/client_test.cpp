// Real clients play the camera: the server runs in this process on a broker
// instance of its own, the camera feed publishes the sample clip into it.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/resource.h>

#include <cstdio>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/base64.h"
#include "tests/streaming/feed_process.h"
#include "tests/streaming/ffmpeg_player.h"
#include "tests/streaming/live_server.h"
#include "tests/streaming/viewer.h"
#include "tests/support/client_tools.h"

namespace {

TEST(Clients, FfmpegPlaysEveryChannelOverTcpAndUdp) {
  LiveServer live;  // default record: PCMA/8000
  FeedProcess feed(live.instance());
  std::vector<std::thread> clients;
  Played played[3][2];
  const char* transports[] = {"tcp", "udp"};
  for (int channel = 1; channel <= 3; ++channel)
    for (int t = 0; t < 2; ++t)
      clients.emplace_back([&, channel, t] {
        played[channel - 1][t] = playWithFfmpeg(live.url(channel), transports[t],
                                                std::to_string(channel) + transports[t]);
      });
  for (std::thread& client : clients) client.join();
  for (int channel = 0; channel < 3; ++channel)
    for (int t = 0; t < 2; ++t) {
      SCOPED_TRACE("channel " + std::to_string(channel + 1) + " " + transports[t]);
      expectFiveSeconds(played[channel][t], 8000);
    }
}

TEST(Clients, AudioAtOtherClocksKeepsItsPitchAndDuration) {
  // The broker's 16 kHz tone resampled: 1 kHz and 5 s at the configured clock
  // (16 kHz samples under a 44.1 kHz clock would play at 2.76 kHz for 1.8 s).
  // One server at a time: the broker instance is process-wide.
  const std::pair<int32_t, int32_t> rows[] = {{0, 44100}, {1, 44100}, {2, 11025}, {0, 22050}};
  for (const auto& row : rows) {
    SCOPED_TRACE("codec " + std::to_string(row.first) + " at " + std::to_string(row.second));
    StreamSettings settings;
    settings.audio = {row.first, row.second};
    LiveServer live(settings);
    FeedProcess feed(live.instance());
    Played played[2];
    std::thread tcp([&] { played[0] = playWithFfmpeg(live.url(1), "tcp", "rate_tcp"); });
    std::thread udp([&] { played[1] = playWithFfmpeg(live.url(2), "udp", "rate_udp"); });
    tcp.join();
    udp.join();
    for (const Played& p : played) expectFiveSeconds(p, static_cast<uint32_t>(row.second));
  }
}

// The first SPS and PPS of a sample video, as the SDP carries them (Base64 of the NAL unit).
std::string clipParameterSets(const std::string& video = "clip.h264") {
  const std::string clip = readFile(std::string(SAMPLE_CLIP_DIR) + "/" + video);
  std::string sets[2];
  for (size_t at = clip.find(std::string("\0\0\1", 3)); at != std::string::npos && (sets[0].empty() || sets[1].empty());) {
    const size_t start = at + 3;
    const size_t next = clip.find(std::string("\0\0\1", 3), start);
    std::string unit = clip.substr(start, next == std::string::npos ? std::string::npos : next - start);
    while (!unit.empty() && unit.back() == '\0') unit.pop_back();  // the next 4-byte start code's zero
    const int type = unit.empty() ? 0 : unit[0] & 0x1F;
    if (type == 7 && sets[0].empty()) sets[0] = b64encode(reinterpret_cast<const uint8_t*>(unit.data()), unit.size());
    if (type == 8 && sets[1].empty()) sets[1] = b64encode(reinterpret_cast<const uint8_t*>(unit.data()), unit.size());
    at = next;
  }
  return sets[0] + "," + sets[1];
}

TEST(Clients, DescribeCarriesTheClipsParameterSets) {
  LiveServer live;
  FeedProcess feed(live.instance());
  const std::string expected = "sprop-parameter-sets=" + clipParameterSets() + "\r\n";
  ASSERT_GT(expected.size(), 30u);
  const std::string uri = "rtsp://127.0.0.1:" + std::to_string(live.port()) + "/channel2";
  RtspClient client(live.port());
  client.send("DESCRIBE " + uri + " RTSP/1.0\r\nCSeq: 1\r\n\r\n");
  std::smatch match;
  const std::string challenge = client.readResponse();
  ASSERT_TRUE(std::regex_search(challenge, match, std::regex("nonce=\"([0-9a-f]{32})\"")));
  const std::string nonce = match[1];
  // The parameter sets are stored when the first key frame passes (within a second).
  std::string answer;
  for (int attempt = 0; attempt < 100; ++attempt) {
    client.send("DESCRIBE " + uri + " RTSP/1.0\r\nCSeq: 2\r\nAuthorization: " +
                digestAuthorization("alice", "s3cret", "DESCRIBE", uri, nonce) + "\r\n\r\n");
    answer = client.readResponse();
    if (answer.find("sprop-parameter-sets=,") == std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_NE(answer.find(expected), std::string::npos) << answer;
  EXPECT_NE(answer.find("a=x-dimensions:1280,720\r\n"), std::string::npos);
}

// A stream with explicit quantisation matrices: its 292-byte PPS makes the
// description 818 bytes long. Regression: the answer said Content-length: 818
// but carried only the first 512 bytes, and every client waited for the rest
// until it gave up. It goes out whole, and FFmpeg and GStreamer decode the
// stream.
TEST(Clients, PlayAStreamWhoseParameterSetsMakeALongDescription) {
  LiveServer live;
  FeedProcess feed(live.instance(), "7,6,3", "scaling_lists.h264");
  Viewer viewer(live.port());
  Viewer::Answer described;
  for (int attempt = 0; attempt < 100; ++attempt) {  // until the first key frame has passed
    described = viewer.request("DESCRIBE", "", "Accept: application/sdp\r\n");
    if (described.text.find("sprop-parameter-sets=,") == std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // The viewer reads as many bytes as Content-length says: a cut body would
  // leave it without an answer.
  ASSERT_EQ(described.status, 200) << described.text;
  const std::string body = described.text.substr(described.text.find("\r\n\r\n") + 4);
  EXPECT_EQ(described.number("Content-length: ([0-9]+)\r\n"), 818u);
  EXPECT_EQ(body.size(), 818u);
  EXPECT_NE(body.find("sprop-parameter-sets=" + clipParameterSets("scaling_lists.h264") + "\r\n"), std::string::npos);
  EXPECT_EQ(body.substr(body.size() - 22), "a=rtpmap:8 PCMA/8000\r\n");

  // 50 pictures decoded, without a decoder error.
  const std::string frames = testing::TempDir() + "scaling_lists_frames.csv";
  const std::string errors = testing::TempDir() + "scaling_lists_errors.txt";
  const std::string command = "ffprobe -v error -rtsp_transport tcp -select_streams v -show_entries frame=key_frame"
                              " -of csv=p=0 -read_intervals %+#50 '" + live.url(1) + "' >" + frames + " 2>" + errors;
  ASSERT_EQ(runCommand(command, 30), 0) << command;
  std::istringstream shown(readFile(frames));
  int pictures = 0;
  for (std::string line; std::getline(shown, line);) pictures += line.empty() ? 0 : 1;  // "key_frame" per picture
  EXPECT_EQ(pictures, 50);
  EXPECT_EQ(readFile(errors), "");
  EXPECT_EQ(runCommand(std::string(GST_PLAYER) + " --decode rtsp://127.0.0.1:" + std::to_string(live.port()) +
                           "/channel2 50 udp",
                       40),
            0);
}

// A client that plays a channel mid-stream is sent the channel's last key
// frame at once: the first picture ffprobe decodes is that key frame, the
// second the next one, and from there every frame follows. The first is
// stamped with the time it was sent: the second follows it by what was left
// of the key-frame interval (1 s in the sample clip), not by a whole one. The
// channel has nobody else playing it.
TEST(Clients, FfprobeDecodesTheLastKeyFrameFirst) {
  LiveServer live;
  FeedProcess feed(live.instance());
  std::this_thread::sleep_for(std::chrono::seconds(3));  // past the first key-frame interval
  for (const char* transport : {"tcp", "udp"}) {
    SCOPED_TRACE(transport);
    const std::string frames = testing::TempDir() + "first_frames_" + transport + ".csv";
    const std::string command = std::string("ffprobe -v error -rtsp_transport ") + transport +
                                " -select_streams v -show_entries frame=key_frame,pts_time -of csv=p=0"
                                " -read_intervals %+#4 '" + live.url(1) + "' >" + frames;
    ASSERT_EQ(runCommand(command), 0) << command;
    // "key_frame,pts_time" per frame; ffmpeg's clock starts at the first
    // picture, whose time it leaves out ("N/A").
    std::istringstream lines(readFile(frames));
    std::vector<std::pair<int, double>> shown;
    std::string line;
    while (std::getline(lines, line)) {
      int key = 0;
      double pts = 0;
      if (std::sscanf(line.c_str(), "%d,%lf", &key, &pts) >= 1) shown.emplace_back(key, pts);
    }
    ASSERT_EQ(shown.size(), 4u) << readFile(frames);
    EXPECT_EQ(shown[0].first, 1);
    EXPECT_EQ(shown[1].first, 1);
    EXPECT_GT(shown[1].second, 0.0);
    EXPECT_LT(shown[1].second, 1.0);
    EXPECT_EQ(shown[2].first, 0);
    EXPECT_NEAR(shown[2].second - shown[1].second, 0.04, 0.001);
  }
}

TEST(Clients, GstreamerPlaysOverTcpAndUdp) {
  LiveServer live;
  FeedProcess feed(live.instance());
  for (const char* protocol : {"tcp", "udp"}) {
    SCOPED_TRACE(protocol);
    // 100 depayloaded frames (4 s at 25 fps) and as many audio packets. The
    // player, not gst-launch: GStreamer's own shutdown may cut its PAUSE
    // short and report that as an error after the stream was played.
    EXPECT_EQ(runCommand(std::string(GST_PLAYER) + " rtsp://127.0.0.1:" + std::to_string(live.port()) +
                             "/channel3 100 " + protocol,
                         40),
              0);
  }
}

// Video frames (not decoded) an ffmpeg client receives in 5 s of stream time,
// with the slots of the gap behind the cached key frame it starts on.
int countWithFfmpeg(const std::string& url, const std::string& transport, const std::string& tag) {
  const std::string video = testing::TempDir() + "count_" + tag + ".crc";
  runCommand("ffmpeg -nostdin -hide_banner -loglevel error -y -rtsp_transport " + transport + " -i '" + url +
             "' -map 0:v -t 5 -c copy -f framecrc " + video);
  const std::string framecrc = readFile(video);
  return countFrames(framecrc) + startGapFrames(framecrc);
}

// Slow (70 s). A UDP session whose client says nothing is reclaimed after
// 60 s; real players keep theirs alive with their receiver reports and
// keep-alive requests, and play on past it: FFmpeg on channel 1, GStreamer
// on channel 3, and GStreamer over RTSPS with SRTP on channel 2, all at once.
// The last one's reports are under a key of its own, which the server does not
// hold: its keep-alive requests alone must carry its session.
TEST(Clients, UdpPlayersOutliveTheSilentSessionReclaim) {
  LiveServer live(StreamSettings{}, ConnectionLimits{}, nullptr, true);
  FeedProcess feed(live.instance());
  const std::string video = testing::TempDir() + "long_udp.crc";
  int ffmpeg = -1;
  int gstreamer = -1;
  int secure = -1;
  std::thread ffmpegPlayer([&] {
    ffmpeg = runCommand("ffmpeg -nostdin -hide_banner -loglevel error -y -rtsp_transport udp -i '" + live.url(1) +
                            "' -map 0:v -t 70 -c copy -f framecrc " + video,
                        100);
  });
  // 1750 depayloaded frames (and as many audio packets): 70 s at 25 fps, then end of stream.
  std::thread securePlayer([&] {
    secure = runCommand(std::string(GST_PLAYER) + " rtsps://127.0.0.1:" + std::to_string(live.securePort()) +
                            "/channel2 1750 udp 2>/dev/null",
                        120);
  });
  gstreamer = runCommand(std::string(GST_PLAYER) + " rtsp://127.0.0.1:" + std::to_string(live.port()) +
                             "/channel3 1750 udp",
                         120);
  ffmpegPlayer.join();
  securePlayer.join();
  EXPECT_EQ(gstreamer, 0);
  EXPECT_EQ(ffmpeg, 0);
  EXPECT_EQ(secure, 0);
  const std::string framecrc = readFile(video);
  EXPECT_GE(countFrames(framecrc) + startGapFrames(framecrc), 70 * 25 - 10);
}

TEST(Clients, EightConcurrentClientsGetTheFullFrameRate) {
  LiveServer live;
  FeedProcess feed(live.instance());
  std::vector<std::thread> clients;
  int frames[8] = {};
  for (int i = 0; i < 8; ++i)
    clients.emplace_back([&, i] { frames[i] = countWithFfmpeg(live.url(1 + i % 3), i % 2 ? "udp" : "tcp", "eight" + std::to_string(i)); });
  for (std::thread& client : clients) client.join();
  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    EXPECT_GE(frames[i], 118);
  }
}

// Sets up channel 1 interleaved on `client` and sends PLAY; returns the answers' status lines.
class ScriptedClient {
 public:
  ScriptedClient(uint16_t port) : port_(port), client_(port), uri_("rtsp://127.0.0.1:" + std::to_string(port) + "/channel1") {
    client_.send("DESCRIBE " + uri_ + " RTSP/1.0\r\nCSeq: 1\r\n\r\n");
    std::smatch match;
    const std::string challenge = client_.readResponse();
    if (std::regex_search(challenge, match, std::regex("nonce=\"([0-9a-f]{32})\""))) nonce_ = match[1];
  }
  // Sends a request; returns its answer's status line (frames before it are skipped).
  std::string request(const std::string& method, const std::string& uri, const std::string& extra = "") {
    client_.send(method + " " + uri + " RTSP/1.0\r\nCSeq: " + std::to_string(++cseq_) + "\r\nAuthorization: " +
                 digestAuthorization("alice", "s3cret", method, uri, nonce_) + "\r\n" + extra + "\r\n");
    return statusLine();
  }
  void setupInterleaved() {
    request("SETUP", uri_ + "/track=0", "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n");
    request("SETUP", uri_ + "/track=1", "Transport: RTP/AVP/TCP;unicast;interleaved=2-3\r\n");
  }
  const std::string& uri() const { return uri_; }
  int fd() const { return client_.fd(); }

  // Reads "$" frames for `ms`; returns the video RTP frames' NAL types in order.
  struct VideoPacket {
    int nalType;
    uint16_t sequence;
    uint32_t timestamp;
  };
  // The video packets (channel 0) that arrive within `ms`.
  std::vector<VideoPacket> videoPackets(int ms) {
    std::vector<VideoPacket> packets;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
      if (!fill(4, end)) break;
      if (pending_[0] != '$') break;
      const size_t length = (static_cast<uint8_t>(pending_[2]) << 8) | static_cast<uint8_t>(pending_[3]);
      if (!fill(4 + length, end)) break;
      const auto* packet = reinterpret_cast<const uint8_t*>(pending_.data() + 4);
      if (pending_[1] == 0 && length > 12) packets.push_back({packet[12] & 0x1F, readBe16(packet + 2), readBe32(packet + 4)});
      pending_.erase(0, 4 + length);
    }
    return packets;
  }
  std::vector<int> videoNalTypes(int ms) {
    std::vector<int> types;
    for (const VideoPacket& packet : videoPackets(ms)) types.push_back(packet.nalType);
    return types;
  }

 private:
  bool fill(size_t bytes, std::chrono::steady_clock::time_point end) {
    while (pending_.size() < bytes) {
      const int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
      pollfd p{client_.fd(), POLLIN, 0};
      if (left <= 0 || poll(&p, 1, left) <= 0) return false;
      char chunk[65536];
      const ssize_t n = recv(client_.fd(), chunk, sizeof chunk, 0);
      if (n <= 0) return false;
      pending_.append(chunk, static_cast<size_t>(n));
    }
    return true;
  }
  // Skips "$" frames up to the next answer and returns its status line.
  std::string statusLine() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      if (!fill(4, end)) return "";
      if (pending_[0] == '$') {
        const size_t length = (static_cast<uint8_t>(pending_[2]) << 8) | static_cast<uint8_t>(pending_[3]);
        if (!fill(4 + length, end)) return "";
        pending_.erase(0, 4 + length);
        continue;
      }
      size_t head;
      while ((head = pending_.find("\r\n\r\n")) == std::string::npos)
        if (!fill(pending_.size() + 1, end)) return "";
      const std::string status = pending_.substr(0, pending_.find("\r\n"));
      pending_.erase(0, head + 4);  // answers to these methods carry no body
      return status;
    }
  }

  uint16_t port_;
  RtspClient client_;
  std::string uri_;
  std::string nonce_;
  std::string pending_;
  int cseq_ = 1;
};

// Media starts at an SPS each time; the first PLAY starts on the channel's
// cached key frame, and the client's numbering then runs without a gap. Later
// starts on the connection (same SSRC) wait for the next SPS and never number
// or stamp backwards.
TEST(Clients, PausePlayTeardownPlayOnOneConnection) {
  LiveServer live;
  FeedProcess feed(live.instance());
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // a key frame is cached
  ScriptedClient client(live.port());
  client.setupInterleaved();
  ASSERT_EQ(client.request("PLAY", client.uri() + "/"), "RTSP/1.0 200 OK");
  std::vector<ScriptedClient::VideoPacket> packets = client.videoPackets(1500);
  ASSERT_GT(packets.size(), 20u);
  EXPECT_EQ(packets[0].nalType, 7);
  for (size_t i = 1; i < packets.size(); ++i)
    ASSERT_EQ(packets[i].sequence, static_cast<uint16_t>(packets[i - 1].sequence + 1)) << i;
  const ScriptedClient::VideoPacket beforePause = packets.back();

  ASSERT_EQ(client.request("PAUSE", client.uri() + "/"), "RTSP/1.0 200 OK");
  EXPECT_TRUE(client.videoNalTypes(500).empty());  // nothing after the answer
  ASSERT_EQ(client.request("PLAY", client.uri() + "/"), "RTSP/1.0 200 OK");
  packets = client.videoPackets(1500);
  ASSERT_GT(packets.size(), 20u);
  EXPECT_EQ(packets[0].nalType, 7);  // a fresh transport waits for the next SPS
  const uint16_t sequenceStep = static_cast<uint16_t>(packets[0].sequence - beforePause.sequence);
  EXPECT_GT(sequenceStep, 0);
  EXPECT_LT(sequenceStep, 0x8000);
  EXPECT_GT(static_cast<int32_t>(packets[0].timestamp - beforePause.timestamp), 0);

  ASSERT_EQ(client.request("TEARDOWN", client.uri() + "/"), "RTSP/1.0 200 OK");
  EXPECT_TRUE(client.videoNalTypes(500).empty());
  // TEARDOWN keeps the SETUP state: PLAY streams again.
  ASSERT_EQ(client.request("PLAY", client.uri() + "/"), "RTSP/1.0 200 OK");
  const std::vector<int> types = client.videoNalTypes(1500);
  ASSERT_GT(types.size(), 20u);
  EXPECT_EQ(types[0], 7);
}

TEST(Clients, StalledTcpClientSlowsNobody) {
  LiveServer live;
  FeedProcess feed(live.instance());
  // Plays over TCP on every channel and never reads: its socket buffers fill
  // within a second or two and every later frame for it is dropped.
  std::vector<std::unique_ptr<ScriptedClient>> stalled;
  for (int i = 0; i < 3; ++i) {
    stalled.push_back(std::make_unique<ScriptedClient>(live.port()));
    const int small = 4096;
    setsockopt(stalled.back()->fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    stalled.back()->setupInterleaved();
    ASSERT_EQ(stalled.back()->request("PLAY", stalled.back()->uri() + "/"), "RTSP/1.0 200 OK");
  }
  int frames[2] = {};
  std::thread tcp([&] { frames[0] = countWithFfmpeg(live.url(1), "tcp", "stall_tcp"); });
  std::thread udp([&] { frames[1] = countWithFfmpeg(live.url(1), "udp", "stall_udp"); });
  tcp.join();
  udp.join();
  EXPECT_GE(frames[0], 118);
  EXPECT_GE(frames[1], 118);
  // The service still answers.
  ScriptedClient later(live.port());
  EXPECT_EQ(later.request("OPTIONS", later.uri()), "RTSP/1.0 200 OK");
}

TEST(Clients, FfprobePlaysThroughAFloodOfIdleConnections) {
  // Ten idle connections from each of 60 other loopback addresses: more than
  // the per-address cap from each, and more than the total cap in all.
  constexpr int kAddresses = 60;
  constexpr int kPerAddress = 10;
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  if (limit.rlim_max < 4096) GTEST_SKIP() << "hard descriptor limit too low";
  const rlimit saved = limit;
  limit.rlim_cur = limit.rlim_max;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
  ConnectionLimits limits;
  limits.unauthenticatedTimeoutMs = 120000;  // the flood stands for the whole test
  {
    LiveServer live(StreamSettings{}, limits);
    FeedProcess feed(live.instance());
    const std::vector<std::vector<int>> flood = idleFlood(live.port(), kAddresses, kPerAddress);
    const std::string packets = testing::TempDir() + "flood_packets.csv";
    EXPECT_EQ(runCommand("ffprobe -v error -rtsp_transport udp -i '" + live.url(1) +
                             "' -select_streams v:0 -read_intervals %+3 -count_packets"
                             " -show_entries stream=nb_read_packets -of csv=p=0 >" + packets,
                         30),
              0);
    EXPECT_GE(std::atoi(readFile(packets).c_str()), 50);  // 3 s at 25 fps
    // It played beside the flood, not after it: the flood holds every place
    // but the one ffprobe took.
    int open = 0;
    for (const std::vector<int>& fds : flood)
      for (int fd : fds) open += fd >= 0 && !closedWithin(fd, 0) ? 1 : 0;
    EXPECT_EQ(open, static_cast<int>(kMaxRtspConnections) - 1);
    closeAll(flood);
  }
  setrlimit(RLIMIT_NOFILE, &saved);
}

}  // namespace
