// One RTSP client connection, owned by the server's session table: reads the
// control connection, splits it into requests (pipelined ones too) and "$"
// frames, answers the requests in order, starts and stops the media
// transport, and is the one send path for all bytes written to the
// connection (with a store for the tail of a partial write, sent as soon as
// the connection takes it, and the answers behind it).
//
// Threads: everything runs on the event-loop thread with the loop's lock held
// exclusively, except sendInterleaved, which the channel's video and audio
// pumps may call at the same time while they hold the lock shared.
#pragma once

#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "rtsp/key_mgmt.h"
#include "rtsp/rtsp.h"
#include "rtsp/rtsp_constants.h"
#include "rtsp/rtsp_context.h"
#include "rtp/client_media.h"
#include "rtp/media_session.h"

class DIZOZezova;
class TlsStream;

class RTSPSession : public ClientLink {
 public:
  // `server` is the owner (not owned, not null); it also owns `socket` and
  // closes it after this session is gone, and `tls` (null for a plain
  // connection) after this session, which then draws the connection's SRTP
  // master key. Throws std::runtime_error when no random bytes can be had for
  // the session id or the key.
  RTSPSession(int socket, std::string clientAddress, std::string serverAddress, uint16_t serverPort,
              DIZOZezova* server, TlsStream* tls = nullptr);
  ~RTSPSession() override;
  RTSPSession(const RTSPSession&) = delete;
  RTSPSession& operator=(const RTSPSession&) = delete;

  // Reads what the socket holds and answers the requests in it, at most
  // kRequestsPerRead; reads nothing while requests read before still wait.
  // Throws std::invalid_argument when the peer closed or the read failed,
  // std::runtime_error for a protocol failure ("Buffer overflow", "$" data
  // before PLAY, an unreadable Content-Length), and what request processing
  // throws; the server closes the connection in every case.
  void onReadable();
  // Answers the requests kept in the receive buffer, at most
  // kRequestsPerRead: the one that waited for a users list and those behind
  // it, or those left over by the last read (a timer of the session's own
  // calls it then; a call before it fires takes its place). Throws as onReadable.
  void resumeRequests();
  // Whether requests already read wait for resumeRequests.
  bool requestsWaiting() const { return resumeTimer_ != 0; }

  // Media and RTCP frames of the interleaved transport. True when written or
  // kept whole for retry; false when dropped (a tail is still pending, the
  // frame is larger than the retry store, or the connection failed).
  bool sendInterleaved(const uint8_t* data, size_t length) override;
  // `count` frames at once, frame k gathered from frames[2k] and frames[2k + 1],
  // each at most kPendingCapacity bytes, in one write per IOV_MAX / 2 frames.
  // Returns the frames written or, for the one a partial write cut, kept for
  // retry (its tail only); the frames after those are dropped. 0 while a tail
  // is pending.
  size_t sendInterleaved(const iovec* frames, size_t count) override;
  // A report of the client's keeps its session alive (and is counted).
  void noteReport(bool taken) override;
  // Shuts the connection down; the loop thread then reads its end.
  void endConnection() override;
  bool sendOnChannel(uint8_t channel, uint8_t* packet, unsigned length) override;

  int socket() const { return socket_; }
  // An RTSPS connection: TLS, and SRTP media under the key its DESCRIBE gave.
  bool secure() const { return tls_ != nullptr; }
  // The SDP attributes that give a secure connection's key for the track of
  // `ssrc` (a=crypto and a=key-mgmt), whole lines.
  std::string sdpKeyAttributes(uint32_t ssrc) const;
  // Everything about this client's media: its tracks' SSRCs, numbering and
  // report counts, and on a secure connection their SRTP and keys.
  ClientMedia& media() { return media_; }
  // The key a secure connection's client gave in SETUP for a track (0 video,
  // 1 audio, 2 talk-back): its reports are checked under it; one that names an MKI is
  // also the key the client reads the track's media under.
  void useClientKey(int track, const MikeyKey& key);
  uint64_t sessionId() const { return sessionId_; }
  const std::string& clientAddress() const { return clientAddress_; }
  const std::string& serverAddress() const { return serverAddress_; }
  uint16_t serverPort() const { return serverPort_; }
  DIZOZezova* server() const { return server_; }
  RTSP& rtsp() { return rtsp_; }
  MediaSession* transport() const { return transport_; }
  // Bytes of a partly written message (and the answers queued behind it)
  // still waiting for the connection to take them.
  size_t pendingLength();

  // The client showed it is there: a complete request, or an RTCP report on
  // its media sockets. Loop thread.
  void noteActivity();
  // Milliseconds (DateTimeHelper) of the accept or the last activity.
  uint32_t lastActivityMs() const { return lastActivityMs_; }
  // Milliseconds (DateTimeHelper) of the accept.
  uint32_t acceptedMs() const { return acceptedMs_; }
  // Whether a request of this connection passed the credentials check.
  bool authenticated() const { return rtsp_.authenticated(); }
  // Whether media goes out over this connection (interleaved), whose own
  // acknowledgements then prove the client alive.
  bool streamsInterleaved() const;

 private:
  // What this connection's method handling (rtsp_) sees of it and of the server.
  class Context final : public RtspContext {
   public:
    explicit Context(RTSPSession& session) : session_(session) {}
    uint64_t sessionId() const override { return session_.sessionId(); }
    uint16_t serverPort() const override { return session_.serverPort(); }
    bool secure() const override { return session_.secure(); }
    uint32_t ssrc(int track) const override;
    bool streaming() const override { return session_.transport() != nullptr; }
    std::string sdpKeyAttributes(uint32_t ssrc) const override { return session_.sdpKeyAttributes(ssrc); }
    void useClientKey(int track, const MikeyKey& key) override { session_.useClientKey(track, key); }
    size_t channelCount() const override;
    std::string describe(size_t channel, bool backchannel, size_t maxLength) const override;
    bool speakerHeldByOther() const override;
    bool mustWaitForUsers() override;
    bool checkCredentials(const std::string& nonce, const std::string& authorization, const char* method,
                          std::string& user) override;

   private:
    RTSPSession& session_;
  };

  // Where a read may put bytes: the free part of the receive buffer (reads
  // take no more; on TLS what is left waits in its records). Throws "Buffer
  // overflow" when the buffer is full: more bytes for a request that fills it.
  size_t room() const;
  // A secure connection's step: the handshake, then the records the socket holds.
  void readSecure();
  // Answers the requests and hands on the frames at the start of the receive
  // buffer, in order, while the request budget lasts; keeps the rest.
  void takeBuffered();
  // The "$" frames at the start of data[0..length): the talk-back's to it
  // (decrypted in place), the others to the media transport when it is
  // interleaved (its reports), skipped otherwise. Returns the bytes they take
  // (0 when the first is cut short).
  size_t takeFrames(uint8_t* data, size_t length);
  // Answers the header block of one request; false when it waits for a users
  // list (it stays in the buffer, and so does everything behind it).
  bool processRequest(const char* data, size_t length);
  // Stops the media transport and the talk-back, `why` for the speaker's log.
  void stopTransport(const char* why);
  // The client's talk-back from its PLAY on, when it set the track up.
  void startTalk();
  // Writes the answer; what the connection does not take now waits for room,
  // also behind a pending tail while the store has room. Dropped whole (one
  // rate-limited line) otherwise, when the connection failed, or when it is
  // longer than kPendingCapacity.
  void sendResponse(const std::string& text);
  // Requires sendMutex_. The connection's write: sendmsg, or TLS records.
  // Like sendmsg, the bytes taken or -1 with errno.
  ssize_t writeParts(const iovec* parts, size_t count);
  // Requires sendMutex_. Has the loop watch the connection while TLS holds
  // records the socket has not taken yet.
  void watchBacklog();
  // Requires sendMutex_. Writes what it can; keeps the unsent tail and has the
  // loop watch the connection for room after a partial write. False when
  // nothing could be written.
  bool sendLocked(const uint8_t* data, size_t length);
  // Requires sendMutex_. Keeps the bytes gathered from `parts` from byte
  // `offset` on as the pending tail and has the loop watch the connection.
  void keepTail(const iovec* parts, size_t count, size_t offset);
  // Loop thread: the connection takes bytes again.
  void flushPending();

  int socket_;
  TlsStream* tls_;  // owned by the server's connection entry; null for plain RTSP
  bool handshakeDone_ = false;
  bool parked_ = false;  // the request in the buffer waits for a users list
  ClientMedia media_;  // outlives transport_, which the destructor stops
  uint64_t sessionId_;
  std::string clientAddress_;
  std::string serverAddress_;
  uint16_t serverPort_;  // set before rtsp_, which reads it while it is built
  Context context_;      // made before rtsp_, which it serves
  RTSP rtsp_;
  uint8_t receiveBuffer_[kReceiveBufferSize] = {};
  size_t buffered_ = 0;
  uint32_t requestBudget_ = 0;  // requests the current read may still answer
  uint64_t resumeTimer_ = 0;    // armed while requests read already wait
  DIZOZezova* server_;
  MediaSession* transport_ = nullptr;  // owned by the channel's sink
  uint32_t acceptedMs_;
  uint32_t lastActivityMs_;
  uint32_t requestsBeforeLogin_ = 0;

  // The send side is shared with the pump threads. A pending tail is at most
  // kPendingCapacity bytes; answers queue behind it in the rest.
  std::mutex sendMutex_;
  uint8_t pending_[kPendingCapacity + kQueuedAnswerCapacity] = {};  // guarded by sendMutex_
  size_t pendingLength_ = 0;                                         // guarded by sendMutex_
};
