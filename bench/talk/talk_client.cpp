// Talk-back client of the benchmarks: one talker on the audio backchannel of
// channel 1, as a player that talks to the door does. It logs in (Digest),
// DESCRIBEs with the backchannel tag, sets up the video track (over the
// connection; a PLAY needs it) and the backchannel over UDP or on channels
// 4-5 of the connection, PLAYs, and sends 20 ms PCMU packets on absolute
// deadlines for --seconds.
//
// With --clicks the audio is silence with a click every kClickEveryPackets
// packets, and a thread reads the audio-out stream of --instance meanwhile
// (the one the server's speaker publishes to): per click found it prints
//
//   latency = hand-over time of the frame that carries the click
//             - the time the packet that carried it was sent
//
// (both monotonic microseconds of this machine), and at the end
//
//   latency_ms min=.. median=.. max=.. clicks=N/M
//
// M clicks sent, N found. Without --clicks the audio is a 440 Hz tone and the
// stream is not read (for counting the server's work, where time means nothing).
//
//   talk_client --port P --users FILE --instance NAME --transport udp|tcp
//               --seconds S [--clicks]
//
// USERS_FILE holds "user:password" (the first line is used), so the password
// never shows in a process list. Exit status 0 when the talker talked (and,
// with --clicks, a click was heard), 1 otherwise, 2 on bad arguments.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "common/byte_order.h"
#include "core/monotonic_clock.h"
#include "device/audio_out_reader.h"
#include "device/media_broker_segment.h"
#include "platform/media_broker.h"
#include "rtp/g711.h"
#include "rtsp/md5.h"
#include "tests/support/loopback.h"

namespace {

constexpr char kRequireTag[] = "Require: www.onvif.org/ver20/backchannel\r\n";
// 20 ms of PCMU at 8 kHz: one sample a byte.
constexpr unsigned kPacketSamples = 160;
constexpr uint64_t kPacketUs = 20000;
constexpr unsigned kRtpHeader = 12;
constexpr uint32_t kSsrc = 0x7A1C0B01;
// A click every 500 ms, at this sample of its packet, this many samples long
// at full scale; the speaker's frames are quiet otherwise (silence in, silence
// out), so the first sample above kClickThreshold is the click.
constexpr unsigned kClickEveryPackets = 25;
constexpr unsigned kClickAt = 80;
constexpr unsigned kClickSamples = 4;
constexpr int kClickThreshold = 8000;
// A click heard later than this after it was sent is not counted as heard
// (the jitter buffer's delay is at most 200 ms).
constexpr uint64_t kClickMaxLatencyUs = 400000;
// The tone without --clicks.
constexpr double kToneHz = 440;
constexpr double kToneAmplitude = 8000;
// How long an answer of the server may take.
constexpr int kAnswerTimeoutMs = 5000;
// After the last packet: the frames still in the jitter buffer reach the speaker.
constexpr uint64_t kTailUs = 400000;

struct Options {
  uint16_t port = 0;
  std::string usersFile;
  std::string instance;
  bool udp = true;
  double seconds = 10;
  bool clicks = false;
};

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "talk_client: %s\n", what.c_str());
  std::exit(1);
}

std::string match(const std::string& text, const char* pattern) {
  std::smatch found;
  return std::regex_search(text, found, std::regex(pattern, std::regex::icase)) ? found[1].str() : std::string();
}

// The RTSP connection, blocking, one request at a time. Interleaved frames
// before an answer (RTCP of the server) are skipped.
class Rtsp {
 public:
  Rtsp(uint16_t port, std::string user, std::string password)
      : fd_(connectLoopback(port)),
        user_(std::move(user)),
        password_(std::move(password)),
        base_("rtsp://127.0.0.1:" + std::to_string(port) + "/channel1") {
    // Each interleaved packet leaves when sent: Nagle's algorithm would hold
    // it until the server acknowledged the one before (its delayed ACK).
    const int on = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  }
  ~Rtsp() { close(fd_); }
  int fd() const { return fd_; }

  // The answer to METHOD on base + path with `headers`; Digest credentials
  // once the server asked for them, and the session once it gave one.
  std::string request(const char* method, const std::string& path, const std::string& headers = "") {
    const std::string uri = base_ + path;
    std::string text = std::string(method) + " " + uri + " RTSP/1.0\r\nCSeq: " + std::to_string(++cseq_) + "\r\n";
    if (!nonce_.empty()) text += "Authorization: " + authorization(method, uri) + "\r\n";
    if (!session_.empty()) text += "Session: " + session_ + "\r\n";
    send(text + headers + "\r\n");
    std::string answer = readAnswer();
    if (answer.compare(0, 12, "RTSP/1.0 401") == 0 && nonce_.empty()) {
      realm_ = match(answer, "realm=\"([^\"]*)\"");
      nonce_ = match(answer, "nonce=\"([^\"]*)\"");
      if (nonce_.empty()) fail(std::string(method) + ": no Digest challenge");
      return request(method, path, headers);
    }
    if (answer.compare(0, 12, "RTSP/1.0 200") != 0)
      fail(std::string(method) + " " + path + ": " + answer.substr(0, answer.find("\r\n")));
    if (session_.empty()) session_ = match(answer, "\r\nSession: *([^;\r]+)");
    return answer;
  }

  void send(const void* data, size_t size) const {
    if (::send(fd_, data, size, MSG_NOSIGNAL) != static_cast<ssize_t>(size)) fail("send on the RTSP connection");
  }
  void send(const std::string& text) const { send(text.data(), text.size()); }

 private:
  std::string authorization(const char* method, const std::string& uri) const {
    const std::string ha1 = md5Hex(user_ + ":" + realm_ + ":" + password_);
    const std::string ha2 = md5Hex(std::string(method) + ":" + uri);
    return "Digest username=\"" + user_ + "\", realm=\"" + realm_ + "\", nonce=\"" + nonce_ + "\", uri=\"" + uri +
           "\", response=\"" + md5Hex(ha1 + ":" + nonce_ + ":" + ha2) + "\"";
  }

  std::string readAnswer() {
    for (;;) {
      if (!buffer_.empty() && buffer_[0] == '$') {
        if (buffer_.size() >= 4) {
          const size_t frame = 4 + readBe16(reinterpret_cast<const uint8_t*>(buffer_.data()) + 2);
          if (buffer_.size() >= frame) {
            buffer_.erase(0, frame);
            continue;
          }
        }
      } else {
        const size_t end = buffer_.find("\r\n\r\n");
        if (end != std::string::npos) {
          const std::string length = match(buffer_.substr(0, end + 2), "\r\nContent-length: *(\\d+)");
          const size_t total = end + 4 + (length.empty() ? 0 : std::stoul(length));
          if (buffer_.size() >= total) {
            std::string answer = buffer_.substr(0, total);
            buffer_.erase(0, total);
            return answer;
          }
        }
      }
      pollfd wait{fd_, POLLIN, 0};
      char chunk[4096];
      ssize_t got = 0;
      if (poll(&wait, 1, kAnswerTimeoutMs) <= 0 || (got = recv(fd_, chunk, sizeof chunk, 0)) <= 0)
        fail("no answer from the server");
      buffer_.append(chunk, static_cast<size_t>(got));
    }
  }

  int fd_;
  std::string user_, password_, base_;
  std::string realm_, nonce_, session_;
  std::string buffer_;
  unsigned cseq_ = 0;
};

// Reads and drops what waits on `fd` (the server's RTCP, interleaved or not).
void drain(int fd) {
  char sink[4096];
  while (recv(fd, sink, sizeof sink, MSG_DONTWAIT) > 0) {
  }
}

void sleepUntil(uint64_t us) {
  timespec at{};
  at.tv_sec = static_cast<time_t>(us / 1000000);
  at.tv_nsec = static_cast<long>(us % 1000000) * 1000;
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
  }
}

// Packet k of the talk (header and 160 PCMU samples) into `packet`.
void writePacket(uint8_t* packet, uint32_t k, bool clicks) {
  packet[0] = 0x80;  // version 2, no padding, extension or CSRC
  packet[1] = 0;     // PCMU, no marker
  writeBe16(packet + 2, static_cast<uint16_t>(k));
  writeBe32(packet + 4, k * kPacketSamples);
  writeBe32(packet + 8, kSsrc);
  uint8_t* samples = packet + kRtpHeader;
  if (clicks) {
    std::memset(samples, linearToUlaw(0), kPacketSamples);
    if (k % kClickEveryPackets == 0) std::memset(samples + kClickAt, linearToUlaw(32767), kClickSamples);
    return;
  }
  for (unsigned i = 0; i < kPacketSamples; ++i) {
    const double t = (double(k) * kPacketSamples + i) / 8000.0;
    samples[i] = linearToUlaw(static_cast<int16_t>(kToneAmplitude * std::sin(2 * M_PI * kToneHz * t)));
  }
}

// The hand-over times of the speaker's frames in which a click starts (the
// first loud frame after a quiet one), read until `stop`.
void listenForClicks(const std::atomic<bool>& stop, std::vector<uint64_t>& heard, uint64_t& skipped) {
  AudioOutReader reader;
  AudioOutFrame frame{};
  bool loud = false;
  while (!stop.load()) {
    if (!reader.next(frame)) continue;
    skipped += frame.skipped;
    bool click = false;
    for (unsigned i = 0; i < kAudioOutFrameBytes && !click; i += 2)
      click = std::abs(static_cast<int16_t>(readLe16(frame.samples + i))) > kClickThreshold;
    if (click && !loud) heard.push_back(frame.timestampUs);
    loud = click;
  }
}

bool parse(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--clicks") o.clicks = true;
    else if (arg == "--port" && hasValue) o.port = static_cast<uint16_t>(std::atoi(argv[++i]));
    else if (arg == "--users" && hasValue) o.usersFile = argv[++i];
    else if (arg == "--instance" && hasValue) o.instance = argv[++i];
    else if (arg == "--seconds" && hasValue) o.seconds = std::atof(argv[++i]);
    else if (arg == "--transport" && hasValue) {
      const std::string t = argv[++i];
      if (t != "udp" && t != "tcp") return false;
      o.udp = t == "udp";
    } else return false;
  }
  return o.port != 0 && !o.usersFile.empty() && !o.instance.empty() && o.seconds > 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!parse(argc, argv, o)) {
    std::fprintf(stderr,
                 "usage: %s --port P --users FILE --instance NAME --transport udp|tcp --seconds S [--clicks]\n",
                 argv[0]);
    return 2;
  }
  std::ifstream usersIn(o.usersFile);
  std::string line;
  std::getline(usersIn, line);
  const size_t colon = line.find(':');
  if (colon == std::string::npos) fail("no user:password in " + o.usersFile);
  setMediaBrokerInstance(o.instance.c_str());

  // The reader subscribes before the first frame can be published.
  std::atomic<bool> stop{false};
  std::vector<uint64_t> heard;
  uint64_t skipped = 0;
  std::thread listener;
  if (o.clicks) listener = std::thread(listenForClicks, std::cref(stop), std::ref(heard), std::ref(skipped));

  Rtsp rtsp(o.port, line.substr(0, colon), line.substr(colon + 1));
  const std::string description = rtsp.request("DESCRIBE", "", kRequireTag);
  if (description.find("a=control:track=2") == std::string::npos) fail("the description offers no backchannel");
  rtsp.request("SETUP", "/track=0", "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n");
  int ports[2] = {-1, -1};
  sockaddr_in to{};
  if (o.udp) {
    if (!boundUdpPair(ports)) fail("no UDP port pair");
    const std::string answer =
        rtsp.request("SETUP", "/track=2",
                     std::string(kRequireTag) + "Transport: RTP/AVP;unicast;client_port=" +
                         std::to_string(localPort(ports[0])) + "-" + std::to_string(localPort(ports[1])) + "\r\n");
    const std::string serverPort = match(answer, "server_port=(\\d+)");
    if (serverPort.empty()) fail("no server_port in the backchannel's SETUP answer");
    to = loopbackAddress(static_cast<uint16_t>(std::stoi(serverPort)));
  } else {
    rtsp.request("SETUP", "/track=2", std::string(kRequireTag) + "Transport: RTP/AVP/TCP;unicast;interleaved=4-5\r\n");
  }
  rtsp.request("PLAY", "/");

  // Interleaved: "$", channel 4, length, then the packet, in one send.
  constexpr unsigned kPacketBytes = kRtpHeader + kPacketSamples;
  uint8_t frame[4 + kPacketBytes];
  frame[0] = '$';
  frame[1] = 4;
  writeBe16(frame + 2, kPacketBytes);
  uint8_t* packet = frame + 4;
  const uint32_t packets = static_cast<uint32_t>(o.seconds * 1e6 / kPacketUs);
  std::vector<uint64_t> sent;  // when each click's packet left
  const uint64_t start = monotonicUs();
  for (uint32_t k = 0; k < packets; ++k) {
    sleepUntil(start + k * kPacketUs);
    writePacket(packet, k, o.clicks);
    if (o.clicks && k % kClickEveryPackets == 0) sent.push_back(monotonicUs());
    if (o.udp) {
      if (sendto(ports[0], packet, kPacketBytes, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) !=
          static_cast<ssize_t>(kPacketBytes))
        fail("sendto");
      drain(ports[1]);
    } else {
      rtsp.send(frame, sizeof frame);
    }
    drain(rtsp.fd());
  }
  std::fprintf(stderr, "talk_client: %u packets of 20 ms sent over %s\n", packets, o.udp ? "udp" : "tcp");
  if (!o.clicks) return 0;

  sleepUntil(monotonicUs() + kTailUs);
  stop = true;
  listener.join();
  if (skipped != 0) std::fprintf(stderr, "talk_client: the reader fell behind by %" PRIu64 " frames\n", skipped);
  // Each heard click belongs to the last click sent before it was handed over.
  std::vector<double> latencies;
  std::vector<bool> matched(sent.size(), false);
  for (const uint64_t at : heard) {
    const auto after = std::upper_bound(sent.begin(), sent.end(), at);
    if (after == sent.begin()) continue;
    const size_t i = static_cast<size_t>(after - sent.begin()) - 1;
    if (matched[i] || at - sent[i] > kClickMaxLatencyUs) continue;
    matched[i] = true;
    latencies.push_back((at - sent[i]) / 1000.0);
    std::printf("click %zu latency_ms=%.1f\n", i, latencies.back());
  }
  if (latencies.empty()) {
    std::printf("latency_ms clicks=0/%zu\n", sent.size());
    return 1;
  }
  std::vector<double> sorted = latencies;
  std::sort(sorted.begin(), sorted.end());
  const size_t n = sorted.size();
  const double median = n % 2 == 1 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
  std::printf("latency_ms min=%.1f median=%.1f max=%.1f clicks=%zu/%zu\n", sorted.front(), median, sorted.back(), n,
              sent.size());
  return 0;
}
