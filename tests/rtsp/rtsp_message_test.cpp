#include "rtsp/rtsp_message.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

struct ParseRow {
  const char* name;
  std::string input;
  ParseState state;
  Method method;
  std::string uri;
  std::vector<std::pair<HeaderId, std::string>> headers;
};

std::vector<std::pair<HeaderId, std::string>> headersOf(const RequestMessage& request) {
  std::vector<std::pair<HeaderId, std::string>> out;
  for (const HeaderField& field : request.headers) out.emplace_back(field.id, field.value);
  return out;
}

TEST(ParseRequest, TableOfRequests) {
  const std::string options = "OPTIONS * RTSP/1.0\r\nCSeq: 1\r\n\r\n";
  const std::vector<ParseRow> rows = {
      {"complete", options, ParseState::Complete, Method::OPTIONS, "*", {{HeaderId::CSeq, "1"}}},
      {"without final CR LF", options.substr(0, options.size() - 2), ParseState::Incomplete, Method::OPTIONS, "*",
       {{HeaderId::CSeq, "1"}}},
      {"one byte after the empty line", options + "X", ParseState::Invalid, Method::OPTIONS, "*",
       {{HeaderId::CSeq, "1"}}},
      {"two pipelined requests", options + options, ParseState::Invalid, Method::OPTIONS, "*",
       {{HeaderId::CSeq, "1"}}},
      {"no headers", "PLAY rtsp://h:554/channel1 RTSP/1.0\r\n\r\n", ParseState::Complete, Method::PLAY,
       "rtsp://h:554/channel1", {}},
      {"15 bytes", "OPTIONS * RTSP/", ParseState::Incomplete, Method::NOT_IMPLEMENTED, "", {}},
      {"lower-case method", "options * RTSP/1.0\r\n\r\n", ParseState::Invalid, Method::NOT_IMPLEMENTED, "", {}},
      {"method outside the table", "SET_PARAMETER * RTSP/1.0\r\n\r\n", ParseState::Invalid, Method::NOT_IMPLEMENTED,
       "", {}},
      {"method prefix PLAYX", "PLAYX * RTSP/1.0\r\nCSeq: 4\r\n\r\n", ParseState::Complete, Method::PLAY, "*",
       {{HeaderId::CSeq, "4"}}},
      {"request line not ended", "DESCRIBE rtsp://h:554/channel1 RTSP/1.0\r", ParseState::Incomplete,
       Method::DESCRIBE, "", {}},
      {"adjacent spaces give empty URI", "OPTIONS  RTSP/1.0\r\n\r\n", ParseState::Complete, Method::OPTIONS, "", {}},
      {"empty CSeq value", "OPTIONS * RTSP/1.0\r\nCSeq:\r\n\r\n", ParseState::Invalid, Method::OPTIONS, "*", {}},
      {"CSeq value only one space", "OPTIONS * RTSP/1.0\r\nCSeq: \r\n\r\n", ParseState::Invalid, Method::OPTIONS,
       "*", {}},
      {"Not-Implemented header", "OPTIONS * RTSP/1.0\r\nNot-Implemented: x\r\n\r\n", ParseState::Invalid,
       Method::OPTIONS, "*", {}},
      {"header line without colon", "OPTIONS * RTSP/1.0\r\nCSeq 1\r\n\r\n", ParseState::Invalid, Method::OPTIONS,
       "*", {}},
      {"CSex matches CSeq, other names Unknown",
       "OPTIONS * RTSP/1.0\r\nCSex: 9\r\nX-Foo: a:b\r\nContent-Bas: c\r\n\r\n", ParseState::Complete,
       Method::OPTIONS, "*",
       {{HeaderId::CSeq, "9"}, {HeaderId::Unknown, "a:b"}, {HeaderId::ContentBase, "c"}}},
      {"only one leading space removed, trailing kept", "OPTIONS * RTSP/1.0\r\nAccept:  x \r\n\r\n",
       ParseState::Complete, Method::OPTIONS, "*", {{HeaderId::Accept, " x "}}},
      {"duplicates kept in order", "OPTIONS * RTSP/1.0\r\nCSeq: 1\r\nCSeq: 2\r\n\r\n", ParseState::Complete,
       Method::OPTIONS, "*", {{HeaderId::CSeq, "1"}, {HeaderId::CSeq, "2"}}},
      {"protocol field not examined", "TEARDOWN rtsp://h:1/channel1 HTTP/9 x\r\nSession: 5\r\n\r\n",
       ParseState::Complete, Method::TEARDOWN, "rtsp://h:1/channel1", {{HeaderId::Session, "5"}}},
      // Regression: a segment boundary inside a header name used to make the
      // whole request Invalid, so the client's request was silently dropped.
      {"data ends inside a header name", "OPTIONS * RTSP/1.0\r\nCSe", ParseState::Incomplete, Method::OPTIONS, "*",
       {}},
      {"data ends inside a header value", "OPTIONS * RTSP/1.0\r\nCSeq: 12", ParseState::Incomplete,
       Method::OPTIONS, "*", {}},
      {"data ends after a header's CR", "OPTIONS * RTSP/1.0\r\nCSeq: 12\r", ParseState::Incomplete,
       Method::OPTIONS, "*", {}},
      {"GET_PARAMETER with a body", "GET_PARAMETER * RTSP/1.0\r\nContent-length: 2\r\n\r\nab",
       ParseState::Invalid, Method::GET_PARAMETER, "*", {{HeaderId::ContentLength, "2"}}},
  };
  for (const ParseRow& row : rows) {
    SCOPED_TRACE(row.name);
    const ParsedRequest parsed = parseRequest(row.input.data(), row.input.size());
    EXPECT_EQ(parsed.state, row.state);
    EXPECT_EQ(parsed.request.method, row.method);
    EXPECT_EQ(parsed.request.uri, row.uri);
    if (row.state != ParseState::Invalid || !row.headers.empty()) {
      EXPECT_EQ(headersOf(parsed.request), row.headers);
    }
  }
}

TEST(ParseRequest, EveryPrefixOfARequestIsIncomplete) {
  const std::string request =
      "DESCRIBE rtsp://10.0.0.5:554/channel1 RTSP/1.0\r\nCSeq: 3\r\nAccept: application/sdp\r\n\r\n";
  for (size_t cut = 16; cut < request.size(); ++cut) {
    SCOPED_TRACE(cut);
    EXPECT_EQ(parseRequest(request.data(), cut).state, ParseState::Incomplete);
  }
  EXPECT_EQ(parseRequest(request.data(), request.size()).state, ParseState::Complete);
}

TEST(ParseRequest, RequestLineWithOneSpaceThrows) {
  const std::string request = "OPTIONS rtsp://x:1/channel1\r\n\r\n";
  EXPECT_THROW(parseRequest(request.data(), request.size()), std::invalid_argument);
}

TEST(ComposeResponse, ExactText) {
  ResponseMessage ok;
  ok.status = StatusCode::Ok;
  ok.headers = {{HeaderId::CSeq, "2"}, {HeaderId::Public, "OPTIONS, DESCRIBE, SETUP, PLAY, TEARDOWN, PAUSE"}};
  EXPECT_EQ(composeResponse(ok),
            "RTSP/1.0 200 OK\r\n"
            "CSeq: 2\r\n"
            "Public: OPTIONS, DESCRIBE, SETUP, PLAY, TEARDOWN, PAUSE\r\n"
            "\r\n");

  ResponseMessage notFound;
  notFound.status = StatusCode::NotFound;
  EXPECT_EQ(composeResponse(notFound), "RTSP/1.0 404 Not Found\r\n\r\n");

  EXPECT_EQ(composeResponse(ResponseMessage{}), "RTSP/1.0 501 Not Implemented\r\n\r\n");

  ResponseMessage unknownHeader;
  unknownHeader.status = StatusCode::Empty;
  unknownHeader.headers = {{HeaderId::Unknown, "v"}, {HeaderId::ContentBase, "rtsp://h:1/channel1/"}};
  EXPECT_EQ(composeResponse(unknownHeader), ": v\r\nContent-Base: rtsp://h:1/channel1/\r\n\r\n");
}

// Regression: bodies were cut at 512 bytes while Content-length stated their
// whole length, and clients waited for the rest.
TEST(ComposeResponse, BodyGoesOutWhole) {
  ResponseMessage response;
  response.status = StatusCode::Ok;
  response.headers = {{HeaderId::ContentLength, "600"}};
  response.body = std::string(600, 'b');
  EXPECT_EQ(composeResponse(response), "RTSP/1.0 200 OK\r\nContent-length: 600\r\n\r\n" + std::string(600, 'b'));
}

TEST(ComposeResponse, StatusLines) {
  const std::vector<std::pair<StatusCode, std::string>> rows = {
      {StatusCode::Ok, "RTSP/1.0 200 OK\r\n"},
      {StatusCode::NotImplemented, "RTSP/1.0 501 Not Implemented\r\n"},
      {StatusCode::Unauthorized, "RTSP/1.0 401 Unauthorized\r\n"},
      {StatusCode::NotFound, "RTSP/1.0 404 Not Found\r\n"},
      {StatusCode::Empty, ""},
      {StatusCode::MethodNotValidInThisState, "RTSP/1.0 455 Method Not Valid in This State\r\n"},
      {StatusCode::ServiceUnavailable, "RTSP/1.0 503 Service Unavailable\r\n"},
  };
  for (const auto& row : rows) EXPECT_EQ(statusLine(row.first), row.second);
}

}  // namespace
