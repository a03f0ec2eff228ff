// The client session driven read by read on a real loopback TCP connection,
// and served by a server whose loop the test runs pass by pass.
#include "rtsp/rtsp_session.h"

#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/byte_order.h"
#include "tests/support/test_server.h"

namespace {


class SessionTest : public ::testing::Test {
 protected:
  SessionTest()
      : users_(std::map<std::string, std::string>{{"alice", "s3cret"}}),
        server_(loop_, sdp_, &users_, 554, testStreamSettings()) {
    session_ = std::make_unique<RTSPSession>(pair_.serverFd, "127.0.0.1", "127.0.0.1", 554, &server_);
  }
  ~SessionTest() override { session_.reset(); }

  // One read of the session, after the bytes have arrived.
  void feed(const std::string& bytes) {
    ASSERT_EQ(send(pair_.client, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    pollfd p{pair_.serverFd, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 10000), 1);
    session_->onReadable();
  }

  // What the session has answered so far (it writes before onReadable returns).
  std::string answers() {
    std::string out;
    char chunk[4096];
    ssize_t n;
    while ((n = recv(pair_.client, chunk, sizeof chunk, MSG_DONTWAIT)) > 0) out.append(chunk, static_cast<size_t>(n));
    return out;
  }

  // Fills the server's side of the connection with 'x' until the kernel, its
  // buffers settled, finds no room for 50 ms; the bytes written.
  size_t fillConnection() {
    narrow(pair_);
    size_t filled = 0;
    pollfd room{pair_.serverFd, POLLOUT, 0};
    do {
      while (send(pair_.serverFd, "x", 1, MSG_DONTWAIT) == 1) ++filled;
    } while (poll(&room, 1, 50) == 1);
    return filled;
  }

  // Runs the loop while the client reads, until `expected` bytes came or 12 s
  // passed; what came.
  std::string receiveWhileTheLoopRuns(size_t expected) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return std::string();
    loop_.addSocket(pipeFds[0], [] {}, [] {});  // lets runOnce wait for the connection to take the answer
    std::string received;
    for (int round = 0; round < 600 && received.size() < expected; ++round) {
      loop_.runOnce(20000);
      char chunk[65536];
      ssize_t n;
      while ((n = recv(pair_.client, chunk, sizeof chunk, MSG_DONTWAIT)) > 0)
        received.append(chunk, static_cast<size_t>(n));
    }
    loop_.removeSocket(pipeFds[0]);
    close(pipeFds[0]);
    close(pipeFds[1]);
    return received;
  }

  EventLoop loop_;
  ChannelSdpTable sdp_;
  FixedUsers users_;
  DIZOZezova server_;
  TcpPair pair_;
  std::unique_ptr<RTSPSession> session_;
};

const std::string kOptions = "OPTIONS * RTSP/1.0\r\nCSeq: 1\r\nUser-Agent: test\r\n\r\n";
const std::string kOptionsAnswer =
    "RTSP/1.0 200 OK\r\nCSeq: 1\r\nPublic: OPTIONS, DESCRIBE, SETUP, PLAY, TEARDOWN, PAUSE\r\n\r\n";

TEST_F(SessionTest, RequestSplitOverTwoReadsIsAnsweredOnce) {
  // Cut points: inside the request line, inside a header name, right after a
  // CR, inside a value, just before the final CR LF.
  const size_t cuts[] = {5, 20, 22, 29, 31, 46, kOptions.size() - 1};
  for (size_t cut : cuts) {
    SCOPED_TRACE(cut);
    feed(kOptions.substr(0, cut));
    EXPECT_EQ(answers(), "");
    feed(kOptions.substr(cut));
    EXPECT_EQ(answers(), kOptionsAnswer);
  }
}

// Regression: an answer to a client whose connection was full at that moment
// (a keep-alive while media fills it) was dropped. It waits for room instead,
// and goes out whole once the client reads.
TEST_F(SessionTest, AnswerToAFullConnectionWaitsForRoom) {
  const size_t filled = fillConnection();
  ASSERT_GT(filled, 0u);
  feed(kOptions);
  EXPECT_GT(session_->pendingLength(), 0u);
  EXPECT_EQ(receiveWhileTheLoopRuns(filled + kOptionsAnswer.size()), std::string(filled, 'x') + kOptionsAnswer);
}

// 00 00 00 01 | NAL header | bytes counting up: `size` bytes behind the start code.
std::vector<uint8_t> nalUnit(uint8_t header, size_t size) {
  std::vector<uint8_t> unit = {0x00, 0x00, 0x00, 0x01, header};
  for (size_t i = 1; i < size; ++i) unit.push_back(static_cast<uint8_t>(i * 3));
  return unit;
}

// An answer at the caps: DESCRIBE with a host of 255 characters and a CSeq
// of ten digits, of a channel whose parameter sets are at their cap.
// Regression: bodies were cut at 512 bytes while Content-length stated all
// of them. Its whole body follows, and on a full connection it waits in the
// retry store and then goes out whole.
TEST_F(SessionTest, DescribeAnswerAtTheCapsGoesOutWholeThroughAFullConnection) {
  const std::vector<uint8_t> sps = nalUnit(0x67, 100), pps = nalUnit(0x68, 300);
  sdp_.storeSps(0, sps.data(), sps.size());
  sdp_.storePps(0, pps.data(), pps.size());
  const std::string uri = "rtsp://" + std::string(kMaxUrlHostLength, 'h') + ":554/channel1";
  feed("DESCRIBE " + uri + " RTSP/1.0\r\nCSeq: 1\r\n\r\n");
  std::smatch match;
  const std::string challenge = answers();
  ASSERT_TRUE(std::regex_search(challenge, match, std::regex("nonce=\"([0-9a-f]{32})\"")));
  const std::string nonce = match[1];

  const size_t filled = fillConnection();
  feed("DESCRIBE " + uri + " RTSP/1.0\r\nCSeq: 4294967295\r\nAuthorization: " +
       digestAuthorization("alice", "s3cret", "DESCRIBE", uri, nonce) + "\r\n\r\n");
  EXPECT_GT(session_->pendingLength(), 0u);
  const std::string received = receiveWhileTheLoopRuns(filled + 481 + 928);
  ASSERT_GT(received.size(), filled);
  EXPECT_EQ(received.substr(0, filled), std::string(filled, 'x'));
  const std::string answer = received.substr(filled);
  const size_t head = answer.find("\r\n\r\n") + 4;
  // The head: status line 17, CSeq 18, Content-type 31, Content-Base 292,
  // Content-length 21, the challenge 100, the empty line 2.
  EXPECT_EQ(head, 481u);
  ASSERT_TRUE(std::regex_search(answer, match, std::regex("\r\nContent-length: ([0-9]+)\r\n")));
  EXPECT_EQ(match[1], "928");
  EXPECT_EQ(answer.size() - head, 928u);
  EXPECT_EQ(answer.substr(answer.size() - 23), "a=rtpmap:97 L16/16000\r\n");
}

// What the parser refuses is skipped without an answer; the framing knows
// where it ends, so the request behind it in the same read is answered.
TEST_F(SessionTest, RefusedRequestsAreSkippedWithoutAnswer) {
  const std::vector<std::pair<const char*, std::string>> skipped = {
      {"lower-case method", "options * RTSP/1.0\r\nCSeq: 7\r\n\r\n"},
      {"unknown method with a body", "SET_PARAMETER * RTSP/1.0\r\nCSeq: 7\r\nContent-Length: 9\r\n\r\nvolume: 3"},
      {"header line without colon", "OPTIONS * RTSP/1.0\r\nCSeq 7\r\n\r\n"},
      {"too short for a request", "PLAY x y\r\n\r\n"},
  };
  for (const auto& row : skipped) {
    SCOPED_TRACE(row.first);
    feed(row.second + kOptions);
    EXPECT_EQ(answers(), kOptionsAnswer);
    feed(kOptions);  // nothing of the skipped bytes is left over
    EXPECT_EQ(answers(), kOptionsAnswer);
  }
}

TEST_F(SessionTest, OverflowAndUnreadableLengthClose) {
  struct Row {
    const char* name;
    std::vector<std::string> reads;
    const char* failure;
  };
  const std::string head = "DESCRIBE rtsp://127.0.0.1:554/channel1 RTSP/1.0\r\nUser-Agent: ";
  const std::vector<Row> rows = {
      {"1501 bytes in one read", {head + std::string(1501 - head.size(), 'a')}, "Buffer overflow"},
      {"1000 kept, then 501", {head + std::string(1000 - head.size(), 'a'), std::string(501, 'a')}, "Buffer overflow"},
      // Closed at once: the body could never be held whole.
      {"body announced past 1500 bytes", {"GET_PARAMETER * RTSP/1.0\r\nContent-Length: 1500\r\n\r\n"},
       "Buffer overflow"},
      {"a request, then one announcing a body past 1500 bytes",
       {kOptions + "GET_PARAMETER * RTSP/1.0\r\nContent-Length: 1500\r\n\r\n"}, "Buffer overflow"},
      // Where such a request ends is unknown, and so is where the next begins.
      {"Content-Length without a number", {"GET_PARAMETER * RTSP/1.0\r\nContent-Length: -1\r\n\r\n"},
       "unreadable Content-Length"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TcpPair pair;
    RTSPSession session(pair.serverFd, "127.0.0.1", "127.0.0.1", 554, &server_);
    for (size_t i = 0; i < row.reads.size(); ++i) {
      ASSERT_EQ(send(pair.client, row.reads[i].data(), row.reads[i].size(), 0),
                static_cast<ssize_t>(row.reads[i].size()));
      pollfd p{pair.serverFd, POLLIN, 0};
      ASSERT_EQ(poll(&p, 1, 10000), 1);
      if (i + 1 < row.reads.size()) {
        session.onReadable();
        continue;
      }
      try {
        session.onReadable();
        ADD_FAILURE() << "not closed";
      } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), row.failure);
      }
    }
  }
}

TEST_F(SessionTest, ExactlyFifteenHundredBytesAreKept) {
  const std::string head = "DESCRIBE rtsp://127.0.0.1:554/channel1 RTSP/1.0\r\nUser-Agent: ";
  feed(head + std::string(1500 - head.size(), 'a'));
  EXPECT_EQ(answers(), "");
}

TEST_F(SessionTest, InterleavedFrameBeforePlayClosesTheSession) {
  const std::string frame("$\x01\x00\x04" "abcd", 8);
  try {
    feed(frame);
    ADD_FAILURE() << "frame accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Session is not ready, but an interleaved frame was received");
  }
}

TEST_F(SessionTest, PeerCloseIsNotARuntimeError) {
  shutdown(pair_.client, SHUT_WR);
  pollfd p{pair_.serverFd, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 10000), 1);
  EXPECT_THROW(session_->onReadable(), std::invalid_argument);
}

TEST_F(SessionTest, PlayAnswerCarriesRangeAndRtpInfo) {
  RTSP& rtsp = session_->rtsp();
  const std::string describe = "DESCRIBE rtsp://10.1.2.3:554/channel1 RTSP/1.0\r\nCSeq: 1\r\n\r\n";
  rtsp.processRequest(describe.data(), describe.size());  // issues the nonce
  const auto withCredentials = [&](const std::string& method, const std::string& uri, const std::string& extra) {
    return method + " " + uri + " RTSP/1.0\r\nCSeq: 5\r\nAuthorization: " +
           digestAuthorization("alice", "s3cret", method, uri, rtsp.nonce()) + "\r\n" + extra + "\r\n";
  };
  const std::string setup =
      withCredentials("SETUP", "rtsp://10.1.2.3:554/channel1/track=0", "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n");
  ASSERT_EQ(rtsp.processRequest(setup.data(), setup.size()).response.status, StatusCode::Ok);

  struct Row {
    const char* name;
    std::string uri;
    std::string rtpInfo;
  };
  const std::string longHost(40, 'h');
  const std::vector<Row> rows = {
      {"short host", "rtsp://10.1.2.3:554/channel1/",
       "url=rtsp://10.1.2.3:554/channel1/track0;seq=0;rtptime=0,"
       "url=rtsp://10.1.2.3:554/channel1/track1;seq=0;rtptime=0"},
      // The whole entry is cut at 64: url= (4), rtsp:// (7), 40 h, :554/channel1 (13).
      {"long host cut at 64", "rtsp://" + longHost + ":554/channel1/",
       "url=rtsp://" + longHost + ":554/channel1,url=rtsp://" + longHost + ":554/channel1"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string play = withCredentials("PLAY", row.uri, "");
    const ProcessResult result = rtsp.processRequest(play.data(), play.size());
    ASSERT_EQ(result.state, ParseState::Complete);
    EXPECT_EQ(result.response.action, StreamAction::StartStreaming);
    ASSERT_EQ(result.response.headers.size(), 5u);
    EXPECT_EQ(result.response.headers[0].id, HeaderId::CSeq);
    EXPECT_EQ(result.response.headers[1].value, std::to_string(session_->sessionId()));
    EXPECT_EQ(result.response.headers[2].id, HeaderId::Range);
    EXPECT_EQ(result.response.headers[2].value, "npt=0-");
    EXPECT_EQ(result.response.headers[3].id, HeaderId::RtpInfo);
    EXPECT_EQ(result.response.headers[3].value, row.rtpInfo);
    EXPECT_EQ(result.response.headers[4].id, HeaderId::WwwAuthenticate);
  }
}

// A SETUP the server cannot take leaves the track as it was: refused with 501
// when the Transport value is not understood, the connection closed (the
// exception leaves request processing) when a number does not convert.
TEST_F(SessionTest, SetupThatCannotBeTakenLeavesTheTrackUnset) {
  RTSP& rtsp = session_->rtsp();
  const std::string describe = "DESCRIBE rtsp://10.1.2.3:554/channel1 RTSP/1.0\r\nCSeq: 1\r\n\r\n";
  rtsp.processRequest(describe.data(), describe.size());  // issues the nonce
  enum class Outcome { NotImplemented, InvalidArgument, OutOfRange };
  struct Row {
    const char* name;
    std::string uri;
    std::string transport;
    Outcome outcome;
  };
  const std::string track = "rtsp://10.1.2.3:554/channel1/track=0";
  const std::vector<Row> rows = {
      {"single client port", track, "RTP/AVP;unicast;client_port=5000", Outcome::NotImplemented},
      {"trailing mode=play", track, "RTP/AVP;unicast;client_port=5000-5001;mode=play", Outcome::InvalidArgument},
      {"client port out of range", track, "RTP/AVP;unicast;client_port=99999999999-1", Outcome::OutOfRange},
      {"URL port without digits", "rtsp://10.1.2.3:x/channel1/track=0", "RTP/AVP;unicast;client_port=5000-5001",
       Outcome::InvalidArgument},
      {"URL channel out of range", "rtsp://10.1.2.3:554/channel2147483648/track=0",
       "RTP/AVP;unicast;client_port=5000-5001", Outcome::OutOfRange},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string setup = "SETUP " + row.uri + " RTSP/1.0\r\nCSeq: 2\r\nAuthorization: " +
                              digestAuthorization("alice", "s3cret", "SETUP", row.uri, rtsp.nonce()) +
                              "\r\nTransport: " + row.transport + "\r\n\r\n";
    switch (row.outcome) {
      case Outcome::NotImplemented:
        EXPECT_EQ(rtsp.processRequest(setup.data(), setup.size()).response.status, StatusCode::NotImplemented);
        break;
      case Outcome::InvalidArgument:
        EXPECT_THROW(rtsp.processRequest(setup.data(), setup.size()), std::invalid_argument);
        break;
      case Outcome::OutOfRange:
        EXPECT_THROW(rtsp.processRequest(setup.data(), setup.size()), std::out_of_range);
        break;
    }
    const TransportSpec& spec = rtsp.transport(0);
    EXPECT_EQ(spec.interleaved, 0);
    EXPECT_EQ(spec.clientRtpPort, 0);
    EXPECT_EQ(spec.clientRtcpPort, 0);
    EXPECT_FALSE(spec.rtpSocket);
    EXPECT_FALSE(spec.rtcpSocket);
  }
}

// A users list the test takes away and hands over, as the account service does.
class SwitchedUsers : public UserPasswordSource {
 public:
  std::string GetPassword(const char* user) override {
    return held && std::string(user) == "alice" ? "s3cret" : std::string();
  }
  bool HasList() override { return held; }
  void RequestList() override { ++requests; }
  void SetListListener(std::function<void()> installed) override { listener = std::move(installed); }

  bool held = true;
  int requests = 0;
  std::function<void()> listener;
};

// A server on a loop that the test runs pass by pass on its own thread, and
// one client connection to it.
class ServedSession : public ::testing::Test {
 protected:
  ServedSession() : server_(std::make_unique<DIZOZezova>(loop_, sdp_, &users_, 0, testStreamSettings())) {
    server_->openListener();
    client_ = connectLoopback(server_->listeningPort());
    for (int round = 0; round < 100 && server_->sessionCount() == 0; ++round) loop_.runOnce(100000);
  }
  ~ServedSession() override {
    close(client_);
    server_.reset();
  }

  void send(const std::string& bytes) {
    ASSERT_EQ(::send(client_, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
  }
  // What the server has answered so far (it writes before its handler returns).
  std::string received() {
    std::string out;
    char chunk[4096];
    ssize_t n;
    while ((n = recv(client_, chunk, sizeof chunk, MSG_DONTWAIT)) > 0) out.append(chunk, static_cast<size_t>(n));
    return out;
  }
  // One pass of the loop (waiting up to a second for something to do), and
  // what the server answered in it.
  std::string pass() {
    loop_.runOnce(1000000);
    return received();
  }

  EventLoop loop_;
  ChannelSdpTable sdp_;
  SwitchedUsers users_;
  std::unique_ptr<DIZOZezova> server_;
  int client_ = -1;
};

std::string options(int cseq) { return "OPTIONS * RTSP/1.0\r\nCSeq: " + std::to_string(cseq) + "\r\n\r\n"; }

// "status CSeq" of each answer in `text`, in order.
std::vector<std::string> answered(const std::string& text) {
  std::vector<std::string> out;
  const std::regex answer("RTSP/1.0 ([0-9]{3}) [^\r]*\r\nCSeq: ([0-9]+)\r\n");
  for (std::sregex_iterator it(text.begin(), text.end(), answer), end; it != end; ++it)
    out.push_back((*it)[1].str() + " " + (*it)[2].str());
  return out;
}

// Requests pipelined beyond what one read answers are answered in the next
// passes, though the client sends nothing more and poll reports nothing.
TEST_F(ServedSession, RequestsLeftOverByAReadAreAnsweredInTheNextPass) {
  std::string six;
  for (int cseq = 1; cseq <= 6; ++cseq) six += options(cseq);
  send(six);
  EXPECT_EQ(answered(pass()), (std::vector<std::string>{"200 1", "200 2", "200 3", "200 4"}));
  EXPECT_EQ(answered(pass()), (std::vector<std::string>{"200 5", "200 6"}));
}

// A request that waits for a users list holds back those behind it, which
// follow it in order once the list is there.
TEST_F(ServedSession, ARequestWaitingForUsersHoldsBackThoseBehindIt) {
  const std::string uri = "rtsp://127.0.0.1:554/channel1";
  send("DESCRIBE " + uri + " RTSP/1.0\r\nCSeq: 1\r\n\r\n");
  std::smatch match;
  const std::string challenge = pass();
  ASSERT_TRUE(std::regex_search(challenge, match, std::regex("nonce=\"([0-9a-f]{32})\"")));
  users_.held = false;
  send("DESCRIBE " + uri + " RTSP/1.0\r\nCSeq: 2\r\nAuthorization: " +
       digestAuthorization("alice", "s3cret", "DESCRIBE", uri, match[1]) + "\r\n\r\n" + options(3));
  std::string early;
  for (int round = 0; round < 10 && users_.requests == 0; ++round) early += pass();
  ASSERT_EQ(users_.requests, 1);
  EXPECT_EQ(early, "");  // the OPTIONS behind it waits too
  users_.held = true;
  ASSERT_TRUE(users_.listener);
  users_.listener();
  EXPECT_EQ(answered(received()), (std::vector<std::string>{"200 2", "200 3"}));
}

// The server goes (a settings change rebuilds it) while requests wait for
// their pass: nothing of the session runs after that.
TEST_F(ServedSession, ServerGoneWhileRequestsWait) {
  std::string six;
  for (int cseq = 1; cseq <= 6; ++cseq) six += options(cseq);
  send(six);
  ASSERT_EQ(answered(pass()).size(), 4u);
  server_.reset();
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  loop_.addSocket(pipeFds[0], [] {}, [] {});  // lets runOnce wait
  const auto start = std::chrono::steady_clock::now();
  loop_.runOnce(200000);
  // Nothing was due: the resume was cancelled with its session.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
  loop_.removeSocket(pipeFds[0]);
  close(pipeFds[0]);
  close(pipeFds[1]);
}

// Interleaved frame: "$", channel, big-endian payload length, payload.
std::string frame(uint8_t channel, uint32_t sequence, size_t payload) {
  std::string bytes(4 + payload, '\0');
  uint8_t* p = reinterpret_cast<uint8_t*>(&bytes[0]);
  p[0] = '$';
  p[1] = channel;
  writeBe16(p + 2, static_cast<uint16_t>(payload));
  for (size_t i = 0; i < payload; ++i) p[4 + i] = static_cast<uint8_t>(sequence * 7 + i);
  writeBe32(p + 4, sequence);
  return bytes;
}

// Splits a received stream into frames; every frame must be whole and intact.
size_t countIntactFrames(const std::string& stream) {
  size_t at = 0;
  size_t frames = 0;
  while (at < stream.size()) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(stream.data() + at);
    EXPECT_EQ(p[0], '$') << "at byte " << at;
    if (p[0] != '$' || at + 8 > stream.size()) return frames;
    const size_t payload = readBe16(p + 2);
    const uint32_t sequence = readBe32(p + 4);
    if (at + 4 + payload > stream.size()) {
      ADD_FAILURE() << "truncated frame at byte " << at;
      return frames;
    }
    EXPECT_EQ(stream.substr(at, 4 + payload), frame(p[1], sequence, payload));
    at += 4 + payload;
    ++frames;
  }
  return frames;
}

// Regression: a tail above 1468 bytes used to be thrown away after part of the
// frame had gone out, leaving a broken frame on the interleaved stream.
TEST_F(SessionTest, PartialWritesKeepTheInterleavedStreamIntact) {
  narrow(pair_);
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  loop_.addSocket(pipeFds[0], [] {}, [] {});  // lets runOnce wait for the connection to take the tail

  // Fill the connection until a frame is only partly written.
  std::string sent;
  uint32_t sequence = 0;
  while (session_->pendingLength() == 0 && sequence < 100000) {
    const std::string bytes = frame(0, sequence, 1478);  // the largest frame: 1482 bytes
    if (session_->sendInterleaved(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size())) sent += bytes;
    ++sequence;
  }
  ASSERT_GT(session_->pendingLength(), 0u);
  // While the tail waits, other frames are refused whole.
  const std::string refused = frame(1, 999999, 100);
  EXPECT_FALSE(session_->sendInterleaved(reinterpret_cast<const uint8_t*>(refused.data()), refused.size()));

  // Read everything while the loop sends the tail whenever the connection takes it.
  std::string received;
  for (int round = 0; round < 600 && received.size() < sent.size(); ++round) {
    loop_.runOnce(20000);
    char chunk[65536];
    ssize_t n;
    while ((n = recv(pair_.client, chunk, sizeof chunk, MSG_DONTWAIT)) > 0) received.append(chunk, static_cast<size_t>(n));
  }
  EXPECT_EQ(session_->pendingLength(), 0u);
  ASSERT_EQ(received.size(), sent.size());
  EXPECT_EQ(countIntactFrames(received), sent.size() / 1482);
  loop_.removeSocket(pipeFds[0]);
  close(pipeFds[0]);
  close(pipeFds[1]);
}

TEST_F(SessionTest, ConcurrentSendersNeverInterleaveInsideAFrame) {
  fcntl(pair_.serverFd, F_SETFL, fcntl(pair_.serverFd, F_GETFL) | O_NONBLOCK);
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  loop_.addSocket(pipeFds[0], [] {}, [] {});

  constexpr uint32_t kPerSender = 300;
  std::atomic<size_t> accepted{0};
  std::atomic<size_t> acceptedBytes{0};
  std::atomic<int> running{2};
  const auto sender = [&](uint8_t channel, size_t payload) {
    for (uint32_t i = 0; i < kPerSender; ++i) {
      const std::string bytes = frame(channel, i, payload);
      if (session_->sendInterleaved(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size())) {
        ++accepted;
        acceptedBytes += bytes.size();
      }
    }
    --running;
  };
  std::thread video(sender, 0, 1400);
  std::thread audio(sender, 2, 640);
  std::string received;
  char chunk[65536];
  for (int round = 0; round < 3000; ++round) {
    ssize_t n;
    while ((n = recv(pair_.client, chunk, sizeof chunk, MSG_DONTWAIT)) > 0) received.append(chunk, static_cast<size_t>(n));
    if (running == 0 && session_->pendingLength() == 0) break;
    loop_.runOnce(1000);  // the tail of a partial write
  }
  video.join();
  audio.join();
  // Loopback TCP hands the last bytes over asynchronously: wait for all of them.
  for (int round = 0; round < 500 && received.size() < acceptedBytes.load(); ++round) {
    loop_.runOnce(10000);
    ssize_t n;
    while ((n = recv(pair_.client, chunk, sizeof chunk, MSG_DONTWAIT)) > 0) received.append(chunk, static_cast<size_t>(n));
  }
  EXPECT_EQ(received.size(), acceptedBytes.load());
  EXPECT_GT(accepted.load(), 0u);
  EXPECT_EQ(countIntactFrames(received), accepted.load());
  loop_.removeSocket(pipeFds[0]);
  close(pipeFds[0]);
  close(pipeFds[1]);
}

}  // namespace
