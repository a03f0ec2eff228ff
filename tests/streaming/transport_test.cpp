// The two media transports on a real client connection: interleaved framing,
// the RTCP frames a client interleaves, holding media until the first SPS, the
// key frame a starting client gets, and the UDP transport's failure limit.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <syslog.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "common/byte_order.h"
#include "tests/support/log_capture.h"
#include "rtp/h264_packetizer.h"
#include "rtp/key_frame_cache.h"
#include "rtp/key_frame_replay.h"
#include "rtp/rtp_media_sink.h"
#include "rtsp/interleaved_rtsp_session.h"
#include "rtp/udp_session.h"
#include "tests/rtp/rtp_test_support.h"
#include "tests/streaming/live_server.h"
#include "tests/support/loopback.h"

namespace {

using Bytes = std::vector<uint8_t>;



// An RTP packet behind 4 bytes of headroom: header (PT 96, sequence 1) and a
// payload whose first byte is `nalHeader`, the rest counting up.
struct Packet {
  Packet(uint8_t nalHeader, unsigned length) : buffer(4 + length) {
    uint8_t* p = data();
    p[0] = 0x80;
    p[1] = 96;
    writeBe16(p + 2, 1);
    p[12] = nalHeader;
    for (unsigned i = 13; i < length; ++i) p[i] = static_cast<uint8_t>(i);
  }
  uint8_t* data() { return buffer.data() + 4; }
  const uint8_t* data() const { return buffer.data() + 4; }
  unsigned size() const { return static_cast<unsigned>(buffer.size() - 4); }
  Bytes bytes() const { return Bytes(buffer.begin() + 4, buffer.end()); }
  Bytes buffer;
};

// One packet handed over as a batch of its own.
MediaStatus sendOne(MediaStatus (MediaSession::*send)(PacketSpan, timeval&), MediaSession& transport,
                    const Packet& packet) {
  const RtpPacketRef ref = {packet.data(), packet.size()};
  timeval now{};
  gettimeofday(&now, nullptr);
  return (transport.*send)({&ref, 1}, now);
}
MediaStatus sendVideo(MediaSession& transport, const Packet& packet) {
  return sendOne(&MediaSession::sendVideo, transport, packet);
}
MediaStatus sendAudio(MediaSession& transport, const Packet& packet) {
  return sendOne(&MediaSession::sendAudio, transport, packet);
}

// A client connection with its RTSP session, set up by real SETUP requests.
class TransportTest : public ::testing::Test {
 protected:
  TransportTest()
      : instance_(uniqueBrokerInstance("Transport")),
        users_(std::map<std::string, std::string>{{"alice", "s3cret"}}) {
    setMediaBrokerInstance(instance_.c_str());
    server_ = std::make_unique<DIZOZezova>(loop_, sdp_, &users_, 554);
    session_ = std::make_unique<RTSPSession>(pair_.serverFd, "127.0.0.1", "127.0.0.1", 554, server_.get());
    const std::string describe = "DESCRIBE rtsp://127.0.0.1:554/channel1 RTSP/1.0\r\nCSeq: 1\r\n\r\n";
    session_->rtsp().processRequest(describe.data(), describe.size());  // issues the nonce
  }
  ~TransportTest() override {
    session_.reset();
    server_.reset();
    setMediaBrokerInstance("");
  }

  void setup(int track, const std::string& transport) { setup(*session_, track, transport); }
  static void setup(RTSPSession& session, int track, const std::string& transport) {
    const std::string uri = "rtsp://127.0.0.1:554/channel1/track=" + std::to_string(track);
    const std::string request = "SETUP " + uri + " RTSP/1.0\r\nCSeq: 2\r\nAuthorization: " +
                                digestAuthorization("alice", "s3cret", "SETUP", uri, session.rtsp().nonce()) +
                                "\r\nTransport: " + transport + "\r\n\r\n";
    ASSERT_EQ(session.rtsp().processRequest(request.data(), request.size()).response.status, StatusCode::Ok);
  }

  // Everything the client has received so far.
  Bytes received() {
    Bytes out;
    uint8_t chunk[65536];
    ssize_t n;
    while ((n = recv(pair_.client, chunk, sizeof chunk, MSG_DONTWAIT)) > 0) out.insert(out.end(), chunk, chunk + n);
    return out;
  }

  std::string instance_;
  EventLoop loop_;
  ChannelSdpTable sdp_;
  FixedUsers users_;
  std::unique_ptr<DIZOZezova> server_;
  TcpPair pair_;
  std::unique_ptr<RTSPSession> session_;
};

Bytes framed(uint8_t channel, const Bytes& payload) {
  Bytes frame = {0x24, channel, static_cast<uint8_t>(payload.size() >> 8), static_cast<uint8_t>(payload.size())};
  frame.insert(frame.end(), payload.begin(), payload.end());
  return frame;
}

TEST_F(TransportTest, InterleavedFramesHoldMediaUntilTheFirstSps) {
  setup(0, "RTP/AVP/TCP;unicast;interleaved=0-1");
  setup(1, "RTP/AVP/TCP;unicast;interleaved=2-3");
  const std::unique_ptr<MediaSession> made = server_->makeTransport(session_.get());
  MediaSession& transport = *made;
  Packet audio(0xD5, 172);  // PCMA: 12-byte header + 160 samples
  Packet slice(0x41, 1400);
  EXPECT_EQ(sendAudio(transport, audio), MediaStatus::Ok);
  EXPECT_EQ(sendVideo(transport, slice), MediaStatus::Ok);
  EXPECT_TRUE(received().empty());  // nothing before the first SPS

  Packet sps(0x67, 20);
  Packet slice2(0x41, 1400);
  Packet audio2(0xD5, 172);
  EXPECT_EQ(sendVideo(transport, sps), MediaStatus::Ok);
  EXPECT_EQ(sendVideo(transport, slice2), MediaStatus::Ok);
  EXPECT_EQ(sendAudio(transport, audio2), MediaStatus::Ok);
  const Bytes wire = received();

  // The first video packet sends the video report at once (on channel 1), the
  // first audio packet the audio report (channel 3); each packet carries its
  // track's SSRC.
  const uint32_t videoSsrc = session_->media().ssrc(true);
  const uint32_t audioSsrc = session_->media().ssrc(false);
  Bytes spsOut = sps.bytes();
  writeBe32(spsOut.data() + 8, videoSsrc);
  size_t at = 0;
  ASSERT_GE(wire.size(), 4u);
  // Report on channel 1 (video RTCP), then the SPS on channel 0.
  ASSERT_EQ(wire[at], 0x24);
  EXPECT_EQ(wire[at + 1], 1);
  at += 4 + readBe16(wire.data() + at + 2);
  EXPECT_EQ(Bytes(wire.begin() + at, wire.begin() + at + 4 + sps.size()), framed(0, spsOut));
  at += 4 + sps.size();
  // A 1400-byte packet on channel 0: 24 00 05 78.
  ASSERT_GE(wire.size(), at + 4 + 1400);
  EXPECT_EQ(Bytes(wire.begin() + at, wire.begin() + at + 4), (Bytes{0x24, 0x00, 0x05, 0x78}));
  EXPECT_EQ(readBe32(wire.data() + at + 4 + 8), videoSsrc);
  at += 4 + 1400;
  // Audio report on channel 3, then the audio packet on channel 2 with the audio SSRC.
  ASSERT_GE(wire.size(), at + 4);
  EXPECT_EQ(wire[at + 1], 3);
  at += 4 + readBe16(wire.data() + at + 2);
  ASSERT_EQ(wire.size(), at + 4 + 172);
  EXPECT_EQ(Bytes(wire.begin() + at, wire.begin() + at + 4), (Bytes{0x24, 0x02, 0x00, 0xAC}));
  EXPECT_EQ(readBe32(wire.data() + at + 4 + 8), audioSsrc);
}

TEST_F(TransportTest, InterleavedWithoutAudioSetupSendsNoAudio) {
  setup(0, "RTP/AVP/TCP;unicast;interleaved=0-1");
  const std::unique_ptr<MediaSession> made = server_->makeTransport(session_.get());
  MediaSession& transport = *made;
  Packet sps(0x67, 20);
  Packet audio(0xD5, 172);
  sendVideo(transport, sps);
  received();
  // Its channels would be 0 and 1, the video's.
  EXPECT_EQ(sendAudio(transport, audio), MediaStatus::NoTarget);
  EXPECT_TRUE(received().empty());
}

TEST_F(TransportTest, ReaderHandsEachRtcpFrameToItsHandler) {
  setup(0, "RTP/AVP/TCP;unicast;interleaved=0-1");
  setup(1, "RTP/AVP/TCP;unicast;interleaved=2-3");
  const std::unique_ptr<MediaSession> made = server_->makeTransport(session_.get());
  MediaSession& transport = *made;
  const Bytes rr = {0x80, 0xC9, 0x00, 0x01, 0xDE, 0xAD, 0xBE, 0xEF};  // RR without blocks
  Bytes pli = rr;  // + PLI: 12 bytes
  pli.insert(pli.end(), {0x81, 0xCE, 0x00, 0x02, 0xDE, 0xAD, 0xBE, 0xEF, 0x11, 0x22, 0x33, 0x44});
  Bytes nack = rr;  // + NACK: 16 bytes
  nack.insert(nack.end(), {0x81, 0xCD, 0x00, 0x03, 0xDE, 0xAD, 0xBE, 0xEF, 0x11, 0x22, 0x33, 0x44, 0x00, 0x05, 0x00,
                           0x00});
  Bytes twoFrames = framed(1, pli);
  const Bytes second = framed(3, nack);
  twoFrames.insert(twoFrames.end(), second.begin(), second.end());
  {
    LogCapture log;
    int resume = -1;
    EXPECT_EQ(transport.readInterleaved(twoFrames.data(), static_cast<unsigned>(twoFrames.size()), 0, resume),
              MediaStatus::Ok);
    const std::string text = log.text();
    EXPECT_EQ(occurrences(text, "[I] PSFB received! len = 12 FMT = 1"), 1u);
    EXPECT_EQ(occurrences(text, "[I] RTPFB received! len = 16 FMT = 1"), 1u);
    EXPECT_EQ(text.find("invalid"), std::string::npos);
  }
  // The read ends inside the second frame: resume at its "$" (byte 4 + 20).
  const size_t cuts[] = {twoFrames.size() - 1, 4 + pli.size() + 3, 4 + pli.size() + 1};
  for (size_t cut : cuts) {
    SCOPED_TRACE(cut);
    LogCapture log;
    int resume = -1;
    EXPECT_EQ(transport.readInterleaved(twoFrames.data(), static_cast<unsigned>(cut), 0, resume),
              MediaStatus::EmptyUnit);
    EXPECT_EQ(resume, 24);
    const std::string text = log.text();
    EXPECT_EQ(occurrences(text, "[I] PSFB received! len = 12 FMT = 1"), 1u);
    EXPECT_EQ(occurrences(text, "RTPFB"), 0u);
  }
  // RTP from the client (channel 0) and unknown channels are skipped.
  const Bytes skipped = framed(0, rr);
  LogCapture log;
  int resume = -1;
  EXPECT_EQ(transport.readInterleaved(skipped.data(), static_cast<unsigned>(skipped.size()), 0, resume),
            MediaStatus::Ok);
  EXPECT_EQ(log.text().find("received"), std::string::npos);
}

TEST_F(TransportTest, KeepAliveBehindAnRtcpFrameIsAnswered) {
  setup(0, "RTP/AVP/TCP;unicast;interleaved=0-1");
  const std::string uri = "rtsp://127.0.0.1:554/channel1/";
  const std::string play = "PLAY " + uri + " RTSP/1.0\r\nCSeq: 3\r\nAuthorization: " +
                           digestAuthorization("alice", "s3cret", "PLAY", uri, session_->rtsp().nonce()) + "\r\n\r\n";
  const auto deliver = [this](const std::string& bytes) {
    ASSERT_EQ(send(pair_.client, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    pollfd p{pair_.serverFd, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 5000), 1);
    session_->onReadable();
  };
  deliver(play);
  ASSERT_NE(session_->transport(), nullptr);
  received();
  const Bytes rr = framed(1, {0x80, 0xC9, 0x00, 0x01, 0xDE, 0xAD, 0xBE, 0xEF});
  const std::string options = "OPTIONS " + uri + " RTSP/1.0\r\nCSeq: 4\r\n\r\n";
  // Whole, and with the request's second half in the next read.
  deliver(std::string(rr.begin(), rr.end()) + options);
  Bytes answer = received();
  EXPECT_EQ(std::string(answer.begin(), answer.end()).rfind("RTSP/1.0 200 OK\r\nCSeq: 4\r\n", 0), 0u);
  deliver(std::string(rr.begin(), rr.end()) + options.substr(0, 20));
  EXPECT_TRUE(received().empty());
  deliver(options.substr(20));
  answer = received();
  EXPECT_EQ(std::string(answer.begin(), answer.end()).rfind("RTSP/1.0 200 OK\r\nCSeq: 4\r\n", 0), 0u);
  // Frames still work after it.
  deliver(std::string(rr.begin(), rr.end()));
  EXPECT_NE(session_->transport(), nullptr);
}

// A client's UDP ports (RTP, RTCP) on loopback.
struct UdpClient {
  UdpClient() : ok(boundUdpPair(fd)) {}
  ~UdpClient() {
    close(fd[0]);
    close(fd[1]);
  }
  std::string ports() const { return std::to_string(localPort(fd[0])) + "-" + std::to_string(localPort(fd[1])); }
  int fd[2] = {-1, -1};
  bool ok;
};

TEST_F(TransportTest, UdpSendsFromTheBoundSocketsAndHoldsAudioUntilTheSps) {
  UdpClient video, audio;
  ASSERT_TRUE(video.ok && audio.ok);
  setup(0, "RTP/AVP;unicast;client_port=" + video.ports());
  setup(1, "RTP/AVP;unicast;client_port=" + audio.ports());
  const std::unique_ptr<MediaSession> made = server_->makeTransport(session_.get());
  MediaSession& transport = *made;
  Packet early(0xD5, 172);
  EXPECT_EQ(sendAudio(transport, early), MediaStatus::Ok);
  Packet sps(0x67, 20);
  Packet sample(0xD5, 172);
  EXPECT_EQ(sendVideo(transport, sps), MediaStatus::Ok);
  EXPECT_EQ(sendAudio(transport, sample), MediaStatus::Ok);

  uint8_t datagram[2048];
  sockaddr_in from{};
  socklen_t fromLength = sizeof from;
  pollfd p{video.fd[0], POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 5000), 1);
  ASSERT_EQ(recvfrom(video.fd[0], datagram, sizeof datagram, 0, reinterpret_cast<sockaddr*>(&from), &fromLength), 20);
  EXPECT_EQ(ntohs(from.sin_port), session_->rtsp().transport(0).rtpSocket->port);
  EXPECT_EQ(readBe32(datagram + 8), session_->media().ssrc(true));
  p = {audio.fd[0], POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 5000), 1);
  ASSERT_EQ(recv(audio.fd[0], datagram, sizeof datagram, 0), 172);  // only the packet after the SPS
  EXPECT_EQ(readBe32(datagram + 8), session_->media().ssrc(false));
  EXPECT_EQ(recv(audio.fd[0], datagram, sizeof datagram, MSG_DONTWAIT), -1);
  // Each track's first packet sent its sender report from the RTCP socket.
  p = {video.fd[1], POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 5000), 1);
  EXPECT_EQ(recv(video.fd[1], datagram, sizeof datagram, 0), 28);
}

TEST_F(TransportTest, UdpShutsTheConnectionDownAfterElevenFailedSends) {
  UdpClient video;
  ASSERT_TRUE(video.ok);
  setup(0, "RTP/AVP;unicast;client_port=" + video.ports());
  const std::unique_ptr<MediaSession> made = server_->makeTransport(session_.get());
  MediaSession& transport = *made;
  // A descriptor that is no socket fails every send (ENOTSOCK).
  const int notSocket = open("/dev/null", O_RDONLY);
  ASSERT_GE(dup2(notSocket, session_->rtsp().transport(0).rtpSocket->fd.get()), 0);
  close(notSocket);
  Packet sps(0x67, 20);
  LogCapture log;
  for (int i = 0; i < 10; ++i) EXPECT_EQ(sendVideo(transport, sps), MediaStatus::SendFailed);
  pollfd p{pair_.client, POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 100), 0);  // ten failures: the connection stays
  EXPECT_EQ(sendVideo(transport, sps), MediaStatus::SendFailed);
  const std::string text = log.text();
  EXPECT_EQ(occurrences(text, "[E] Send try maximum count reached. Close session."), 1u);
  ASSERT_EQ(poll(&p, 1, 5000), 1);
  uint8_t byte;
  EXPECT_EQ(recv(pair_.client, &byte, 1, 0), 0);  // end of stream: the server side was shut down
}

// 00 00 00 01 | NAL header | payloadSize bytes counting up (mod 251).
Bytes nalUnit(uint8_t nalHeader, unsigned payloadSize) {
  Bytes unit = {0x00, 0x00, 0x00, 0x01, nalHeader};
  for (unsigned i = 0; i < payloadSize; ++i) unit.push_back(static_cast<uint8_t>(i % 251));
  return unit;
}

TEST_F(TransportTest, UdpBatchReachesEachClientAsDatagramsWithItsOwnHeader) {
  // A second client connection on the same server, both playing over UDP.
  TcpPair otherPair;
  RTSPSession other(otherPair.serverFd, "127.0.0.1", "127.0.0.1", 554, server_.get());
  const std::string describe = "DESCRIBE rtsp://127.0.0.1:554/channel1 RTSP/1.0\r\nCSeq: 1\r\n\r\n";
  other.rtsp().processRequest(describe.data(), describe.size());
  UdpClient clients[2];
  ASSERT_TRUE(clients[0].ok && clients[1].ok);
  setup(*session_, 0, "RTP/AVP;unicast;client_port=" + clients[0].ports());
  setup(other, 0, "RTP/AVP;unicast;client_port=" + clients[1].ports());
  const uint32_t ssrcs[2] = {session_->media().ssrc(true), other.media().ssrc(true)};
  ASSERT_NE(ssrcs[0], ssrcs[1]);

  RTPMediaSink sink(std::make_unique<H264RTP>(), nullptr);
  sink.addSession(server_->makeTransport(session_.get()));
  sink.addSession(server_->makeTransport(&other));
  // One access unit of two NAL units: the SPS (one packet), then a slice of
  // three fragments; they leave together at the end of the unit.
  const Bytes sps = nalUnit(0x67, 10);
  const Bytes idr = nalUnit(0x65, 2865);
  ASSERT_EQ(sink.pushVideo(sps.data(), static_cast<unsigned>(sps.size()), 1000000, false), MediaStatus::Ok);
  uint8_t datagram[2048];
  EXPECT_EQ(recv(clients[0].fd[0], datagram, sizeof datagram, MSG_DONTWAIT), -1);  // held for the rest of the unit
  ASSERT_EQ(sink.pushVideo(idr.data(), static_cast<unsigned>(idr.size()), 1000000, true), MediaStatus::Ok);

  for (int c = 0; c < 2; ++c) {
    SCOPED_TRACE(c);
    Bytes reassembled;
    const size_t sizes[] = {23, 1414, 1414, 79};  // 12 + 11; 12 + 2 + 1400 twice; 12 + 2 + 65
    for (uint16_t k = 0; k < 4; ++k) {
      SCOPED_TRACE(k);
      pollfd p{clients[c].fd[0], POLLIN, 0};
      ASSERT_EQ(poll(&p, 1, 5000), 1);
      ASSERT_EQ(recv(clients[c].fd[0], datagram, sizeof datagram, 0), static_cast<ssize_t>(sizes[k]));
      EXPECT_EQ(datagram[0], 0x80);
      EXPECT_EQ(datagram[1], k == 0 || k == 3 ? 0xE0 : 0x60);  // marker on the SPS and the last fragment
      EXPECT_EQ(readBe16(datagram + 2), k + 1);
      EXPECT_EQ(readBe32(datagram + 4), 90000u);
      EXPECT_EQ(readBe32(datagram + 8), ssrcs[c]);
      if (k == 0) {
        EXPECT_EQ(Bytes(datagram + 12, datagram + 23), Bytes(sps.begin() + 4, sps.end()));
        continue;
      }
      EXPECT_EQ(datagram[12], 0x7C);
      EXPECT_EQ(datagram[13], (k == 1 ? 0x80 : 0x00) | (k == 3 ? 0x40 : 0x00) | 0x05);
      reassembled.insert(reassembled.end(), datagram + 14, datagram + sizes[k]);
    }
    // The payload both clients got is the unit's, untouched by the other's header.
    EXPECT_EQ(reassembled, Bytes(idr.begin() + 5, idr.end()));
    EXPECT_EQ(recv(clients[c].fd[0], datagram, sizeof datagram, MSG_DONTWAIT), -1);
  }
}

TEST_F(TransportTest, InterleavedPartialWriteKeepsTheStreamIntactAndResumesAtTheNextSps) {
  setup(0, "RTP/AVP/TCP;unicast;interleaved=0-1");
  narrow(pair_);
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  loop_.addSocket(pipeFds[0], [] {}, [] {});  // lets runOnce wait for the connection to take the tail

  RTPMediaSink sink(std::make_unique<H264RTP>(), nullptr);
  sink.addSession(server_->makeTransport(session_.get()));
  // A unit far larger than the connection takes at once: the write stops inside it.
  const Bytes sps = nalUnit(0x67, 10);
  const Bytes idr = nalUnit(0x65, 60 * 1400);  // 60 fragments
  sink.pushVideo(sps.data(), static_cast<unsigned>(sps.size()), 0, false);
  EXPECT_EQ(sink.pushVideo(idr.data(), static_cast<unsigned>(idr.size()), 0, true), MediaStatus::Failed);
  ASSERT_GT(session_->pendingLength(), 0u);

  // Read everything while the loop sends the tail whenever the connection takes it.
  Bytes wire;
  for (int round = 0; round < 600; ++round) {
    loop_.runOnce(20000);
    const Bytes got = received();
    wire.insert(wire.end(), got.begin(), got.end());
    if (session_->pendingLength() == 0 && got.empty()) break;
  }
  ASSERT_EQ(session_->pendingLength(), 0u);
  // With the connection free again, a slice is still held back: the client
  // resumes at the next SPS.
  const Bytes slice = nalUnit(0x41, 500);
  sink.pushVideo(slice.data(), static_cast<unsigned>(slice.size()), 40000);
  sink.pushVideo(sps.data(), static_cast<unsigned>(sps.size()), 80000);
  sink.pushVideo(slice.data(), static_cast<unsigned>(slice.size()), 80000);
  for (int round = 0; round < 100; ++round) {
    const Bytes got = received();
    if (got.empty() && round > 0) break;
    wire.insert(wire.end(), got.begin(), got.end());
    loop_.runOnce(10000);
  }

  // Whole frames only: the report, the SPS and the first fragments up to the
  // cut one, then the SPS (sequence 63) and the slice (64) of the later units;
  // the slice in between (62) was held back.
  std::vector<uint16_t> sequences;
  size_t at = 0;
  while (at < wire.size()) {
    ASSERT_GE(wire.size() - at, 4u);
    ASSERT_EQ(wire[at], 0x24) << "at " << at;
    const size_t length = readBe16(wire.data() + at + 2);
    ASSERT_GE(wire.size() - at - 4, length);
    if (wire[at + 1] == 0) sequences.push_back(readBe16(wire.data() + at + 4 + 2));
    at += 4 + length;
  }
  ASSERT_GE(sequences.size(), 4u);
  const std::vector<uint16_t> resumed(sequences.end() - 2, sequences.end());
  EXPECT_EQ(resumed, (std::vector<uint16_t>{63, 64}));
  for (size_t k = 0; k + 2 < sequences.size(); ++k) EXPECT_EQ(sequences[k], k + 1);
  EXPECT_LT(sequences.size(), 2u + 61u);  // the fragments behind the cut were dropped
  loop_.removeSocket(pipeFds[0]);
  close(pipeFds[0]);
  close(pipeFds[1]);
}

// On a quiet server (nothing else would wake the loop), a write that a full
// connection cut is completed as soon as the connection takes bytes again:
// within a frame interval, not after a retry period. An answer sent meanwhile (to a
// keep-alive) waits behind the tail and arrives after it, the stream intact.
TEST_F(TransportTest, CutWriteIsCompletedOnceTheClientReadsAndAnAnswerWaitsBehindIt) {
  setup(0, "RTP/AVP/TCP;unicast;interleaved=0-1");
  narrow(pair_);
  loop_.addSocket(pair_.serverFd, [this] { session_->onReadable(); }, [] {});
  RTPMediaSink sink(std::make_unique<H264RTP>(), nullptr);
  sink.addSession(server_->makeTransport(session_.get()));
  const Bytes sps = nalUnit(0x67, 10);
  const Bytes idr = nalUnit(0x65, 60 * 1400);
  // Key frames until the connection stays full: a cut whose tail the
  // connection does not take within 50 ms (right after a cut the kernel may
  // still free room as its buffers settle).
  for (int unit = 0; unit < 100 && session_->pendingLength() == 0; ++unit) {
    sink.pushVideo(sps.data(), static_cast<unsigned>(sps.size()), 0, false);
    sink.pushVideo(idr.data(), static_cast<unsigned>(idr.size()), 0, true);
    loop_.runOnce(50000);
  }
  const size_t tail = session_->pendingLength();
  ASSERT_GT(tail, 0u);
  std::atomic<bool> running{true};
  std::thread loopThread([&] {
    while (running) loop_.runOnce(1000000);
  });
  const std::string options = "OPTIONS rtsp://127.0.0.1:554/channel1/ RTSP/1.0\r\nCSeq: 5\r\n\r\n";
  ASSERT_EQ(send(pair_.client, options.data(), options.size(), 0), static_cast<ssize_t>(options.size()));
  for (int i = 0; i < 500 && session_->pendingLength() == tail; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_GT(session_->pendingLength(), tail);  // the answer waits behind the tail

  // Read until the answer is in (whole frames, then the answer), noting when
  // the server's end takes bytes again (the client's reads open the window
  // in TCP's own time) and when the session has handed all it kept to the
  // kernel (what reaches the client then waits for TCP's window updates).
  using Clock = std::chrono::steady_clock;
  const Clock::time_point reading = Clock::now();
  Clock::time_point writable{};
  Clock::time_point flushed{};
  Bytes wire;
  size_t at = 0;
  while (Clock::now() - reading < std::chrono::seconds(5)) {
    while (at + 4 <= wire.size() && wire[at] == 0x24) {
      const size_t length = readBe16(wire.data() + at + 2);
      if (wire.size() - at - 4 < length) break;
      at += 4 + length;
    }
    if (at < wire.size() && wire[at] != 0x24 &&
        std::string(wire.begin() + static_cast<std::ptrdiff_t>(at), wire.end()).find("\r\n\r\n") != std::string::npos)
      break;
    const bool watching = writable == Clock::time_point{};
    if (!watching && flushed == Clock::time_point{} && session_->pendingLength() == 0) flushed = Clock::now();
    pollfd p[2] = {{pair_.client, POLLIN, 0}, {pair_.serverFd, POLLOUT, 0}};
    if (poll(p, watching ? 2 : 1, flushed == Clock::time_point{} ? 1 : 100) <= 0) continue;
    if ((p[1].revents & POLLOUT) != 0 && watching) writable = Clock::now();
    if ((p[0].revents & POLLIN) != 0) {
      uint8_t chunk[65536];
      const ssize_t n = recv(pair_.client, chunk, sizeof chunk, 0);
      if (n > 0) wire.insert(wire.end(), chunk, chunk + n);
    }
  }
  ASSERT_NE(writable, Clock::time_point{});
  ASSERT_NE(flushed, Clock::time_point{});
  const auto elapsed = flushed - writable;
  running = false;
  loop_.wake();
  loopThread.join();
  loop_.removeSocket(pair_.serverFd);

  const std::string answer(wire.begin() + static_cast<std::ptrdiff_t>(at), wire.end());
  EXPECT_EQ(answer.rfind("RTSP/1.0 200 OK\r\nCSeq: 5\r\n", 0), 0u) << answer;
  EXPECT_EQ(session_->pendingLength(), 0u);
  // Within one frame interval (40 ms at 25 fps; about 1 ms on a quiet
  // machine), where a retry every 100 ms would mostly miss it.
  EXPECT_LT(elapsed, std::chrono::milliseconds(40));
}

// What a client received, by kind.
struct Received {
  std::vector<Bytes> rtp;
  std::vector<Bytes> rtcp;
};

// The channel's key frame (SPS, IDR slice; captured at 1 s), sent by the
// replay a second after the pump took it to a client that starts, then the
// live stream: a slice, held back, and the next SPS (sequence 900, 901).
void startOnKeyFrame(MediaSession& transport, const KeyFrameCache& cache, const timeval& sentAt) {
  KeyFrameReplay replay;
  ASSERT_EQ(replay.send(cache, transport, sentAt), MediaStatus::Ok);
  Packet slice(0x41, 300), next(0x67, 20);
  writeBe16(slice.data() + 2, 900);
  writeBe16(next.data() + 2, 901);
  EXPECT_EQ(sendVideo(transport, slice), MediaStatus::Ok);
  EXPECT_EQ(sendVideo(transport, next), MediaStatus::Ok);
}

// The key frame went out behind the client's headers (numbered from `first`
// on: the replay's own numbers 1 and 2 for a connection's first transport),
// stamped with the time it was sent: 2 s of capture time (180000 at 90 kHz),
// not 1 s. Its first report pairs that stamp with the send time, and the next
// SPS followed without a gap in the numbering.
void expectStartedOnKeyFrame(const Received& got, uint32_t ssrc, const timeval& sentAt, uint16_t first) {
  ASSERT_EQ(got.rtp.size(), 3u);
  const uint8_t nalHeaders[] = {0x67, 0x65, 0x67};
  for (uint16_t i = 0; i < 3; ++i) {
    EXPECT_EQ(readBe16(got.rtp[i].data() + 2), first + i);
    EXPECT_EQ(readBe32(got.rtp[i].data() + 8), ssrc);
    EXPECT_EQ(got.rtp[i][12], nalHeaders[i]);
  }
  EXPECT_EQ(readBe32(got.rtp[0].data() + 4), 180000u);
  EXPECT_EQ(readBe32(got.rtp[1].data() + 4), 180000u);
  ASSERT_GE(got.rtcp.size(), 1u);
  const Bytes& report = got.rtcp[0];
  ASSERT_EQ(report.size(), 28u);
  EXPECT_EQ(report[1], 200);  // SR
  constexpr uint32_t kNtpUnixOffset = 2208988800u;
  EXPECT_EQ(readBe32(report.data() + 8), static_cast<uint32_t>(sentAt.tv_sec) + kNtpUnixOffset);
  EXPECT_NEAR(readBe32(report.data() + 12) / 4294967296.0 * 1e6, sentAt.tv_usec, 1.0);
  EXPECT_EQ(readBe32(report.data() + 16), 180000u);
}

TEST_F(TransportTest, KeyFrameAtStartIsStampedWithTheTimeItIsSent) {
  const BrokerBatch keyFrame({{nalUnit(0x67, 10), 7}, {nalUnit(0x65, 900), 5}}, 1000000);
  KeyFrameCache cache;
  cache.reset(0);
  cache.noteBatch(keyFrame.units.data(), 2, keyFrame.data.data(), true, 0);
  timeval sentAt = cache.newestTakenAt();
  sentAt.tv_sec += 1;  // a second after the pump took it
  {
    SCOPED_TRACE("udp");
    UdpClient video;
    ASSERT_TRUE(video.ok);
    setup(0, "RTP/AVP;unicast;client_port=" + video.ports());
    const std::unique_ptr<MediaSession> made = server_->makeTransport(session_.get());
    MediaSession& transport = *made;
    startOnKeyFrame(transport, cache, sentAt);
    Received got;
    uint8_t datagram[2048];
    ssize_t n;
    while ((n = recv(video.fd[0], datagram, sizeof datagram, MSG_DONTWAIT)) > 0)
      got.rtp.emplace_back(datagram, datagram + n);
    while ((n = recv(video.fd[1], datagram, sizeof datagram, MSG_DONTWAIT)) > 0)
      got.rtcp.emplace_back(datagram, datagram + n);
    expectStartedOnKeyFrame(got, session_->media().ssrc(true), sentAt, 1);
  }
  {
    // The connection's second transport numbers on from the first one's last packet.
    SCOPED_TRACE("interleaved");
    setup(0, "RTP/AVP/TCP;unicast;interleaved=0-1");
    const std::unique_ptr<MediaSession> made = server_->makeTransport(session_.get());
    MediaSession& transport = *made;
    startOnKeyFrame(transport, cache, sentAt);
    Received got;
    const Bytes wire = received();
    for (size_t at = 0; at + 4 <= wire.size(); at += 4 + readBe16(wire.data() + at + 2)) {
      ASSERT_EQ(wire[at], 0x24);
      const size_t length = readBe16(wire.data() + at + 2);
      ASSERT_LE(at + 4 + length, wire.size());
      (wire[at + 1] == 0 ? got.rtp : got.rtcp).emplace_back(wire.begin() + at + 4, wire.begin() + at + 4 + length);
    }
    expectStartedOnKeyFrame(got, session_->media().ssrc(true), sentAt, 4);
  }
}

// A client's audio goes out from the replayed key frame on, ahead of the live
// stream's next SPS; with no key frame cached it waits for that SPS.
TEST_F(TransportTest, UdpAudioStartsWithTheReplayedKeyFrame) {
  const BrokerBatch keyFrame({{nalUnit(0x67, 10), 7}, {nalUnit(0x65, 900), 5}}, 1000000);
  for (const bool cached : {true, false}) {
    SCOPED_TRACE(cached ? "key frame cached" : "none cached");
    KeyFrameCache cache;
    cache.reset(0);
    if (cached) cache.noteBatch(keyFrame.units.data(), 2, keyFrame.data.data(), true, 0);
    // A client connection of its own each time: a connection's numbering runs on.
    TcpPair pair;
    RTSPSession client(pair.serverFd, "127.0.0.1", "127.0.0.1", 554, server_.get());
    const std::string describe = "DESCRIBE rtsp://127.0.0.1:554/channel1 RTSP/1.0\r\nCSeq: 1\r\n\r\n";
    client.rtsp().processRequest(describe.data(), describe.size());
    UdpClient video, audio;
    ASSERT_TRUE(video.ok && audio.ok);
    setup(client, 0, "RTP/AVP;unicast;client_port=" + video.ports());
    setup(client, 1, "RTP/AVP;unicast;client_port=" + audio.ports());
    const std::unique_ptr<MediaSession> made = server_->makeTransport(&client);
    MediaSession& transport = *made;
    KeyFrameReplay replay;
    timeval now{};
    gettimeofday(&now, nullptr);
    ASSERT_EQ(replay.send(cache, transport, now), MediaStatus::Ok);
    // Audio 1, the live SPS, audio 2.
    Packet first(0xD5, 172), sps(0x67, 20), second(0xD5, 172);
    writeBe16(second.data() + 2, 2);
    EXPECT_EQ(sendAudio(transport, first), MediaStatus::Ok);
    EXPECT_EQ(sendVideo(transport, sps), MediaStatus::Ok);
    EXPECT_EQ(sendAudio(transport, second), MediaStatus::Ok);
    uint8_t datagram[2048];
    pollfd p{audio.fd[0], POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 5000), 1);
    ASSERT_EQ(recv(audio.fd[0], datagram, sizeof datagram, 0), 172);
    EXPECT_EQ(readBe16(datagram + 2), cached ? 1 : 2);
  }
}

}  // namespace
