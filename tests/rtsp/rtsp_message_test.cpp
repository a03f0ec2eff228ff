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
      // The parser takes one header block, as frameRequest delimits it: more is refused.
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

struct FramingRow {
  const char* name;
  std::string input;
  FramingStatus status;
  size_t headerLength;
  size_t length;
};

TEST(FrameRequest, TableOfFramings) {
  // Request line 20, CSeq line 9, empty line 2: 31 bytes.
  const std::string options = "OPTIONS * RTSP/1.0\r\nCSeq: 1\r\n\r\n";
  // Request line 26, CSeq line 9, Content-Length line 19, empty line 2: 56
  // bytes of header block, then the 4-byte body.
  const std::string withBody = "GET_PARAMETER * RTSP/1.0\r\nCSeq: 2\r\nContent-Length: 4\r\n\r\nabcd";
  // 59 bytes of header block (a 4-digit length) announcing `body` bytes.
  const auto announcing = [](const std::string& body) {
    return "GET_PARAMETER * RTSP/1.0\r\nCSeq: 2\r\nContent-Length: " + body + "\r\n\r\n";
  };
  const std::vector<FramingRow> rows = {
      {"no Content-Length: no body", options, FramingStatus::Complete, 31, 31},
      {"two pipelined: the first alone", options + options, FramingStatus::Complete, 31, 31},
      {"request line and empty line only", "PLAY rtsp://h:554/channel1 RTSP/1.0\r\n\r\n", FramingStatus::Complete, 39,
       39},
      {"body by Content-Length", withBody, FramingStatus::Complete, 56, 60},
      {"body and the next request", withBody + options, FramingStatus::Complete, 56, 60},
      {"body cut short", withBody.substr(0, 59), FramingStatus::Incomplete, 56, 60},
      {"only the header block yet", withBody.substr(0, 56), FramingStatus::Incomplete, 56, 60},
      {"empty line cut short", options.substr(0, 30), FramingStatus::Incomplete, 0, 0},
      {"LF alone ends no line", "OPTIONS * RTSP/1.0\n\n", FramingStatus::Incomplete, 0, 0},
      {"Content-Length: 0", "OPTIONS * RTSP/1.0\r\nContent-Length: 0\r\n\r\nOPT", FramingStatus::Complete, 41, 41},
      // Request line 26, Content-Length line 22, CSeq line 9, empty line 2.
      {"name in any case, blanks around the value",
       "SET_PARAMETER * RTSP/1.0\r\ncontent-LENGTH:\t 3 \r\nCSeq: 3\r\n\r\nx: y", FramingStatus::Complete, 58, 61},
      {"names that only look alike", "OPTIONS * RTSP/1.0\r\nContent-Lengthy: 5\r\nX-Content-Length: 5\r\n\r\n",
       FramingStatus::Complete, 63, 63},
      {"the request line is no header", "Content-Length: 5\r\n\r\n", FramingStatus::Complete, 21, 21},
      // The body is not looked into: a request in it is no request.
      {"body holding a request", "GET_PARAMETER * RTSP/1.0\r\nContent-Length: 31\r\n\r\n" + options,
       FramingStatus::Complete, 48, 79},
      {"empty line inside the body", "GET_PARAMETER * RTSP/1.0\r\nCSeq: 2\r\nContent-Length: 4\r\n\r\n\r\n\r\n",
       FramingStatus::Complete, 56, 60},
      {"a bare empty line", "\r\n\r\nOPTIONS", FramingStatus::Complete, 4, 4},
      {"body up to the cap", announcing("1441"), FramingStatus::Incomplete, 59, 1500},
      {"body past the cap", announcing("1442"), FramingStatus::TooLong, 59, 0},
      // Regression guard: a length that wrapped around would frame a short body.
      {"length beyond any integer", announcing("18446744073709551617"), FramingStatus::TooLong, 75, 0},
      {"no empty line in 1500 bytes", "OPTIONS * RTSP/1.0\r\nX: " + std::string(1477, 'a'), FramingStatus::Incomplete,
       0, 0},
      {"no empty line in 1501 bytes", "OPTIONS * RTSP/1.0\r\nX: " + std::string(1478, 'a'), FramingStatus::TooLong, 0,
       0},
      {"empty line ending past the cap", "OPTIONS * RTSP/1.0\r\nX: " + std::string(1474, 'a') + "\r\n\r\n",
       FramingStatus::TooLong, 0, 0},
      {"empty line ending at the cap", "OPTIONS * RTSP/1.0\r\nX: " + std::string(1473, 'a') + "\r\n\r\n",
       FramingStatus::Complete, 1500, 1500},
  };
  for (const FramingRow& row : rows) {
    SCOPED_TRACE(row.name);
    const RequestFraming framing = frameRequest(row.input.data(), row.input.size());
    EXPECT_EQ(framing.status, row.status);
    EXPECT_EQ(framing.headerLength, row.headerLength);
    EXPECT_EQ(framing.length, row.length);
  }
}

TEST(FrameRequest, UnreadableContentLength) {
  const std::vector<std::pair<const char*, std::string>> rows = {
      {"no digits", "Content-Length: \r\n"},
      {"sign", "Content-Length: +4\r\n"},
      {"digits and text", "Content-Length: 4x\r\n"},
      {"two numbers", "Content-Length: 4 4\r\n"},
      {"a second one, even the same", "Content-Length: 4\r\ncontent-length: 4\r\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.first);
    const std::string request = "GET_PARAMETER * RTSP/1.0\r\n" + row.second + "\r\nabcd";
    EXPECT_EQ(frameRequest(request.data(), request.size()).status, FramingStatus::BadLength);
  }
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
