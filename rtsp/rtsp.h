// Per-connection RTSP protocol state and method handling: parses a request,
// checks its URL and credentials, runs the method and returns the answer with
// the follow-up for the session (start or stop media).
//
// Thread: the event-loop thread. The media transports read the transports and
// URL 0 while the session is alive (the event loop's lock keeps it so).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "rtp/udp_ports.h"
#include "rtsp/rtsp_context.h"
#include "rtsp/rtsp_message.h"
#include "rtsp/track_url.h"
#include "rtsp/transport_header.h"

// The transport SETUP negotiated for one track. A UDP SETUP binds two fresh
// server sockets (RTP, then RTCP) and drops the previous ones; a transport
// that still sends from those holds its own references.
struct TransportSpec {
  uint8_t interleaved = 0;  // 1: RTP over the RTSP connection, 0: over UDP
  bool secureProfile = false;  // the client asked for RTP/SAVP (RTSPS connections only)
  uint16_t clientRtpPort = 0;
  uint16_t clientRtcpPort = 0;
  uint16_t interleavedRtp = 0;
  uint16_t interleavedRtcp = 0;
  std::shared_ptr<bindedSocket> rtpSocket;  // UDP only; empty until a UDP SETUP
  std::shared_ptr<bindedSocket> rtcpSocket;
};

// The tracks of a connection: video, audio, and the backchannel, which the
// client sends on.
constexpr int kTracks = 3;
constexpr int kTalkTrack = 2;

struct ProcessResult {
  ParseState state = ParseState::Incomplete;
  ResponseMessage response;
  // A complete request with credentials that must wait for a users list: no
  // answer yet; hand the same bytes in again once the wait is over.
  bool waitForUsers = false;
};

class RTSP {
 public:
  // `context` (not owned) is the connection's session, which owns this object.
  explicit RTSP(RtspContext& context);
  RTSP(const RTSP&) = delete;
  RTSP& operator=(const RTSP&) = delete;

  // The one entry for request text. Invalid and Incomplete come with a default
  // response that is not sent. Throws std::invalid_argument / std::out_of_range
  // for numbers that do not convert (CSeq, URL port or channel, Transport: no
  // digits / beyond the signed 32-bit range) and a request line without
  // protocol field, std::runtime_error when no UDP ports or random bytes can be
  // had: the server then closes the connection.
  ProcessResult processRequest(const char* data, size_t length);

  // Every complete request other than OPTIONS.
  ResponseMessage handleRequest(const RequestMessage& request);
  bool authenticate(const RequestMessage& request);

  // A PLAY that cannot stream: CSeq, Session and the challenge.
  ResponseMessage refusePlay(StatusCode status);

  // Track 0 video, 1 audio, kTalkTrack the backchannel.
  const TransportSpec& transport(int track) const { return transports_[track]; }
  // Whether the backchannel is set up (the client requires it and its SETUP was served).
  bool talks() const;
  const TrackUrl& url(int track) const { return urls_[track]; }
  uint32_t cseq() const { return cseq_; }
  const std::string& nonce() const { return nonce_; }
  // Set once a request of this connection has passed the credentials check.
  bool authenticated() const { return authenticated_; }
  // The user whose credentials passed; empty before.
  const std::string& user() const { return user_; }

 private:
  ResponseMessage handleOptions();
  ResponseMessage handleDescribe();
  ResponseMessage handleSetup(const RequestMessage& request);
  ResponseMessage handlePlay();
  ResponseMessage handleTeardown();
  ResponseMessage handleGetParameter();

  void addCSeq(ResponseMessage& response) const;
  void addSession(ResponseMessage& response) const;
  ResponseMessage playRefusal(StatusCode status) const;
  // Video can only stream through an interleaved SETUP or a UDP one with its sockets.
  bool hasUsableVideoTransport() const;

  // An answer to a request whose Require names tags this service does not serve.
  ResponseMessage refuseOptions(const std::string& unsupported) const;

  uint32_t cseq_ = 1;
  std::string nonce_;  // empty until the first challenge, then fixed
  bool authenticated_ = false;
  std::string user_;  // the user whose credentials passed, empty before
  // A request of this connection required the backchannel: the SETUP of its
  // track is served. A DESCRIBE offers it when the DESCRIBE itself asks.
  bool backchannel_ = false;
  bool backchannelAsked_ = false;  // by the request being handled
  RtspContext& context_;
  TransportSpec transports_[kTracks];  // 0 video, 1 audio, kTalkTrack the backchannel
  TrackUrl urls_[2];
};
