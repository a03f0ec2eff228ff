// What the method handling of one connection (RTSP) needs from around it:
// the connection's facts and media keys, the server's channels and their
// descriptions, and the credentials check. The connection's session
// implements it; RTSP knows nothing else of the session or the server.
//
// Thread: the event-loop thread, for every call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct MikeyKey;

class RtspContext {
 public:
  // The connection.
  virtual uint64_t sessionId() const = 0;
  // The local port the client connected to.
  virtual uint16_t serverPort() const = 0;
  // An RTSPS connection: TLS, and SRTP media under the keys of its DESCRIBE.
  virtual bool secure() const = 0;
  // The SSRC of the client's `track` (0 video, 1 audio, 2 the reports of the
  // backchannel), fixed for the connection.
  virtual uint32_t ssrc(int track) const = 0;
  // Whether a media transport runs on the connection (it has played).
  virtual bool streaming() const = 0;
  // The SDP attributes that give a secure connection's key for the track of
  // `ssrc` (a=crypto and a=key-mgmt), whole lines.
  virtual std::string sdpKeyAttributes(uint32_t ssrc) const = 0;
  // The key a secure connection's client gave in SETUP for `track` (0 video,
  // 1 audio, 2 the backchannel).
  virtual void useClientKey(int track, const MikeyKey& key) = 0;

  // The server.
  // Channels configured: the URL's channel number runs from 1 to this.
  virtual size_t channelCount() const = 0;
  // The description of `channel` (0-based) as seen at the local address the
  // client connected to, with the backchannel when asked, at most `maxLength`
  // bytes; empty for a channel without a record.
  virtual std::string describe(size_t channel, bool backchannel, size_t maxLength) const = 0;
  // Whether another client holds the speaker (talks on its backchannel).
  virtual bool speakerHeldByOther() const = 0;
  // Whether a request with credentials must wait for a users list.
  virtual bool mustWaitForUsers() = 0;
  // Checks the Authorization value of a request on this connection against
  // its `nonce`, within the limits on failed logins; `user` is the user the
  // connection has logged in as (empty before), set by a login that passes.
  virtual bool checkCredentials(const std::string& nonce, const std::string& authorization, const char* method,
                                std::string& user) = 0;

 protected:
  ~RtspContext() = default;
};
