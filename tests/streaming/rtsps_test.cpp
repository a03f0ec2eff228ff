// RTSPS: real clients play over TLS (media interleaved in it, or SRTP over
// UDP); on the wire nothing of the media is in clear; the plain port and the
// TLS port refuse each other's speech; the connection limits hold on TLS too.
#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <chrono>
#include <cstring>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/streaming/feed_process.h"
#include "tests/streaming/ffmpeg_player.h"
#include "tests/streaming/live_server.h"
#include "tests/streaming/viewer.h"
#include "tests/support/client_tools.h"
#include "tests/support/loopback.h"
#include "tests/support/srtp_receiver.h"

namespace {

// An RTSP client over TLS (OpenSSL, no certificate check), blocking, with
// the same answer reading as the plain test client.
class TlsRtspClient {
 public:
  explicit TlsRtspClient(uint16_t port) : fd_(connectLoopback(port)) {
    context_ = SSL_CTX_new(TLS_client_method());
    ssl_ = SSL_new(context_);
    SSL_set_fd(ssl_, fd_);
    timeval timeout{5, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    connected_ = SSL_connect(ssl_) == 1;
  }
  ~TlsRtspClient() {
    SSL_free(ssl_);
    SSL_CTX_free(context_);
    close(fd_);
  }
  TlsRtspClient(const TlsRtspClient&) = delete;
  TlsRtspClient& operator=(const TlsRtspClient&) = delete;

  bool connected() const { return connected_; }
  void send(const std::string& text) {
    if (SSL_write(ssl_, text.data(), static_cast<int>(text.size())) != static_cast<int>(text.size()))
      throw std::runtime_error("TLS write failed");
  }
  std::string readResponse() {
    std::string response;
    while (!takeResponse(buffer_, response)) {
      char chunk[4096];
      const int n = SSL_read(ssl_, chunk, sizeof chunk);
      if (n <= 0) return std::string();
      buffer_.append(chunk, static_cast<size_t>(n));
    }
    return response;
  }
  // A request with Digest credentials for the connection's nonce (asked for first).
  std::string request(const std::string& method, const std::string& uri, const std::string& headers = "") {
    if (nonce_.empty()) {
      send(method + " " + uri + " RTSP/1.0\r\nCSeq: " + std::to_string(++cseq_) + "\r\n" + headers + "\r\n");
      std::smatch match;
      const std::string challenge = readResponse();
      if (!std::regex_search(challenge, match, std::regex("nonce=\"([0-9a-f]{32})\""))) return challenge;
      nonce_ = match[1];
    }
    send(method + " " + uri + " RTSP/1.0\r\nCSeq: " + std::to_string(++cseq_) +
         "\r\nAuthorization: " + digestAuthorization("alice", "s3cret", method, uri, nonce_) + "\r\n" + headers +
         "\r\n");
    return readResponse();
  }
  // The connection's nonce, once a request has learnt it.
  const std::string& nonce() const { return nonce_; }

 private:
  int fd_;
  SSL_CTX* context_ = nullptr;
  SSL* ssl_ = nullptr;
  bool connected_ = false;
  std::string buffer_;
  std::string nonce_;
  int cseq_ = 0;
};

std::string field(const std::string& text, const std::string& pattern) {
  std::smatch match;
  return std::regex_search(text, match, std::regex(pattern)) ? std::string(match[1]) : std::string();
}

// FFmpeg's RTSP client speaks RTSPS over TCP only (it refuses UDP for an
// rtsps:// URL): the media, SRTP under the SDP's a=crypto key, inside TLS.
TEST(Rtsps, FfmpegPlaysEveryChannelWithAudioOverTls) {
  LiveServer live(StreamSettings{}, ConnectionLimits{}, nullptr, true);
  FeedProcess feed(live.instance());
  std::vector<std::thread> clients;
  Played played[3];
  for (int channel = 1; channel <= 3; ++channel)
    clients.emplace_back([&, channel] {
      played[channel - 1] = playWithFfmpeg(live.secureUrl(channel), "tcp", "s" + std::to_string(channel));
    });
  for (std::thread& client : clients) client.join();
  for (int channel = 0; channel < 3; ++channel) {
    SCOPED_TRACE("channel " + std::to_string(channel + 1));
    expectFiveSeconds(played[channel], 8000);
  }
}

// GStreamer's client plays every channel, video and audio, inside TLS, and
// over UDP with SRTP (keyed from the SDP's MIKEY message).
TEST(Rtsps, GstreamerPlaysEveryChannelWithAudioOverTlsAndOverSrtp) {
  LiveServer live(StreamSettings{}, ConnectionLimits{}, nullptr, true);  // audio PCMA/8000
  FeedProcess feed(live.instance());
  std::vector<std::thread> clients;
  int status[3][2];
  const char* protocols[] = {"tcp", "udp"};
  for (int channel = 1; channel <= 3; ++channel)
    for (int p = 0; p < 2; ++p)
      clients.emplace_back([&, channel, p] {
        // 100 depayloaded frames (4 s at 25 fps) and 100 audio packets, then end of stream.
        status[channel - 1][p] = runCommand(std::string(GST_PLAYER) + " rtsps://127.0.0.1:" +
                                                std::to_string(live.securePort()) + "/channel" +
                                                std::to_string(channel) + " 100 " + protocols[p] + " 2>/dev/null",
                                            70);
      });
  for (std::thread& client : clients) client.join();
  for (int channel = 0; channel < 3; ++channel)
    for (int p = 0; p < 2; ++p) EXPECT_EQ(status[channel][p], 0) << "channel " << channel + 1 << " " << protocols[p];
}

// Packets received and lost per track, from openRTSP's QOS statistics.
struct OpenRtspTrack {
  long received = -1;
  long lost = -1;
};
std::map<std::string, OpenRtspTrack> openRtspStatistics(const std::string& log) {
  std::map<std::string, OpenRtspTrack> tracks;
  std::istringstream lines(log);
  std::string line;
  std::string subsession;
  while (std::getline(lines, line)) {
    const size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    const std::string name = line.substr(0, tab);
    const std::string value = line.substr(tab + 1);
    if (name == "subsession") subsession = value;
    else if (name == "num_packets_received") tracks[subsession].received = std::stol(value);
    else if (name == "num_packets_lost") tracks[subsession].lost = std::stol(value);
  }
  return tracks;
}

// The three client libraries play channel 1 with audio over every transport
// each offers for rtsps://, and the reports each sends are taken: they
// authenticate under the key it gave in SETUP (GStreamer's for its reports,
// openRTSP's, with an MKI, for both directions). FFmpeg sends no reports
// over TCP.
TEST(Rtsps, EveryClientLibraryPlaysWithAudioAndItsReportsAuthenticate) {
  LiveServer live(StreamSettings{}, ConnectionLimits{}, nullptr, true);  // audio PCMA/8000
  FeedProcess feed(live.instance());
  const std::string port = std::to_string(live.securePort());
  const std::string openRtsp = OPENRTSP;
  const bool haveOpenRtsp = access(openRtsp.c_str(), X_OK) == 0;
  if (!haveOpenRtsp) std::printf("openRTSP not found at %s: its rows are skipped\n", openRtsp.c_str());

  struct Row {
    const char* client;
    const char* transport;
  };
  const Row rows[] = {{"ffmpeg", "tcp"},   {"gstreamer", "tcp"}, {"gstreamer", "udp"},
                      {"openRTSP", "tcp"}, {"openRTSP", "udp"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.client) + " over " + row.transport);
    const std::string client = row.client;
    if (client == "openRTSP" && !haveOpenRtsp) continue;
    const uint64_t reportsBefore = live.server().clientReports();
    if (client == "ffmpeg") {
      expectFiveSeconds(playWithFfmpeg(live.secureUrl(1), row.transport, "every_client"), 8000);
    } else if (client == "gstreamer") {
      // 200 frames and 200 audio packets (8 s: its first report may take 5), then end of stream.
      EXPECT_EQ(runCommand(std::string(GST_PLAYER) + " rtsps://127.0.0.1:" + port + "/channel1 200 " +
                               row.transport + " 2>/dev/null",
                           70),
                0);
    } else {
      // openRTSP writes what it receives into files of the folder it runs in.
      const std::string dir = testing::TempDir() + "openrtsp_" + row.transport;
      const std::string log = dir + "/log";
      ASSERT_EQ(runCommand("mkdir -p " + dir + " && cd " + dir + " && " + openRtsp + " -u alice s3cret -d 6 -Q " +
                               (std::string(row.transport) == "tcp" ? "-t " : "") + "rtsps://127.0.0.1:" + port +
                               "/channel1 >/dev/null 2>" + log,
                           30),
                0);
      const std::map<std::string, OpenRtspTrack> tracks = openRtspStatistics(readFile(log));
      ASSERT_EQ(tracks.size(), 2u) << readFile(log);
      // 6 s of playing from the PLAY's answer on, less the set-up: some 150
      // frames in 300 or more packets, and 20 ms audio packets.
      EXPECT_GE(tracks.at("video/H264").received, 200);
      EXPECT_GE(tracks.at("audio/PCMA").received, 150);
      for (const auto& track : tracks) EXPECT_EQ(track.second.lost, 0) << track.first;
    }
    if (client != "ffmpeg") {
      EXPECT_GT(live.server().clientReports(), reportsBefore);
    }
  }
}

// A client that pins the device's certificate plays; one that expects
// another device's is refused. FFmpeg cannot be told to check the certificate
// of an rtsps:// URL, so GStreamer's client (trusting only the given file)
// and gnutls-cli (the handshake alone) do it.
TEST(Rtsps, ClientsPinningTheCertificatePlayAndThoseExpectingAnotherAreRefused) {
  LiveServer live(StreamSettings{}, ConnectionLimits{}, nullptr, true);
  FeedProcess feed(live.instance());
  const std::string otherFolder = testing::TempDir() + "other_device";
  mkdir(otherFolder.c_str(), 0700);
  TlsIdentity other;
  std::string error;
  TlsSubject subject;
  subject.commonName = "other-camera";
  subject.ipAddresses = {"127.0.0.1"};
  ASSERT_TRUE(loadOrCreateTlsIdentity(otherFolder, subject, other, error)) << error;
  const std::string port = std::to_string(live.securePort());
  const struct {
    std::string caFile;
    bool trusted;
  } rows[] = {{live.certificateFile(), true}, {other.certificateFile, false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.caFile);
    EXPECT_EQ(runCommand(std::string(GST_PLAYER) + " rtsps://127.0.0.1:" + port + "/channel1 50 tcp " + row.caFile +
                             " 2>/dev/null",
                         70) == 0,
              row.trusted);
    EXPECT_EQ(runCommand("gnutls-cli --x509cafile " + row.caFile + " -p " + port + " 127.0.0.1 </dev/null >/dev/null 2>&1",
                         20) == 0,
              row.trusted);
  }
}

// A UDP client of the TLS port gets SRTP under the key its DESCRIBE offered:
// every RTP packet and sender report authenticates with it, and no payload
// is in clear on the wire.
TEST(Rtsps, UdpMediaIsSrtpUnderTheOfferedKey) {
  LiveServer live(StreamSettings{}, ConnectionLimits{}, nullptr, true);
  FeedProcess feed(live.instance());
  TlsRtspClient client(live.securePort());
  ASSERT_TRUE(client.connected());
  const std::string base = "rtsps://127.0.0.1:" + std::to_string(live.securePort()) + "/channel1";
  const std::string described = client.request("DESCRIBE", base, "Accept: application/sdp\r\n");
  ASSERT_NE(described.find("RTSP/1.0 200"), std::string::npos) << described;
  EXPECT_NE(described.find("m=video 0 RTP/SAVP 96\r\n"), std::string::npos);
  EXPECT_NE(described.find("Content-Base: " + base + "/\r\n"), std::string::npos);
  EXPECT_NE(described.find("a=key-mgmt:mikey "), std::string::npos);
  const std::string key = field(described, "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:([A-Za-z0-9+/=]+)");
  ASSERT_FALSE(key.empty()) << described;

  UdpPorts ports;
  const std::string setup = client.request(
      "SETUP", base + "/track=0", "Transport: RTP/SAVP/UDP;unicast;client_port=" + ports.clientPort() + "\r\n");
  ASSERT_NE(setup.find("RTSP/1.0 200"), std::string::npos) << setup;
  EXPECT_NE(setup.find("Transport: RTP/SAVP/UDP;unicast;"), std::string::npos) << setup;
  const std::string session = field(setup, "Session: ([0-9]+)");
  const std::string play = client.request("PLAY", base, "Session: " + session + "\r\n");
  ASSERT_NE(play.find("RTSP/1.0 200"), std::string::npos) << play;

  SrtpReceiver receiver(key);
  int packets = 0;
  int reports = 0;
  for (const UdpPorts::Datagram& datagram : ports.receive(3000)) {
    std::vector<uint8_t> clear = datagram.bytes;
    ASSERT_TRUE(receiver.unprotect(clear, datagram.rtcp)) << (datagram.rtcp ? "report " : "packet ") << packets;
    if (datagram.rtcp) {
      EXPECT_EQ(clear[1], 200);  // a sender report
      ++reports;
      continue;
    }
    // No 16 bytes of the payload anywhere in what went over the wire (the
    // stream's small units, such as its parameter sets, are too short to tell).
    if (clear.size() < 12u + 64u) continue;
    for (size_t at = 12; at + 16 <= clear.size(); at += 16)
      ASSERT_EQ(std::search(datagram.bytes.begin() + 12, datagram.bytes.end(), clear.begin() + at,
                            clear.begin() + at + 16),
                datagram.bytes.end());
    ++packets;
  }
  EXPECT_GE(packets, 50);
  EXPECT_GE(reports, 1);  // the first goes out ahead of the first packet
}

// An answer at the caps on the TLS port: DESCRIBE with a host of 255
// characters and a CSeq of ten digits, of a channel whose parameter sets are
// at their cap, with the connection's keys. Its whole description follows,
// and it fits the retry store.
TEST(Rtsps, DescribeAnswerAtTheCapsGoesOutWhole) {
  LiveServer live(StreamSettings{}, ConnectionLimits{}, nullptr, true);
  // No feed runs: these stay the channel's parameter sets.
  std::vector<uint8_t> sps = {0x00, 0x00, 0x00, 0x01, 0x67}, pps = {0x00, 0x00, 0x00, 0x01, 0x68};
  sps.resize(4 + 100, 0x5A);
  pps.resize(4 + 300, 0xA5);
  live.server().sdpTable().storeSps(0, sps.data(), sps.size());
  live.server().sdpTable().storePps(0, pps.data(), pps.size());
  TlsRtspClient client(live.securePort());
  ASSERT_TRUE(client.connected());
  const std::string port = std::to_string(live.securePort());
  ASSERT_NE(client.request("DESCRIBE", "rtsps://127.0.0.1:" + port + "/channel1").find("RTSP/1.0 200"),
            std::string::npos);
  const std::string uri = "rtsps://" + std::string(kMaxUrlHostLength, 'h') + ":" + port + "/channel1";
  client.send("DESCRIBE " + uri + " RTSP/1.0\r\nCSeq: 4294967295\r\nAuthorization: " +
              digestAuthorization("alice", "s3cret", "DESCRIBE", uri, client.nonce()) + "\r\n\r\n");
  const std::string answer = client.readResponse();
  ASSERT_EQ(answer.rfind("RTSP/1.0 200 OK\r\nCSeq: 4294967295\r\n", 0), 0u) << answer;
  const std::string body = answer.substr(answer.find("\r\n\r\n") + 4);
  // 926 bytes of description (PCMA at 8000 Hz) and 528 of keys.
  EXPECT_EQ(field(answer, "\r\nContent-length: ([0-9]+)\r\n"), "1454");
  EXPECT_EQ(body.size(), 1454u);
  EXPECT_NE(body.find("sprop-parameter-sets=Z1paWlpa"), std::string::npos);
  EXPECT_NE(body.find("a=rtpmap:8 PCMA/8000\r\na=crypto:1 "), std::string::npos);
  EXPECT_EQ(body.rfind("\r\na=key-mgmt:mikey "), body.size() - 179 - 2);
  EXPECT_LE(answer.size(), kPendingCapacity);
}

// Each port refuses the other's speech cleanly and goes on serving.
TEST(Rtsps, PlainTextOnTheTlsPortAndTlsOnThePlainPortAreRefused) {
  LiveServer live(StreamSettings{}, ConnectionLimits{}, nullptr, true);
  {
    RtspClient plain(live.securePort());
    plain.send("OPTIONS rtsp://127.0.0.1/channel1 RTSP/1.0\r\nCSeq: 1\r\n\r\n");
    EXPECT_TRUE(closedWithin(plain.fd(), 2000));
  }
  {
    const auto start = std::chrono::steady_clock::now();
    TlsRtspClient tls(live.port());
    EXPECT_FALSE(tls.connected());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));  // closed, not left to time out
  }
  TlsRtspClient tls(live.securePort());
  ASSERT_TRUE(tls.connected());
  tls.send("OPTIONS rtsps://127.0.0.1/channel1 RTSP/1.0\r\nCSeq: 1\r\n\r\n");
  EXPECT_NE(tls.readResponse().find("RTSP/1.0 200 OK"), std::string::npos);
  RtspClient plain(live.port());
  plain.send("OPTIONS rtsp://127.0.0.1/channel1 RTSP/1.0\r\nCSeq: 1\r\n\r\n");
  EXPECT_NE(plain.readResponse().find("RTSP/1.0 200 OK"), std::string::npos);
}

// Pipelined requests over TLS: answered in order, those beyond one read's
// share from what TLS holds already (no more bytes come from the socket).
TEST(Rtsps, PipelinedRequestsAreAnsweredInOrder) {
  LiveServer live(StreamSettings{}, ConnectionLimits{}, nullptr, true);
  TlsRtspClient tls(live.securePort());
  ASSERT_TRUE(tls.connected());
  const std::string uri = "rtsps://127.0.0.1:" + std::to_string(live.securePort()) + "/channel1/";
  const auto options = [&uri](int cseq) {
    return "OPTIONS " + uri + " RTSP/1.0\r\nCSeq: " + std::to_string(cseq) + "\r\n\r\n";
  };
  std::string first;
  for (int cseq = 1; cseq <= 6; ++cseq) first += options(cseq);
  first += "GET_PARAMETER " + uri + " RTSP/1.0\r\nCSeq: 7\r\nContent-Length: 9\r\n\r\nposition\n";
  tls.send(first);
  // Two records: the second may wait in TLS behind the first.
  const std::string eighth = options(8);
  tls.send(eighth.substr(0, 30));
  tls.send(eighth.substr(30) + options(9));
  const std::vector<std::string> expected = {"200 1", "200 2", "200 3", "200 4", "200 5",
                                             "200 6", "401 7", "200 8", "200 9"};
  for (const std::string& answer : expected) {
    const std::string response = tls.readResponse();
    EXPECT_EQ(field(response, "^RTSP/1.0 ([0-9]{3}) ") + " " + field(response, "\r\nCSeq: ([0-9]+)\r\n"), answer);
  }
}

// The pre-authentication deadline counts the handshake: a connection that
// stalls in it or after it is closed; a flood of stalled handshakes from
// other addresses keeps no real client out.
TEST(Rtsps, StalledHandshakesAndIdleTlsConnectionsDoNotKeepAClientOut) {
  ConnectionLimits limits;
  limits.unauthenticatedTimeoutMs = 1500;
  {
    LiveServer live(StreamSettings{}, limits, nullptr, true);
    RtspClient stalled(live.securePort());
    stalled.send(std::string("\x16\x03\x01\x02\x00", 5));  // a record header, then nothing
    TlsRtspClient idle(live.securePort());
    ASSERT_TRUE(idle.connected());
    EXPECT_TRUE(closedWithin(stalled.fd(), 3000));
    EXPECT_TRUE(idle.readResponse().empty());  // closed, nothing said
  }
  limits.unauthenticatedTimeoutMs = 120000;  // the flood stands for the whole play
  limits.maxConnections = 40;
  LiveServer live(StreamSettings{}, limits, nullptr, true);
  FeedProcess feed(live.instance());
  const std::vector<std::vector<int>> flood = idleFlood(live.securePort(), 20, 4);
  EXPECT_EQ(runCommand("ffprobe -v error -rtsp_transport tcp -i '" + live.secureUrl(1) +
                           "' -select_streams v:0 -read_intervals %+2 -count_packets"
                           " -show_entries stream=nb_read_packets -of csv=p=0 >/dev/null",
                       30),
            0);
  closeAll(flood);
}

}  // namespace
