#include "rtsp/rtsp.h"

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "rtsp/digest_auth.h"
#include "rtsp/key_mgmt.h"
#include "rtsp/rtsp_constants.h"
#include "rtsp/sdp.h"

namespace {
constexpr char kPublicMethods[] = "OPTIONS, DESCRIBE, SETUP, PLAY, TEARDOWN, PAUSE";

ResponseMessage answer(StatusCode status) {
  ResponseMessage response;
  response.status = status;
  return response;
}

// A number of the URL or the Transport value that does not convert closes the
// connection without an answer (the server logs only runtime errors).
template <typename Status>
void throwOnBadNumber(Status status) {
  if (status == Status::NoNumber) throw std::invalid_argument("number without digits");
  if (status == Status::NumberOutOfRange) throw std::out_of_range("number out of range");
}

// Applies the Transport request value to a track; false, leaving the track's
// transport unchanged, when the value is not understood. A UDP value gets two
// fresh server sockets (RTP, then RTCP) in place of the previous ones; when no
// pair can be bound, allocatePorts throws std::runtime_error and the track's
// transport stays as it was.
bool parseTransport(TransportSpec& spec, std::string_view value, bool secureConnection) {
  const TransportRequest request = parseTransportValue(value);
  throwOnBadNumber(request.status);
  if (request.status != TransportStatus::Understood) return false;
  spec.secureProfile = secureConnection && request.secureProfile;
  if (request.interleaved || (secureConnection && request.secureInterleaved)) {
    // The sockets of an earlier UDP SETUP stay until the next one replaces them.
    spec.interleaved = 1;
    spec.interleavedRtp = request.first;
    spec.interleavedRtcp = request.second;
    return true;
  }
  std::vector<std::shared_ptr<bindedSocket>> sockets = allocatePorts(2);
  spec.interleaved = 0;
  spec.clientRtpPort = request.first;
  spec.clientRtcpPort = request.second;
  spec.rtpSocket = std::move(sockets[0]);
  spec.rtcpSocket = std::move(sockets[1]);
  return true;
}

TransportAnswer answerFor(const TransportSpec& spec, uint32_t ssrc) {
  TransportAnswer answer;
  answer.interleaved = spec.interleaved != 0;
  answer.secureProfile = spec.secureProfile;
  answer.interleavedRtp = spec.interleavedRtp;
  answer.interleavedRtcp = spec.interleavedRtcp;
  answer.clientRtpPort = spec.clientRtpPort;
  answer.clientRtcpPort = spec.clientRtcpPort;
  if (!answer.interleaved) {  // a UDP spec always has its sockets by now
    answer.serverRtpPort = spec.rtpSocket->port;
    answer.serverRtcpPort = spec.rtcpSocket->port;
  }
  answer.ssrc = ssrc;
  return answer;
}
}  // namespace

RTSP::RTSP(RtspContext& context) : context_(context) {
  for (int track = 0; track < 2; ++track) {
    urls_[track].port = context.serverPort();
    urls_[track].secure = context.secure();
    urls_[track].trackNumber = track;
  }
}

ProcessResult RTSP::processRequest(const char* data, size_t length) {
  ParsedRequest parsed = parseRequest(data, length);
  ProcessResult result;
  result.state = parsed.state;
  if (parsed.state != ParseState::Complete) return result;

  const HeaderField* cseq = findHeader(parsed.request, HeaderId::CSeq);
  // stoull: unsigned long is 32 bits on the device, where the range check could never fire.
  const unsigned long long value = std::stoull(cseq != nullptr ? cseq->value : "1", nullptr, 10);
  if (value > UINT32_MAX) throw std::out_of_range("CSeq");
  cseq_ = static_cast<uint32_t>(value);

  // Only what this service serves is served (RFC 2326 section 12.32).
  const RequiredOptions required = readRequire(parsed.request);
  if (!required.allSupported()) {
    result.response = refuseOptions(required.unsupported);
    return result;
  }
  backchannelAsked_ = required.backchannel;
  if (required.backchannel) backchannel_ = true;

  if (parsed.request.method != Method::OPTIONS && findHeader(parsed.request, HeaderId::Authorization) != nullptr &&
      context_.mustWaitForUsers()) {
    result.waitForUsers = true;
    return result;
  }
  result.response = parsed.request.method == Method::OPTIONS ? handleOptions() : handleRequest(parsed.request);
  return result;
}

ResponseMessage RTSP::handleRequest(const RequestMessage& request) {
  const uint32_t configuredChannels = static_cast<uint32_t>(context_.channelCount());
  const TrackUrlStatus videoUrl = parseTrackUrl(urls_[0], request.uri, configuredChannels);
  throwOnBadNumber(videoUrl);
  const TrackUrlStatus audioUrl = parseTrackUrl(urls_[1], request.uri, configuredChannels);
  throwOnBadNumber(audioUrl);
  if (videoUrl != TrackUrlStatus::Accepted || audioUrl != TrackUrlStatus::Accepted) return answer(StatusCode::NotFound);

  ResponseMessage response;
  if (!authenticate(request)) {
    response = answer(StatusCode::Unauthorized);
    addCSeq(response);
  } else {
    authenticated_ = true;
    switch (request.method) {
      case Method::DESCRIBE:
        response = handleDescribe();
        break;
      case Method::SETUP:
        response = handleSetup(request);
        break;
      case Method::PLAY:
        response = handlePlay();
        break;
      case Method::TEARDOWN:
      case Method::PAUSE:
        response = handleTeardown();
        break;
      case Method::GET_PARAMETER:
        response = handleGetParameter();
        break;
      default:  // OPTIONS never gets here; nothing else parses as Complete
        break;
    }
  }
  response.headers.push_back(HeaderField{HeaderId::WwwAuthenticate, makeChallenge(nonce_)});
  return response;
}

bool RTSP::authenticate(const RequestMessage& request) {
  const HeaderField* authorization = findHeader(request, HeaderId::Authorization);
  if (authorization == nullptr || authorization->value.empty()) return false;
  return context_.checkCredentials(nonce_, authorization->value, methodText(request.method), user_);
}

ResponseMessage RTSP::refuseOptions(const std::string& unsupported) const {
  ResponseMessage response = answer(StatusCode::OptionNotSupported);
  addCSeq(response);
  response.headers.push_back(HeaderField{HeaderId::Unsupported, unsupported});
  return response;
}

bool RTSP::talks() const {
  const TransportSpec& talk = transports_[kTalkTrack];
  return backchannel_ && (talk.interleaved != 0 || (talk.rtpSocket && talk.rtcpSocket));
}

void RTSP::addCSeq(ResponseMessage& response) const {
  response.headers.push_back(HeaderField{HeaderId::CSeq, std::to_string(cseq_)});
}

void RTSP::addSession(ResponseMessage& response) const {
  response.headers.push_back(HeaderField{HeaderId::Session, std::to_string(context_.sessionId())});
}

ResponseMessage RTSP::handleOptions() {
  ResponseMessage response = answer(StatusCode::Ok);
  addCSeq(response);
  // GET_PARAMETER is served but, as clients have always seen, not announced.
  response.headers.push_back(HeaderField{HeaderId::Public, kPublicMethods});
  return response;
}

ResponseMessage RTSP::handleDescribe() {
  ResponseMessage response = answer(StatusCode::Ok);
  // The backchannel's section and its keys take the room of long parameter
  // sets, which then come with the stream only.
  const int sections = backchannelAsked_ ? kTracks : 2;
  const size_t maxLength = backchannelAsked_
                               ? kMaxResponseBody - (context_.secure() ? sections * kSdpSectionKeysLength : 0)
                               : kMaxSdpLength;
  response.body = context_.describe(urls_[0].channelIndex, backchannelAsked_, maxLength);
  // Only inside TLS: the media keys of this connection.
  if (context_.secure() && !response.body.empty()) {
    std::string keys[kTracks];
    for (int track = 0; track < sections; ++track) keys[track] = context_.sdpKeyAttributes(context_.ssrc(track));
    response.body = withSrtpKeys(response.body, keys, static_cast<size_t>(sections));
  }
  addCSeq(response);
  response.headers.push_back(HeaderField{HeaderId::ContentType, "application/sdp"});
  // Clients resolve the relative controls "track=0" / "track=1" against this
  // base (RFC 3986); without it some SETUP .../track=0, beside the channel.
  response.headers.push_back(HeaderField{HeaderId::ContentBase, baseUrl(urls_[0]) + "/"});
  response.headers.push_back(HeaderField{HeaderId::ContentLength, std::to_string(response.body.size())});
  return response;
}

ResponseMessage RTSP::handleSetup(const RequestMessage& request) {
  const HeaderField* transport = findHeader(request, HeaderId::Transport);
  if (transport == nullptr) return answer(StatusCode::NotImplemented);
  int track;
  if (request.uri.find("track=0") != std::string::npos)
    track = 0;
  else if (request.uri.find("track=1") != std::string::npos)
    track = 1;
  else if (backchannel_ && request.uri.find("track=2") != std::string::npos)
    track = kTalkTrack;
  else
    return answer(StatusCode::NotImplemented);
  // One speaker: while a client talks, nobody else sets up to.
  if (track == kTalkTrack && context_.speakerHeldByOther()) return playRefusal(StatusCode::NotEnoughBandwidth);
  // A value that did not parse would leave a UDP track without the sockets
  // the answer names: refuse it as if it had no Transport at all.
  if (!parseTransport(transports_[track], transport->value, context_.secure()))
    return answer(StatusCode::NotImplemented);

  // The keys of a client that brings its own (RFC 4567); only inside TLS.
  const HeaderField* keyMgmt = findHeader(request, HeaderId::KeyMgmt);
  if (keyMgmt != nullptr && context_.secure()) context_.useClientKey(track, parseKeyMgmt(keyMgmt->value));

  ResponseMessage response = answer(StatusCode::Ok);
  addCSeq(response);
  addSession(response);
  const TransportAnswer agreed = answerFor(transports_[track], context_.ssrc(track));
  response.headers.push_back(HeaderField{HeaderId::Transport, composeTransport(agreed)});
  // A playing session that sets up again (a client re-negotiating, or
  // retrying a SETUP) gets its media moved to what it has just been told.
  if (context_.streaming()) response.action = StreamAction::StartStreaming;
  return response;
}

bool RTSP::hasUsableVideoTransport() const {
  const TransportSpec& video = transports_[0];
  return video.interleaved != 0 || (video.rtpSocket && video.rtcpSocket);
}

ResponseMessage RTSP::playRefusal(StatusCode status) const {
  ResponseMessage response = answer(status);
  addCSeq(response);
  addSession(response);
  return response;
}

ResponseMessage RTSP::refusePlay(StatusCode status) {
  ResponseMessage response = playRefusal(status);
  response.headers.push_back(HeaderField{HeaderId::WwwAuthenticate, makeChallenge(nonce_)});
  return response;
}

ResponseMessage RTSP::handlePlay() {
  // No SETUP of the video track (or audio only): nothing could be streamed,
  // and a transport without sockets must never be built.
  if (!hasUsableVideoTransport()) return playRefusal(StatusCode::MethodNotValidInThisState);

  ResponseMessage response = answer(StatusCode::Ok);
  addCSeq(response);
  addSession(response);
  response.headers.push_back(HeaderField{HeaderId::Range, "npt=0-"});
  // Each URL, then each whole entry, is cut at 64 characters: a long host
  // loses the end of its entry, rtptime first.
  std::string entries[2];
  for (int track = 0; track < 2; ++track) {
    entries[track] = "url=" + trackUrl(urls_[track]).substr(0, kRtpInfoEntryCut) +
                     ";seq=" + std::to_string(urls_[track].seq) + ";rtptime=" + std::to_string(urls_[track].rtptime);
    if (entries[track].size() > kRtpInfoEntryCut) entries[track].resize(kRtpInfoEntryCut);
  }
  response.headers.push_back(HeaderField{HeaderId::RtpInfo, entries[0] + "," + entries[1]});
  response.action = StreamAction::StartStreaming;
  return response;
}

ResponseMessage RTSP::handleTeardown() {
  ResponseMessage response = answer(StatusCode::Ok);
  addCSeq(response);
  addSession(response);
  response.action = StreamAction::StopStreaming;
  return response;
}

ResponseMessage RTSP::handleGetParameter() {
  ResponseMessage response = answer(StatusCode::Ok);
  addCSeq(response);
  return response;
}
