// Talk-back over the audio backchannel, as a scripted client on real sockets
// sees it: what Require gets, the description it asks for, whose packets
// reach the speaker, and who may talk while another does.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "common/byte_order.h"
#include "common/unique_fd.h"
#include "rtp/g711.h"
#include "rtp/speaker_output.h"
#include "tests/support/loopback.h"
#include "tests/support/test_server.h"
#include "tests/support/tone.h"

namespace {

constexpr char kTag[] = "Require: www.onvif.org/ver20/backchannel\r\n";

// What the server played, frame by frame (the server's thread plays, the test reads).
class RecordingSpeaker : public SpeakerOutput {
 public:
  void playFrame(const int16_t* samples) override {
    std::lock_guard<std::mutex> guard(mutex_);
    samples_.insert(samples_.end(), samples, samples + kSpeakerFrameSamples);
  }
  std::vector<int16_t> samples() {
    std::lock_guard<std::mutex> guard(mutex_);
    return samples_;
  }

 private:
  std::mutex mutex_;
  std::vector<int16_t> samples_;
};

std::string match(const std::string& text, const char* pattern) {
  std::smatch found;
  return std::regex_search(text, found, std::regex(pattern)) ? found[1].str() : std::string();
}

// A client of channel 1 that logs in on its first request.
class Client {
 public:
  explicit Client(uint16_t port) : port_(port), rtsp_(port) {
    rtsp_.send("DESCRIBE " + base() + " RTSP/1.0\r\nCSeq: 1\r\n\r\n");
    nonce_ = match(rtsp_.readResponse(), "nonce=\"([0-9a-f]+)\"");
  }
  std::string base() const { return "rtsp://127.0.0.1:" + std::to_string(port_) + "/channel1"; }
  // The answer to METHOD on base() + path, with credentials and `headers`.
  std::string request(const std::string& method, const std::string& path, const std::string& headers = "") {
    const std::string uri = base() + path;
    rtsp_.send(method + " " + uri + " RTSP/1.0\r\nCSeq: " + std::to_string(++cseq_) + "\r\nAuthorization: " +
               digestAuthorization("alice", "s3cret", method, uri, nonce_) + "\r\n" + headers + "\r\n");
    return rtsp_.readResponse();
  }
  // DESCRIBE with the tag, video over the connection, the backchannel over
  // UDP from `ports` or on channels 4-5; the backchannel's SETUP answer.
  std::string setUp(const int* ports) {
    request("DESCRIBE", "", kTag);
    request("SETUP", "/track=0", "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n");
    const std::string transport =
        ports != nullptr ? "RTP/AVP;unicast;client_port=" + std::to_string(ports[0]) + "-" + std::to_string(ports[1])
                         : std::string("RTP/AVP/TCP;unicast;interleaved=4-5");
    return request("SETUP", "/track=2", std::string(kTag) + "Transport: " + transport + "\r\n");
  }
  RtspClient& rtsp() { return rtsp_; }

 private:
  uint16_t port_;
  RtspClient rtsp_;
  std::string nonce_;
  int cseq_ = 1;
};

// One PCMU packet of 20 ms: packet `k` of a sine of `hz` at `amplitude`.
std::string pcmuPacket(uint16_t k, uint32_t ssrc, double hz, double amplitude, uint8_t payloadType = 0) {
  uint8_t packet[12 + 160];
  packet[0] = 0x80;
  packet[1] = payloadType;
  writeBe16(packet + 2, k);
  writeBe32(packet + 4, k * 160u);
  writeBe32(packet + 8, ssrc);
  for (unsigned i = 0; i < 160; ++i) {
    const double t = (k * 160.0 + i) / 8000.0;
    packet[12 + i] = linearToUlaw(static_cast<int16_t>(amplitude * std::sin(2 * M_PI * hz * t)));
  }
  return std::string(reinterpret_cast<char*>(packet), sizeof packet);
}

int peak(const std::vector<int16_t>& samples) {
  int most = 0;
  for (int16_t s : samples) most = std::max(most, std::abs(static_cast<int>(s)));
  return most;
}

uint16_t serverPort(const std::string& answer) { return static_cast<uint16_t>(std::stoi(match(answer, "server_port=(\\d+)"))); }

}  // namespace

// Only the tags this service serves are served; an answer without Require is
// the one every client has always had.
TEST(TalkBack, RequireNamesWhatIsNotServed) {
  RunningServer server;
  struct Row {
    const char* name;
    std::string method;
    std::string headers;
    std::string status;       // the answer's status line
    std::string unsupported;  // its Unsupported value; empty: none
    bool backchannel;         // the description offers it
  };
  const std::vector<Row> rows = {
      {"none", "DESCRIBE", "", "RTSP/1.0 200 OK", "", false},
      {"the backchannel", "DESCRIBE", kTag, "RTSP/1.0 200 OK", "", true},
      {"an unknown tag", "DESCRIBE", "Require: com.example.zoom\r\n", "RTSP/1.0 551 Option not supported",
       "com.example.zoom", false},
      {"both in one header", "DESCRIBE", "Require: www.onvif.org/ver20/backchannel, com.example.zoom\r\n",
       "RTSP/1.0 551 Option not supported", "com.example.zoom", false},
      {"two headers, other cases", "DESCRIBE", "require: WWW.ONVIF.org/ver20/backchannel\r\nREQUIRE: a.b , c.d\r\n",
       "RTSP/1.0 551 Option not supported", "a.b, c.d", false},
      {"none again: the description is the one without", "DESCRIBE", "", "RTSP/1.0 200 OK", "", false},
      {"OPTIONS too", "OPTIONS", "Require: funky\r\n", "RTSP/1.0 551 Option not supported", "funky", false},
      {"what may not be echoed", "DESCRIBE", std::string("Require: ev\x01il\x7f\r\n"),
       "RTSP/1.0 551 Option not supported", "evil", false},
  };
  Client client(server.port());
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string answer = client.request(row.method, "", row.headers);
    EXPECT_EQ(answer.substr(0, answer.find("\r\n")), row.status);
    EXPECT_EQ(match(answer, "\r\nUnsupported: ([^\r]*)\r\n"), row.unsupported);
    if (!row.unsupported.empty()) {
      EXPECT_EQ(answer.find("WWW-Authenticate"), std::string::npos);
    }
    if (row.method == "DESCRIBE" && row.unsupported.empty()) {
      EXPECT_EQ(answer.find("a=sendonly") != std::string::npos, row.backchannel) << answer;
      EXPECT_EQ(answer.find("a=control:track=2") != std::string::npos, row.backchannel);
    }
  }
  // Once a connection asked for the backchannel, its track can be set up; not before.
  Client plain(server.port());
  EXPECT_EQ(plain.request("SETUP", "/track=2", "Transport: RTP/AVP/TCP;unicast;interleaved=4-5\r\n").substr(0, 30),
            "RTSP/1.0 501 Not Implemented\r\n");
  EXPECT_EQ(client.request("SETUP", "/track=2", "Transport: RTP/AVP/TCP;unicast;interleaved=4-5\r\n").substr(0, 17),
            "RTSP/1.0 200 OK\r\n");
}

namespace {
// A talker's packets: over UDP from its own socket to the server's port, or
// as frames on channel 4 of its connection.
struct Talker {
  Client& client;
  int socket = -1;  // UDP; -1 interleaved
  uint16_t serverRtp = 0;
  void send(const std::string& packet, int from = -1) const {
    if (socket < 0) {
      std::string frame = "$";
      frame += '\x04';
      frame += static_cast<char>(packet.size() >> 8);
      frame += static_cast<char>(packet.size() & 0xFF);
      client.rtsp().send(frame + packet);
      return;
    }
    const sockaddr_in to = loopbackAddress(serverRtp);
    sendto(from >= 0 ? from : socket, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&to),
           sizeof to);
  }
};

// Waits until the speaker has played `count` samples (or 5 s have passed).
std::vector<int16_t> played(RecordingSpeaker& speaker, size_t count) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  std::vector<int16_t> samples = speaker.samples();
  while (samples.size() < count && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    samples = speaker.samples();
  }
  return samples;
}
}  // namespace

// A talker's tone reaches the speaker; packets that are not its own (from
// another address or port, under another SSRC or payload type, too long) do
// not, however loud. Over UDP the server reports what it received.
TEST(TalkBack, TheTalkerIsHeardAndNobodyElse) {
  for (const bool udp : {true, false}) {
    SCOPED_TRACE(udp ? "udp" : "interleaved");
    RecordingSpeaker speaker;
    RunningServer server(&speaker);
    Client client(server.port());
    int ports[2];
    ASSERT_TRUE(boundUdpPair(ports));
    UniqueFd rtp(ports[0]), rtcp(ports[1]);
    const int clientPorts[2] = {localPort(ports[0]), localPort(ports[1])};
    const std::string setup = client.setUp(udp ? clientPorts : nullptr);
    ASSERT_EQ(setup.substr(0, 17), "RTSP/1.0 200 OK\r\n") << setup;
    ASSERT_EQ(client.request("PLAY", "/").substr(0, 17), "RTSP/1.0 200 OK\r\n");
    Talker talker{client, udp ? rtp.get() : -1, udp ? serverPort(setup) : uint16_t{0}};
    UniqueFd otherAddress(boundUdp(0, 0x7F000002));  // 127.0.0.2
    ASSERT_GE(otherAddress.get(), 0);
    UniqueFd otherPort(boundUdp());

    constexpr uint32_t kSsrc = 0x7A1C0001;
    constexpr uint16_t kPackets = 100;  // 2 s
    const auto start = std::chrono::steady_clock::now();
    for (uint16_t k = 0; k < kPackets; ++k) {
      // The talker speaks softly; what must not be heard is loud, and comes
      // with the numbers of packets still to come, so that it would take
      // their place.
      talker.send(pcmuPacket(k, kSsrc, 440, 4000));
      if (k >= 10 && k < 20) {
        const uint16_t later = static_cast<uint16_t>(k + 20);
        const std::string loud = pcmuPacket(later, kSsrc, 1000, 30000);
        talker.send(pcmuPacket(later, kSsrc + 1, 1000, 30000));
        talker.send(pcmuPacket(later, kSsrc, 1000, 30000, 8));
        if (udp) {
          // (A frame that long does not fit the connection's buffer at all.)
          talker.send(loud + std::string(1500, '\x55'));
          talker.send(loud, otherAddress.get());
          talker.send(loud, otherPort.get());
        }
      }
      std::this_thread::sleep_until(start + std::chrono::milliseconds(20 * (k + 1)));
    }
    const std::vector<int16_t> samples = played(speaker, (kPackets - 5) * 320u);
    ASSERT_GE(samples.size(), (kPackets - 5) * 320u);
    EXPECT_LT(peak(samples), 6000);
    EXPECT_GT(peak(samples), 3000);
    EXPECT_GT(toneShare(samples.data(), samples.size(), 440), 0.8);

    if (udp) {
      // A receiver report about the talker's source, within the report interval.
      pollfd wait{rtcp.get(), POLLIN, 0};
      uint8_t report[1500];
      ssize_t length = 0;
      while (poll(&wait, 1, 7000) > 0 && (length = recv(rtcp.get(), report, sizeof report, 0)) > 0 &&
             report[1] != 201) {
      }
      ASSERT_GE(length, 32);
      EXPECT_EQ(report[1], 201);
      EXPECT_EQ(report[0] & 0x1F, 1);
      EXPECT_EQ(readBe32(report + 8), kSsrc);
    }
  }
}

// One speaker: while a client talks, another's SETUP of the backchannel is
// refused; when the first tears down, goes silent or goes, the next gets it.
TEST(TalkBack, OneTalkerAtATime) {
  enum class End { Teardown, Silence, Close };
  for (const End end : {End::Teardown, End::Silence, End::Close}) {
    SCOPED_TRACE(static_cast<int>(end));
    RecordingSpeaker speaker;
    RunningServer server(&speaker);
    auto first = std::make_unique<Client>(server.port());
    ASSERT_EQ(first->setUp(nullptr).substr(0, 17), "RTSP/1.0 200 OK\r\n");
    ASSERT_EQ(first->request("PLAY", "/").substr(0, 17), "RTSP/1.0 200 OK\r\n");
    Talker talker{*first};
    talker.send(pcmuPacket(0, 1, 440, 4000));

    Client second(server.port());
    const std::string refused = second.setUp(nullptr);
    EXPECT_EQ(refused.substr(0, 35), "RTSP/1.0 453 Not Enough Bandwidth\r\n") << refused;

    if (end == End::Teardown) first->request("TEARDOWN", "/");
    if (end == End::Close) first.reset();
    std::this_thread::sleep_for(std::chrono::milliseconds(end == End::Silence ? 3300 : 100));
    const std::string taken = second.request("SETUP", "/track=2",
                                             std::string(kTag) + "Transport: RTP/AVP/TCP;unicast;interleaved=4-5\r\n");
    EXPECT_EQ(taken.substr(0, 17), "RTSP/1.0 200 OK\r\n") << taken;
  }
}
