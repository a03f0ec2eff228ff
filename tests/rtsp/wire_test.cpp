// The answers of every method, byte for byte, as a scripted client on a real
// TCP connection receives them.
#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/test_server.h"

namespace {

std::string substituted(std::string text, const std::map<std::string, std::string>& values) {
  for (const auto& value : values) {
    for (size_t at = text.find(value.first); at != std::string::npos; at = text.find(value.first, at))
      text.replace(at, value.first.size(), value.second);
  }
  return text;
}

enum class Auth { None, Valid, WrongPassword, EmptyNonce };

struct Row {
  const char* name;
  std::string method;
  std::string uri;
  std::string cseq;  // empty: no CSeq header
  Auth auth;
  std::string extraHeaders;
  std::string expected;  // {PORT} {NONCE} {SESSION} {SP} {SP1} filled in
};

// Runs the rows on one connection. {NONCE} is learned from the first
// challenge, {SESSION} from the first Session header and {SP}/{SP1} from each
// server_port pair (which must be consecutive, from 10505 up).
void runRows(RtspClient& client, uint16_t port, const std::vector<Row>& rows) {
  std::map<std::string, std::string> values = {{"{PORT}", std::to_string(port)}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string uri = substituted(row.uri, values);
    std::string request = row.method + " " + uri + " RTSP/1.0\r\n";
    if (!row.cseq.empty()) request += "CSeq: " + row.cseq + "\r\n";
    const std::string nonce = values.count("{NONCE}") ? values["{NONCE}"] : "";
    if (row.auth == Auth::Valid) request += "Authorization: " + digestAuthorization("alice", "s3cret", row.method, uri, nonce) + "\r\n";
    if (row.auth == Auth::WrongPassword)
      request += "Authorization: " + digestAuthorization("alice", "wrong", row.method, uri, nonce) + "\r\n";
    if (row.auth == Auth::EmptyNonce)
      request += "Authorization: " + digestAuthorization("alice", "s3cret", row.method, uri, "") + "\r\n";
    request += row.extraHeaders + "\r\n";
    client.send(request);
    const std::string response = client.readResponse();

    std::smatch match;
    if (!values.count("{NONCE}") && std::regex_search(response, match, std::regex("nonce=\"([0-9a-f]{32})\"")))
      values["{NONCE}"] = match[1];
    if (!values.count("{SESSION}") && std::regex_search(response, match, std::regex("Session: ([0-9]+)\r\n")))
      values["{SESSION}"] = match[1];
    if (std::regex_search(response, match, std::regex("server_port=([0-9]+)-([0-9]+);"))) {
      const int rtp = std::stoi(match[1]);
      EXPECT_GE(rtp, 10505);
      EXPECT_EQ(std::stoi(match[2]), rtp + 1);
      values["{SP}"] = match[1];
      values["{SP1}"] = match[2];
    }
    EXPECT_EQ(response, substituted(row.expected, values));
  }
}

const char kChallenge[] = "WWW-Authenticate: Digest realm=\"Orvanta IP camera device\",nonce=\"{NONCE}\"\r\n";

std::string sdp() {
  return "v=0\r\n"
         "o=ZodivozevIvevur 15515378411 1465128453541 IN IP4 127.0.0.1\r\n"
         "s=channel1\r\n"
         "c=IN IP4 0.0.0.0\r\n"
         "b=AS:50064\r\n"
         "t=0 0\r\n"
         "a=control:*\r\n"
         "m=video 0 RTP/AVP 96\r\n"
         "b=AS:50000\r\n"
         "a=framerate:30\r\n"
         "a=control:track=0\r\n"
         "a=rtpmap:96 H264/90000\r\n"
         "a=fmtp:96 packetization-mode=1;profile-level-id=4D0029; sprop-parameter-sets=,\r\n"
         "a=x-dimensions:1920,1080\r\n"
         "m=audio 0 RTP/AVP 97\r\n"
         "a=control:track=1\r\n"
         "a=rtpmap:97 L16/16000\r\n";
}

// SSRCs count from 0 per process; ctest runs every test in a process of its own.
TEST(Wire, HandlerTableOnTwoConnections) {
  RunningServer server;
  const std::string base = "rtsp://127.0.0.1:{PORT}/channel1";
  const std::string c = kChallenge;
  {
    RtspClient client(server.port());
    runRows(client, server.port(), {
      {"OPTIONS needs no credentials and gets no challenge", "OPTIONS", "*", "7", Auth::None, "",
       "RTSP/1.0 200 OK\r\nCSeq: 7\r\nPublic: OPTIONS, DESCRIBE, SETUP, PLAY, TEARDOWN, PAUSE\r\n\r\n"},
      {"DESCRIBE without credentials", "DESCRIBE", base, "2", Auth::None, "Accept: application/sdp\r\n",
       "RTSP/1.0 401 Unauthorized\r\nCSeq: 2\r\n" + c + "\r\n"},
      {"repeated: same nonce", "DESCRIBE", base, "3", Auth::None, "",
       "RTSP/1.0 401 Unauthorized\r\nCSeq: 3\r\n" + c + "\r\n"},
      {"wrong password", "DESCRIBE", base, "4", Auth::WrongPassword, "",
       "RTSP/1.0 401 Unauthorized\r\nCSeq: 4\r\n" + c + "\r\n"},
      {"DESCRIBE", "DESCRIBE", base, "5", Auth::Valid, "Accept: application/sdp\r\n",
       "RTSP/1.0 200 OK\r\nCSeq: 5\r\nContent-type: application/sdp\r\n"
       "Content-Base: rtsp://127.0.0.1:{PORT}/channel1/\r\nContent-length: 392\r\n" + c + "\r\n" + sdp()},
      {"DESCRIBE without port", "DESCRIBE", "rtsp://127.0.0.1/channel1", "6", Auth::Valid, "",
       "RTSP/1.0 404 Not Found\r\n\r\n"},
      {"DESCRIBE of channel 4 of 3", "DESCRIBE", "rtsp://127.0.0.1:{PORT}/channel4", "7", Auth::Valid, "",
       "RTSP/1.0 404 Not Found\r\n\r\n"},
      {"SETUP video interleaved", "SETUP", base + "/track=0", "8", Auth::Valid,
       "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n",
       "RTSP/1.0 200 OK\r\nCSeq: 8\r\nSession: {SESSION}\r\n"
       "Transport: RTP/AVP/TCP;unicast;interleaved=0-1;ssrc=0x0;mode=\"PLAY\"\r\n" + c + "\r\n"},
      {"SETUP audio over UDP", "SETUP", base + "/track=1", "9", Auth::Valid,
       "Transport: RTP/AVP;unicast;client_port=6000-6001\r\n",
       "RTSP/1.0 200 OK\r\nCSeq: 9\r\nSession: {SESSION}\r\n"
       "Transport: RTP/AVP/UDP;unicast;client_port=6000-6001;server_port={SP}-{SP1};ssrc=0x1;mode=\"PLAY\"\r\n" + c +
           "\r\n"},
      {"SETUP naming no track", "SETUP", base + "/trackID=0", "10", Auth::Valid,
       "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n", "RTSP/1.0 501 Not Implemented\r\n" + c + "\r\n"},
      {"SETUP without Transport", "SETUP", base + "/track=0", "11", Auth::Valid, "",
       "RTSP/1.0 501 Not Implemented\r\n" + c + "\r\n"},
      {"SETUP whose Transport did not parse", "SETUP", base + "/track=0", "12", Auth::Valid,
       "Transport: RTP/AVP;unicast;client_port=5000\r\n", "RTSP/1.0 501 Not Implemented\r\n" + c + "\r\n"},
      {"GET_PARAMETER", "GET_PARAMETER", base + "/", "13", Auth::Valid, "",
       "RTSP/1.0 200 OK\r\nCSeq: 13\r\n" + c + "\r\n"},
      {"PLAY", "PLAY", base + "/", "14", Auth::Valid, "Range: npt=0-\r\n",
       "RTSP/1.0 200 OK\r\nCSeq: 14\r\nSession: {SESSION}\r\nRange: npt=0-\r\n"
       "Rtp-Info: url=rtsp://127.0.0.1:{PORT}/channel1/track0;seq=0;rtptime=0,"
       "url=rtsp://127.0.0.1:{PORT}/channel1/track1;seq=0;rtptime=0\r\n" + c + "\r\n"},
      {"PAUSE", "PAUSE", base + "/", "15", Auth::Valid, "",
       "RTSP/1.0 200 OK\r\nCSeq: 15\r\nSession: {SESSION}\r\n" + c + "\r\n"},
      {"TEARDOWN", "TEARDOWN", base + "/", "16", Auth::Valid, "",
       "RTSP/1.0 200 OK\r\nCSeq: 16\r\nSession: {SESSION}\r\n" + c + "\r\n"},
      {"no CSeq answers CSeq 1", "GET_PARAMETER", base, "", Auth::Valid, "",
       "RTSP/1.0 200 OK\r\nCSeq: 1\r\n" + c + "\r\n"},
      {"404 has moved cseq but shows none", "TEARDOWN", "rtsp://127.0.0.1:{PORT}/x", "40", Auth::Valid, "",
       "RTSP/1.0 404 Not Found\r\n\r\n"},
    });
  }
  {
    RtspClient client(server.port());
    runRows(client, server.port(), {
      {"credentials before any challenge (empty nonce)", "DESCRIBE", base, "1", Auth::EmptyNonce, "",
       "RTSP/1.0 401 Unauthorized\r\nCSeq: 1\r\n" + c + "\r\n"},
      {"PLAY without SETUP", "PLAY", base + "/", "2", Auth::Valid, "",
       "RTSP/1.0 455 Method Not Valid in This State\r\nCSeq: 2\r\nSession: {SESSION}\r\n" + c + "\r\n"},
      {"audio only", "SETUP", base + "/track=1", "3", Auth::Valid,
       "Transport: RTP/AVP/TCP;unicast;interleaved=2-3\r\n",
       "RTSP/1.0 200 OK\r\nCSeq: 3\r\nSession: {SESSION}\r\n"
       "Transport: RTP/AVP/TCP;unicast;interleaved=2-3;ssrc=0x3;mode=\"PLAY\"\r\n" + c + "\r\n"},
      {"PLAY with audio only", "PLAY", base + "/", "4", Auth::Valid, "",
       "RTSP/1.0 455 Method Not Valid in This State\r\nCSeq: 4\r\nSession: {SESSION}\r\n" + c + "\r\n"},
      {"second connection video SSRC", "SETUP", base + "/track=0", "5", Auth::Valid,
       "Transport: RTP/AVP/UDP;unicast;client_port=7000-7001\r\n",
       "RTSP/1.0 200 OK\r\nCSeq: 5\r\nSession: {SESSION}\r\n"
       "Transport: RTP/AVP/UDP;unicast;client_port=7000-7001;server_port={SP}-{SP1};ssrc=0x2;mode=\"PLAY\"\r\n" + c +
           "\r\n"},
      {"PLAY over UDP", "PLAY", base + "/", "6", Auth::Valid, "",
       "RTSP/1.0 200 OK\r\nCSeq: 6\r\nSession: {SESSION}\r\nRange: npt=0-\r\n"
       "Rtp-Info: url=rtsp://127.0.0.1:{PORT}/channel1/track0;seq=0;rtptime=0,"
       "url=rtsp://127.0.0.1:{PORT}/channel1/track1;seq=0;rtptime=0\r\n" + c + "\r\n"},
    });
  }
}

TEST(Wire, CredentialsOfAnotherConnectionAreRefused) {
  RunningServer server;
  const std::string uri = "rtsp://127.0.0.1:" + std::to_string(server.port()) + "/channel1";
  RtspClient first(server.port());
  first.send("DESCRIBE " + uri + " RTSP/1.0\r\nCSeq: 1\r\n\r\n");
  std::smatch match;
  const std::string challenge = first.readResponse();
  ASSERT_TRUE(std::regex_search(challenge, match, std::regex("nonce=\"([0-9a-f]{32})\"")));
  const std::string firstNonce = match[1];
  const std::string credentials = "Authorization: " + digestAuthorization("alice", "s3cret", "DESCRIBE", uri, firstNonce) + "\r\n";
  first.send("DESCRIBE " + uri + " RTSP/1.0\r\nCSeq: 2\r\n" + credentials + "\r\n");
  EXPECT_EQ(first.readResponse().rfind("RTSP/1.0 200 OK\r\n", 0), 0u);

  RtspClient second(server.port());
  second.send("DESCRIBE " + uri + " RTSP/1.0\r\nCSeq: 1\r\n" + credentials + "\r\n");
  const std::string refused = second.readResponse();
  EXPECT_EQ(refused.rfind("RTSP/1.0 401 Unauthorized\r\n", 0), 0u);
  ASSERT_TRUE(std::regex_search(refused, match, std::regex("nonce=\"([0-9a-f]{32})\"")));
  EXPECT_NE(match[1], firstNonce);
}

// Request texts for channel 1 of the server, with credentials for `nonce`
// once the connection has one.
struct Requests {
  std::string base;
  std::string nonce;
  std::string operator()(const std::string& method, const std::string& path, int cseq,
                         const std::string& headers = "", const std::string& body = "") const {
    const std::string uri = base + path;
    std::string text = method + " " + uri + " RTSP/1.0\r\nCSeq: " + std::to_string(cseq) + "\r\n";
    if (!nonce.empty()) text += "Authorization: " + digestAuthorization("alice", "s3cret", method, uri, nonce) + "\r\n";
    return text + headers + "\r\n" + body;
  }
};

// One send, and the answers ("status CSeq") that follow it, in order.
struct Write {
  std::string bytes;
  std::vector<std::string> answers;
};

struct PipelineRow {
  const char* name;
  bool loggedIn;
  std::function<std::vector<Write>(const Requests&)> writes;
  bool closes = false;  // the server closes the connection after the answers
};

// Clients pipeline requests, and put their RTCP frames and keep-alives in the
// same writes: every request is answered, in the order sent.
TEST(Wire, PipelinedRequestsAreAnsweredInOrder) {
  RunningServer server;
  const std::string interleaved = "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n";
  const std::string parameters = "Content-Type: text/parameters\r\nContent-Length: 9\r\n";
  // Receiver report on the video RTCP channel 1: "$", channel, length 8; V=2,
  // no blocks, PT 201, length 1 word, SSRC.
  const std::string rtcp("$\x01\x00\x08\x80\xC9\x00\x01\xDE\xAD\xBE\xEF", 12);
  const auto options = [](const Requests& r, int cseq) { return r("OPTIONS", "", cseq); };
  const auto manyOptions = [&](const Requests& r, int count) {
    Write write;
    for (int cseq = 1; cseq <= count; ++cseq) {
      write.bytes += options(r, cseq);
      write.answers.push_back("200 " + std::to_string(cseq));
    }
    return write;
  };
  const std::vector<PipelineRow> rows = {
      {"two requests in one write", false,
       [&](const Requests& r) {
         return std::vector<Write>{{options(r, 1) + r("DESCRIBE", "", 2), {"200 1", "401 2"}}};
       }},
      {"a request with a body, then another", false,
       [&](const Requests& r) {
         return std::vector<Write>{
             {r("GET_PARAMETER", "/", 1, parameters, "position\n") + options(r, 2), {"401 1", "200 2"}}};
       }},
      {"a request and half the next, its rest later", false,
       [&](const Requests& r) {
         const std::string second = options(r, 2);
         return std::vector<Write>{{options(r, 1) + second.substr(0, 20), {"200 1"}},
                                   {second.substr(20), {"200 2"}}};
       }},
      {"a refused request between two", false,
       [&](const Requests& r) {
         const std::string refused = r("SET_PARAMETER", "/", 2, parameters, "volume=3\n");
         return std::vector<Write>{{options(r, 1) + refused + options(r, 3), {"200 1", "200 3"}}};
       }},
      {"more than one read answers", false, [&](const Requests& r) { return std::vector<Write>{manyOptions(r, 6)}; }},
      // The 20th answer is the last before login.
      {"each counts against the requests allowed before login", false,
       [&](const Requests& r) {
         Write write = manyOptions(r, 22);
         write.answers.resize(20);
         return std::vector<Write>{write};
       },
       true},
      {"SETUP and OPTIONS in one write", true,
       [&](const Requests& r) {
         return std::vector<Write>{{r("SETUP", "/track=0", 1, interleaved) + options(r, 2), {"200 1", "200 2"}}};
       }},
      {"a request, an RTCP frame, a request", true,
       [&](const Requests& r) {
         return std::vector<Write>{
             {r("SETUP", "/track=0", 1, interleaved) + r("PLAY", "/", 2), {"200 1", "200 2"}},
             {r("GET_PARAMETER", "/", 3, parameters, "position\n") + rtcp + options(r, 4), {"200 3", "200 4"}}};
       }},
      {"PLAY and half an RTCP frame, its rest and a request later", true,
       [&](const Requests& r) {
         return std::vector<Write>{
             {r("SETUP", "/track=0", 1, interleaved) + r("PLAY", "/", 2) + rtcp.substr(0, 6), {"200 1", "200 2"}},
             {rtcp.substr(6) + options(r, 3), {"200 3"}}};
       }},
  };
  for (const PipelineRow& row : rows) {
    SCOPED_TRACE(row.name);
    RtspClient client(server.port());
    Requests requests{"rtsp://127.0.0.1:" + std::to_string(server.port()) + "/channel1", ""};
    if (row.loggedIn) {
      client.send(requests("DESCRIBE", "", 100));
      std::smatch match;
      const std::string challenge = client.readResponse();
      ASSERT_TRUE(std::regex_search(challenge, match, std::regex("nonce=\"([0-9a-f]{32})\"")));
      requests.nonce = match[1];
      client.send(requests("DESCRIBE", "", 101));
      ASSERT_EQ(client.readResponse().rfind("RTSP/1.0 200 OK\r\nCSeq: 101\r\n", 0), 0u);
    }
    const auto next = [&client] {
      std::smatch match;
      const std::string response = client.readResponse();
      return std::regex_search(response, match, std::regex("^RTSP/1.0 ([0-9]{3}) [^\r]*\r\nCSeq: ([0-9]+)\r\n"))
                 ? match[1].str() + " " + match[2].str()
                 : "no answer: " + response;
    };
    // Each write's answers are read before the next goes out, so the server
    // reads the writes apart.
    for (const Write& write : row.writes(requests)) {
      client.send(write.bytes);
      for (const std::string& expected : write.answers) EXPECT_EQ(next(), expected);
    }
    if (row.closes) {
      EXPECT_TRUE(client.closedByServer());
      continue;
    }
    // Nothing more was answered, and the connection goes on.
    client.send(options(requests, 99));
    EXPECT_EQ(next(), "200 99");
  }
}

TEST(Wire, BadNumbersCloseTheConnectionWithoutAnswer) {
  RunningServer server;
  const std::string uri = "rtsp://127.0.0.1:" + std::to_string(server.port()) + "/channel1";
  const std::vector<std::string> requests = {
      "OPTIONS * RTSP/1.0\r\nCSeq: abc\r\n\r\n",
      "DESCRIBE rtsp://127.0.0.1:x/channel1 RTSP/1.0\r\nCSeq: 1\r\n\r\n",
      "OPTIONS rtsp://127.0.0.1:1/channel1\r\nCSeq: 1\r\n\r\n",
  };
  for (const std::string& request : requests) {
    SCOPED_TRACE(request);
    RtspClient client(server.port());
    client.send(request);
    EXPECT_TRUE(client.closedByServer());
  }
}

}  // namespace
