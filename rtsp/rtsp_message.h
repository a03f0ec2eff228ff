// The RTSP 1.0 text format of the service: methods, header names and status
// lines, the request and response records, the request parser and the
// response composer. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "rtsp/rtsp_constants.h"

// Enumerator names are the method texts; requests are matched on these
// prefixes, in this order.
enum class Method : int32_t {
  OPTIONS = 0,
  DESCRIBE = 1,
  SETUP = 2,
  PLAY = 3,
  TEARDOWN = 4,
  PAUSE = 5,
  GET_PARAMETER = 6,
  NOT_IMPLEMENTED = 7,
};

// Header names, used in both directions. Requests are matched on all but the
// last character of each wire name, in this order.
enum class HeaderId : int32_t {
  Accept = 0,
  CSeq = 1,
  UserAgent = 2,
  Authorization = 3,
  WwwAuthenticate = 4,
  Transport = 5,
  Session = 6,
  Range = 7,
  RtpInfo = 8,
  Date = 9,
  Public = 10,
  ContentType = 11,
  ContentBase = 12,
  ContentLength = 13,
  NotImplemented = 14,
  Unknown = 15,
  // Read by their whole name, in any case (RFC 2326 names are case-insensitive).
  KeyMgmt = 16,  // the client's own media keys (RFC 4567)
  Require = 17,      // option tags the client needs served (RFC 2326 section 12.32)
  Unsupported = 18,  // the tags of a Require this service does not serve (answers only)
};

enum class StatusCode : int32_t {
  Ok = 0,
  NotImplemented = 1,
  Unauthorized = 2,
  NotFound = 3,
  Empty = 4,
  // PLAY before a usable video SETUP.
  MethodNotValidInThisState = 5,
  // PLAY that the stream manager could not give a transport.
  ServiceUnavailable = 6,
  // A Require naming an option tag this service does not serve.
  OptionNotSupported = 7,
  // SETUP of a talk-back track while another client holds the speaker.
  NotEnoughBandwidth = 8,
};

enum class ParseState : uint32_t { Invalid = 0, Complete = 1, Incomplete = 2 };

// Follow-up for the session once the answer is sent.
enum class StreamAction : int32_t { None = 0, StartStreaming = 1, StopStreaming = 2 };

struct HeaderField {
  HeaderId id = HeaderId::Unknown;
  std::string value;
};

struct RequestMessage {
  Method method = Method::NOT_IMPLEMENTED;
  std::string uri;                   // second field of the request line, as received
  std::vector<HeaderField> headers;  // in the order received; duplicates kept
};

struct ParsedRequest {
  ParseState state = ParseState::Incomplete;
  RequestMessage request;
};

struct ResponseMessage {
  StatusCode status = StatusCode::NotImplemented;
  std::vector<HeaderField> headers;  // sent in this order
  std::string body;
  StreamAction action = StreamAction::None;
};

// Text of a method ("DESCRIBE"), or "NOT_IMPLEMENTED".
const char* methodText(Method method);
// Wire name of a header ("CSeq"); empty for Unknown and anything out of range.
const char* headerName(HeaderId id);
// Complete status line including CR LF; empty for Empty.
const char* statusLine(StatusCode status);

// Where a request ends in the byte stream of a connection (RFC 2326 section
// 4.3): its header block runs to the first empty line, and a Content-Length
// header (the name in any case) gives the length of the body behind it;
// without one there is no body.
enum class FramingStatus : uint32_t {
  Complete = 0,    // the header block and the whole body are there
  Incomplete = 1,  // more bytes are needed
  TooLong = 2,     // the bytes shown or announced exceed kMaxRequestLength
  BadLength = 3,   // a Content-Length that is no plain number, or a second one
};

struct RequestFraming {
  FramingStatus status = FramingStatus::Incomplete;
  size_t headerLength = 0;  // through the empty line; 0 until it is there
  size_t length = 0;        // header block and body; 0 until the empty line is there
};

// Delimits the request that starts at data[0] of data[0..length). Reads
// nothing else of it: a block that parseRequest refuses is delimited all the
// same, so the requests behind it stay in step.
RequestFraming frameRequest(const char* data, size_t length);

// Takes at most one request from the start of data[0..length), which is meant
// to be one header block as frameRequest delimits it, without the body. A
// block is Complete only when it ends exactly with the empty line of its
// request; more bytes after it make it Invalid.
// Throws std::invalid_argument for a request line with a single space before
// its CR LF (no end of the URI): the caller closes the connection.
ParsedRequest parseRequest(const char* data, size_t length);

// Status line, headers ("name: value" CR LF) in vector order, empty line, then
// the body, whole: nothing is cut, so that a Content-length header states what
// follows. The answers of the method handling stay within kMaxResponseHead and
// kMaxResponseBody.
std::string composeResponse(const ResponseMessage& response);

// The option tag of the ONVIF audio backchannel: a client that requires it
// is offered a track to talk into (DESCRIBE) and sets it up and plays it.
constexpr char kBackchannelTag[] = "www.onvif.org/ver20/backchannel";
// What the Require headers of a request ask for (RFC 2326 section 12.32):
// every header, each a comma-separated list of option tags, blanks around them
// ignored, tags compared in any case.
struct RequiredOptions {
  bool backchannel = false;  // kBackchannelTag is among them
  // The other tags, comma-separated for an Unsupported header: only their
  // visible ASCII characters, at most kMaxUnsupportedLength bytes (tags that
  // would pass it are left out). Empty when every tag is served.
  std::string unsupported;
  bool allSupported() const { return unsupported.empty(); }
};
RequiredOptions readRequire(const RequestMessage& request);

// First header of `request` with `id`, or null.
const HeaderField* findHeader(const RequestMessage& request, HeaderId id);
