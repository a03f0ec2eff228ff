#include "rtsp/rtsp_session.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <syslog.h>

#include <climits>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "rtp/backchannel.h"
#include "rtp/media_session.h"
#include "rtp/rtcp_packet.h"
#include "rtp/srtp_sender.h"
#include "rtsp/dizo_zezova.h"
#include "rtsp/interleaved_frame.h"
#include "rtsp/random_source.h"
#include "rtsp/sdp.h"
#include "rtsp/sdp_keys.h"
#include "tls/tls_stream.h"
#include "core/date_time_helper.h"
#include "core/event_loop.h"
#include "core/log_limit.h"

namespace {
// The first byte of a TLS handshake record (a ClientHello).
constexpr uint8_t kTlsHandshakeRecord = 0x16;

uint64_t drawSessionId() {
  uint64_t id = 0;
  randomBytes(&id, sizeof id);
  return id;
}

// One rate limit for every dropped frame of every connection.
void logDroppedFrame() {
  static LogSite dropped;
  logRemote(dropped, LOG_WARNING, "[W] Drop packet: tcp connection is too slow or client is not responding!");
}
}  // namespace

RTSPSession::RTSPSession(int socket, std::string clientAddress, std::string serverAddress, uint16_t serverPort,
                         DIZOZezova* server, TlsStream* tls)
    : socket_(socket),
      tls_(tls),
      sessionId_(drawSessionId()),
      clientAddress_(std::move(clientAddress)),
      serverAddress_(std::move(serverAddress)),
      serverPort_(serverPort),
      context_(*this),
      rtsp_(context_),
      server_(server),
      acceptedMs_(DateTimeHelper::GetMiliseconds()),
      lastActivityMs_(acceptedMs_) {
  if (tls_ == nullptr) return;
  uint8_t key[kSrtpMasterKeySize];
  randomBytes(key, sizeof key);
  media_.secureWith(key);
  explicit_bzero(key, sizeof key);
}

RTSPSession::~RTSPSession() {
  server_->loop().cancelTimer(resumeTimer_);  // its callback would find this session gone
  {
    std::lock_guard<std::mutex> guard(sendMutex_);
    server_->loop().unwatchWritable(socket_);
    pendingLength_ = 0;
  }
  server_->stopSession(transport_);
  media_.endTalk("connection closed");
}

uint32_t RTSPSession::Context::ssrc(int track) const {
  return track == kTalkTrack ? session_.media_.talkSsrc() : session_.media_.ssrc(track == 0);
}

bool RTSPSession::Context::speakerHeldByOther() const {
  return session_.server_->loudspeaker().heldByOther(session_.media_.talk());
}

size_t RTSPSession::Context::channelCount() const { return session_.server_->channelCount(); }

std::string RTSPSession::Context::describe(size_t channel, bool backchannel, size_t maxLength) const {
  return session_.server_->sdpTable().buildSdp(session_.serverAddress_, channel, backchannel, maxLength);
}

bool RTSPSession::Context::mustWaitForUsers() {
  return session_.server_->credentials().mustWaitForUsers(DateTimeHelper::GetMiliseconds());
}

bool RTSPSession::Context::checkCredentials(const std::string& nonce, const std::string& authorization,
                                            const char* method, std::string& user) {
  return session_.server_->credentials().check(session_.clientAddress_, nonce, authorization, method, user,
                                               DateTimeHelper::GetMiliseconds());
}

std::string RTSPSession::sdpKeyAttributes(uint32_t ssrc) const {
  MikeyParams mikey;
  std::memcpy(mikey.masterKey, media_.masterKey(), sizeof mikey.masterKey);
  mikey.ssrcs = {ssrc};
  randomBytes(&mikey.csbId, sizeof mikey.csbId);
  randomBytes(mikey.rand, sizeof mikey.rand);
  timeval now{};
  gettimeofday(&now, nullptr);
  mikey.ntpUtc = uint64_t{ntpSeconds(static_cast<uint64_t>(now.tv_sec))} << 32 |
                 ntpFraction(static_cast<uint32_t>(now.tv_usec));
  std::string lines = sdpCryptoAttribute(mikey.masterKey) + sdpKeyMgmtAttribute(mikey);
  explicit_bzero(mikey.masterKey, sizeof mikey.masterKey);
  return lines;
}

void RTSPSession::useClientKey(int track, const MikeyKey& key) {
  SrtpSender* keys = track == kTalkTrack ? media_.talkSrtp() : media_.srtp(track == 0);
  if (keys == nullptr) return;
  if (key.status != MikeyStatus::Accepted) {
    // The track stays under the DESCRIBE's key, which most clients use.
    static LogSite refused;
    logRemote(refused, LOG_WARNING, "[W] Key of the client %s for track %d not taken: %s", clientAddress_.c_str(),
              track, key.status == MikeyStatus::Unsupported ? "not AES_CM_128_HMAC_SHA1_80 in the clear" : "malformed");
    return;
  }
  // A client sends its reports under the key it gives. One that gives a key
  // with an MKI takes only such keys: it has dropped the DESCRIBE's, which
  // has none, and reads the track's media under its own.
  const unsigned mkiLength = static_cast<unsigned>(key.mkiLength);
  keys->receiveUnder(key.masterKey, key.mki, mkiLength);
  if (mkiLength != 0) keys->sendUnder(key.masterKey, key.mki, mkiLength);
}

void RTSPSession::onReadable() {
  // Requests of an earlier read still wait for their turn: what follows them
  // stays in the kernel meanwhile (the resume comes first in the next pass).
  if (resumeTimer_ != 0) return;
  requestBudget_ = kRequestsPerRead;
  if (tls_ != nullptr) {
    readSecure();
    return;
  }
  // One byte past the free part of the buffer: a request that cannot end in
  // it is told at once, and a burst of frames goes on as they are taken.
  const size_t free = room();
  uint8_t spare;
  iovec parts[2] = {{receiveBuffer_ + buffered_, free}, {&spare, 1}};
  msghdr message{};
  message.msg_iov = parts;
  message.msg_iovlen = 2;
  const ssize_t n = recvmsg(socket_, &message, 0);
  if (n <= 0) throw std::invalid_argument(std::string("error reading socket") + std::strerror(errno));
  buffered_ += std::min(static_cast<size_t>(n), free);
  takeBuffered();
  if (static_cast<size_t>(n) <= free) return;
  if (buffered_ == kReceiveBufferSize) throw std::runtime_error("Buffer overflow");
  receiveBuffer_[buffered_++] = spare;
  if (resumeTimer_ == 0) takeBuffered();  // else the resume takes it, in turn
}

size_t RTSPSession::room() const {
  // A full buffer whose requests had their turn holds one that cannot end.
  if (buffered_ == kReceiveBufferSize) throw std::runtime_error("Buffer overflow");
  return kReceiveBufferSize - buffered_;
}

void RTSPSession::readSecure() {
  if (!handshakeDone_) {
    int step;
    {
      std::lock_guard<std::mutex> guard(sendMutex_);
      step = tls_->handshake();
      watchBacklog();
    }
    if (step < 0) throw std::runtime_error(tls_->failure());
    if (step == 0) return;
    handshakeDone_ = true;
  }
  // Records already read from the socket hold requests too: poll would not
  // report them, so read until TLS has nothing left (or requests wait).
  do {
    const size_t free = room();
    ssize_t n;
    {
      std::lock_guard<std::mutex> guard(sendMutex_);
      n = tls_->read(receiveBuffer_ + buffered_, free);
      watchBacklog();
    }
    if (n == 0) throw std::invalid_argument("connection closed by the client");
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) return;
      throw std::runtime_error(tls_->failure());
    }
    buffered_ += static_cast<size_t>(n);
    takeBuffered();
  } while (!parked_ && resumeTimer_ == 0 && tls_->hasBuffered());
}

void RTSPSession::resumeRequests() {
  server_->loop().cancelTimer(resumeTimer_);
  parked_ = false;
  requestBudget_ = kRequestsPerRead;
  takeBuffered();
  // What TLS read past these requests is not in the socket any more.
  if (!parked_ && resumeTimer_ == 0 && tls_ != nullptr && tls_->hasBuffered()) readSecure();
}

void RTSPSession::takeBuffered() {
  size_t at = 0;
  while (at < buffered_ && !parked_) {
    uint8_t* data = receiveBuffer_ + at;
    const size_t length = buffered_ - at;
    if (data[0] == kInterleavedMagic) {
      // Clients send their RTCP as frames and their keep-alive requests
      // whenever due, on the same connection: one read may hold both.
      const size_t frames = takeFrames(data, length);
      if (frames == 0) break;
      at += frames;
      continue;
    }
    // A TLS client on the plain port: its handshake record would only wait
    // for a line end until the deadline.
    if (tls_ == nullptr && data[0] == kTlsHandshakeRecord)
      throw std::runtime_error("TLS handshake on the plain RTSP port");
    const char* text = reinterpret_cast<const char*>(data);
    const RequestFraming framing = frameRequest(text, length);
    if (framing.status == FramingStatus::TooLong) throw std::runtime_error("Buffer overflow");
    // Where the request ends is unknown, so is where the next one starts.
    if (framing.status == FramingStatus::BadLength) throw std::runtime_error("unreadable Content-Length");
    if (framing.status == FramingStatus::Incomplete) break;
    if (requestBudget_ == 0) {
      // poll does not report bytes that are in this buffer already.
      resumeTimer_ = server_->loop().addTimer(0, [this] {
        resumeTimer_ = 0;
        server_->serve(socket_, &RTSPSession::resumeRequests);
      });
      break;
    }
    --requestBudget_;
    if (!processRequest(text, framing.headerLength)) break;
    at += framing.length;
  }
  buffered_ -= at;
  std::memmove(receiveBuffer_, receiveBuffer_ + at, buffered_);
}

size_t RTSPSession::takeFrames(uint8_t* data, size_t length) {
  if (transport_ == nullptr || !server_->hasSession(transport_))
    throw std::runtime_error("Session is not ready, but an interleaved frame was received");
  const bool videoInterleaved = rtsp_.transport(0).interleaved != 0;
  size_t at = 0;
  while (at < length) {
    const InterleavedFrame frame = parseInterleavedFrame(data + at, length - at);
    // A byte other than "$" at a frame boundary starts request text (a
    // keep-alive right behind an RTCP frame): it is taken from there.
    if (frame.status != FrameStatus::Complete) break;
    const size_t size = kInterleavedHeaderSize + frame.payloadLength;
    Backchannel* talk = media_.talk();
    if (talk != nullptr && talk->ownsChannel(frame.channel)) {
      talk->onFrame(frame.channel, data + at + kInterleavedHeaderSize, frame.payloadLength);
    } else if (videoInterleaved) {
      int resume = -1;
      transport_->readInterleaved(data + at, static_cast<unsigned int>(size), 0, resume);
    }
    at += size;
  }
  return at;
}

void RTSPSession::noteActivity() { lastActivityMs_ = DateTimeHelper::GetMiliseconds(); }

bool RTSPSession::streamsInterleaved() const {
  return transport_ != nullptr && rtsp_.transport(0).interleaved != 0;
}

void RTSPSession::noteReport(bool taken) {
  noteActivity();
  if (taken) server_->noteClientReport();
}

void RTSPSession::endConnection() { shutdown(socket_, SHUT_RDWR); }

bool RTSPSession::sendOnChannel(uint8_t channel, uint8_t* packet, unsigned length) {
  static_assert(kInterleavedHeaderSize <= kRtpHeadroom, "the frame header fits in front of the packet");
  uint8_t* frame = packet - kInterleavedHeaderSize;
  writeInterleavedHeader(frame, channel, static_cast<uint16_t>(length));
  return sendInterleaved(frame, length + kInterleavedHeaderSize);
}

void RTSPSession::stopTransport(const char* why) {
  server_->stopSession(transport_);
  transport_ = nullptr;
  media_.endTalk(why);
}

void RTSPSession::startTalk() {
  const TransportSpec& spec = rtsp_.transport(kTalkTrack);
  TalkTarget target;
  target.interleaved = spec.interleaved != 0;
  target.rtpChannel = static_cast<uint8_t>(spec.interleavedRtp);
  target.rtcpChannel = static_cast<uint8_t>(spec.interleavedRtcp);
  target.clientRtcpPort = spec.clientRtcpPort;
  target.rtpSocket = spec.rtpSocket;
  target.rtcpSocket = spec.rtcpSocket;
  const std::string who = escapeForLog(rtsp_.user()) + " at " + clientAddress_;
  media_.startTalk(std::make_unique<Backchannel>(server_->loop(), server_->loudspeaker(), *this, media_.talkSsrc(),
                                                 media_.talkSrtp(), clientAddress_, target, who));
}

bool RTSPSession::processRequest(const char* data, size_t length) {
  ProcessResult result = rtsp_.processRequest(data, length);
  // Not a request this service answers (an unknown method, a malformed
  // header, a block too short for a request line): skipped without an
  // answer. Its end is known all the same, and a client that pipelined it
  // (SET_PARAMETER as its keep-alive, say) still gets the answers behind it.
  if (result.state != ParseState::Complete) return true;
  if (result.waitForUsers) {
    parked_ = true;
    server_->parkRequest(socket_);
    return false;
  }
  noteActivity();

  ResponseMessage& response = result.response;
  if (response.action != StreamAction::None)
    stopTransport(response.action == StreamAction::StopStreaming ? "teardown" : "set up again");
  if (response.action == StreamAction::StartStreaming) {
    // PLAY, or a SETUP that changed the transport of a playing session: the
    // old transport (and its sockets) goes, media follows the latest SETUP.
    // The transport is made before the answer goes out (the pumps cannot
    // deliver while this handler holds the loop's lock), so a PLAY that gets
    // no transport is refused instead of answered 200 with nothing to follow.
    transport_ = server_->addTransport(this);
    if (transport_ == nullptr) response = rtsp_.refusePlay(StatusCode::ServiceUnavailable);
  }
  sendResponse(composeResponse(response));
  if (response.action == StreamAction::StartStreaming && transport_ != nullptr) {
    // Behind the answer, so that an interleaved client reads it first. Only
    // the first transport: the channel's cached key frame may be older than
    // what the client has seen since.
    if (!media_.started()) server_->startWithKeyFrame(transport_);
    media_.markStarted();
    if (rtsp_.talks()) startTalk();
  }
  if (!authenticated() && ++requestsBeforeLogin_ >= kMaxUnauthenticatedRequests)
    throw std::runtime_error("too many requests without authentication");
  return true;
}

void RTSPSession::sendResponse(const std::string& text) {
  static_assert(kMaxResponseHead + kMaxResponseBody <= kPendingCapacity, "any answer fits the store whole");
  std::lock_guard<std::mutex> guard(sendMutex_);
  // Answers keep to those caps. One that did not could leave only its start
  // on the wire after a partial write: it is not begun.
  const bool fits = text.size() <= kPendingCapacity;
  if (fits && pendingLength_ == 0) {
    const iovec whole = {const_cast<char*>(text.data()), text.size()};
    const ssize_t sent = writeParts(&whole, 1);
    watchBacklog();
    if (sent >= 0 && static_cast<size_t>(sent) == text.size()) return;
    if (sent >= 0 || errno == EAGAIN || errno == EWOULDBLOCK) {
      // A full connection: the answer waits for room, as the tail of a cut frame does.
      keepTail(&whole, 1, sent > 0 ? static_cast<size_t>(sent) : 0);
      return;
    }
  } else if (fits && pendingLength_ + text.size() <= sizeof pending_) {
    // Behind the tail, which goes first: a keep-alive answer is late, not lost.
    std::memcpy(pending_ + pendingLength_, text.data(), text.size());
    pendingLength_ += text.size();
    return;
  }
  static LogSite unsent;
  logRemote(unsent, LOG_WARNING, "[W] Can't send RTSP control message data");
}

bool RTSPSession::sendInterleaved(const uint8_t* data, size_t length) {
  std::lock_guard<std::mutex> guard(sendMutex_);
  // While a tail is pending nothing else may go out, or the frames would interleave.
  if (pendingLength_ != 0 || length > kPendingCapacity) return false;
  return sendLocked(data, length);
}

size_t RTSPSession::sendInterleaved(const iovec* frames, size_t count) {
  // The kernel takes at most IOV_MAX parts per call, two per frame.
  constexpr size_t kFramesPerWrite = IOV_MAX / 2;
  std::lock_guard<std::mutex> guard(sendMutex_);
  if (pendingLength_ != 0) return 0;
  size_t done = 0;
  while (done < count) {
    const iovec* parts = frames + 2 * done;
    size_t chunk = std::min(count - done, kFramesPerWrite);
    size_t total = 0;
    for (size_t k = 0; k < chunk; ++k) {
      const size_t length = parts[2 * k].iov_len + parts[2 * k + 1].iov_len;
      // A frame the retry store could not hold is dropped unsent, as by the
      // single-frame send: a cut in it would break the byte stream.
      if (length > kPendingCapacity) chunk = k;
      else total += length;
    }
    if (chunk == 0) return done;
    const ssize_t sent = writeParts(parts, 2 * chunk);
    watchBacklog();
    if (sent > 0 && static_cast<size_t>(sent) == total) {
      done += chunk;
      if (chunk < kFramesPerWrite && done < count) return done;  // stopped at an oversized frame
      continue;
    }
    // Find the frame the write stopped in: the whole frames before it are out.
    size_t left = sent > 0 ? static_cast<size_t>(sent) : 0;
    size_t frame = 0;
    while (left >= parts[2 * frame].iov_len + parts[2 * frame + 1].iov_len) {
      left -= parts[2 * frame].iov_len + parts[2 * frame + 1].iov_len;
      ++frame;
    }
    if (left == 0) {
      // Nothing of this frame went out: dropped, as a single frame's failed send.
      logDroppedFrame();
      return done + frame;
    }
    // Frames stay within kPendingCapacity, so the cut frame's tail fits and
    // the byte stream stays intact.
    keepTail(parts + 2 * frame, 2, left);
    return done + frame + 1;
  }
  return done;
}

void RTSPSession::keepTail(const iovec* parts, size_t count, size_t offset) {
  pendingLength_ = 0;
  for (size_t k = 0; k < count; ++k) {
    const size_t length = parts[k].iov_len;
    if (offset >= length) {
      offset -= length;
      continue;
    }
    std::memcpy(pending_ + pendingLength_, static_cast<const uint8_t*>(parts[k].iov_base) + offset, length - offset);
    pendingLength_ += length - offset;
    offset = 0;
  }
  server_->loop().watchWritable(socket_, [this] { flushPending(); });
}

size_t RTSPSession::pendingLength() {
  std::lock_guard<std::mutex> guard(sendMutex_);
  return pendingLength_ + (tls_ != nullptr ? tls_->backlog() : 0);
}

ssize_t RTSPSession::writeParts(const iovec* parts, size_t count) {
  if (tls_ != nullptr) return tls_->write(parts, count);
  msghdr message{};
  message.msg_iov = const_cast<iovec*>(parts);
  message.msg_iovlen = count;
  return sendmsg(socket_, &message, MSG_NOSIGNAL);
}

void RTSPSession::watchBacklog() {
  if (tls_ != nullptr && tls_->backlog() != 0) server_->loop().watchWritable(socket_, [this] { flushPending(); });
}

bool RTSPSession::sendLocked(const uint8_t* data, size_t length) {
  const iovec whole = {const_cast<uint8_t*>(data), length};
  const ssize_t sent = writeParts(&whole, 1);
  watchBacklog();
  if (sent <= 0) {
    logDroppedFrame();
    return false;
  }
  const size_t written = static_cast<size_t>(sent);
  if (written < length) {
    // Callers keep every message within kPendingCapacity, so the whole tail
    // fits: the byte stream stays intact.
    keepTail(&whole, 1, written);
  }
  return true;
}

void RTSPSession::flushPending() {
  std::lock_guard<std::mutex> guard(sendMutex_);
  if (tls_ != nullptr) {
    // The records TLS holds go first: they are older than the tail.
    const int left = tls_->flush();
    if (left < 0) {
      pendingLength_ = 0;  // failed: the read handler ends the session
      return;
    }
    if (left > 0) {
      watchBacklog();
      return;
    }
  }
  if (pendingLength_ == 0) return;
  const iovec whole = {pending_, pendingLength_};
  const ssize_t sent = writeParts(&whole, 1);
  watchBacklog();
  if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
    // The connection failed: its read handler sees it and ends the session.
    pendingLength_ = 0;
    return;
  }
  if (sent > 0) {
    const size_t written = static_cast<size_t>(sent);
    pendingLength_ -= written;
    std::memmove(pending_, pending_ + written, pendingLength_);
  }
  if (pendingLength_ != 0) server_->loop().watchWritable(socket_, [this] { flushPending(); });
}
