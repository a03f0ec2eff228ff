/*
 * Sends a client's RTP and RTCP as "$" frames over its RTSP connection, and reads the RTCP frames
 * it sends back. RTP batches go out as header and payload pairs in one gathered write, with each
 * frame header written in front of the client's header copy. Reports, plain or SRTP-protected, are
 * framed in the packet's headroom and sent singly. Incoming frames are split off until the first
 * byte that starts request text.
 */
#include "rtsp/interleaved_rtsp_session.h"

#include <sys/time.h>
#include <sys/uio.h>

#include <cstring>

#include "rtp/rtp_constants.h"
#include "rtp/srtp_sender.h"
#include "rtsp/interleaved_frame.h"
#include "rtsp/rtsp_constants.h"

InterleavedRTSPSession::InterleavedRTSPSession(ClientMedia& media, ClientLink& link, EventLoop& loop,
                                               const TransportSpec& video, const TransportSpec& audio)
    : MediaSession(media, &link),
      videoRtpChannel_(video.interleavedRtp),
      audioRtpChannel_(audio.interleavedRtp),
      videoRtcpChannel_(video.interleavedRtcp),
      audioRtcpChannel_(audio.interleavedRtcp) {
  // Video RTCP always exists, so readInterleaved may dereference it for the video channel.
  videoRtcp_ = std::make_unique<RTCP>(loop, media.track(true).reports);
  videoRtcp_->setSendCallback([this](unsigned char* packet, unsigned int length, unsigned long long) {
    return sendReport(true, packet, length);
  });
  // Without an interleaved audio SETUP its channels are 0, the video RTP
  // channel: sending audio there would corrupt the client's video.
  if (audio.interleaved != 0) {
    audioRtcp_ = std::make_unique<RTCP>(loop, media.track(false).reports);
    audioRtcp_->setSendCallback([this](unsigned char* packet, unsigned int length, unsigned long long) {
      return sendReport(false, packet, length);
    });
  }
}

// The send callbacks capture this, so the handlers are ended before the rest of the object is
// taken down.
InterleavedRTSPSession::~InterleavedRTSPSession() {
  audioRtcp_.reset();
  videoRtcp_.reset();
}

MediaStatus InterleavedRTSPSession::sendFramed(int channel, unsigned char* packet, unsigned int length) {
  // The caller must leave kInterleavedHeaderSize bytes free in front of the packet, so header and
  // packet go out as one contiguous frame.
  unsigned char* frame = packet - kInterleavedHeaderSize;  // the packet's headroom
  writeInterleavedHeader(frame, static_cast<uint8_t>(channel), static_cast<uint16_t>(length));
  if (link()->sendInterleaved(frame, length + kInterleavedHeaderSize)) return MediaStatus::Ok;
  // A dropped frame leaves the client's video broken, so the key-frame state is reset.
  videoTrack_.resetKeyFrame();
  return MediaStatus::LinkFailed;
}

MediaStatus InterleavedRTSPSession::sendReport(bool video, unsigned char* packet, unsigned int length) {
  const int channel = video ? videoRtcpChannel_ : audioRtcpChannel_;
  SrtpSender* keys = srtp(video);
  if (keys == nullptr) return sendFramed(channel, packet, length);
  // The protected report is put kRtpHeadroom bytes into the buffer, leaving sendFramed room for
  // the frame header. A length of 0 means protection failed.
  unsigned char secured[kSecuredReportBufferSize];
  const unsigned int securedLength = protectReport(*keys, packet, length, secured);
  return securedLength != 0 ? sendFramed(channel, secured + kRtpHeadroom, securedLength) : MediaStatus::SendFailed;
}

MediaStatus InterleavedRTSPSession::sendVideo(PacketSpan packets, timeval& now) {
  return sendTrack(packets, true, now);
}

MediaStatus InterleavedRTSPSession::sendAudio(PacketSpan packets, timeval& now) {
  return sendTrack(packets, false, now);
}

unsigned int InterleavedRTSPSession::writePackets(bool video, iovec* parts, unsigned int count, MediaStatus& status,
                                                  timeval& now) {
  static_assert(kInterleavedHeaderSize + kMaxRtpPacketSize + kSrtpMaxOverhead <= kPendingCapacity,
                "a cut frame's tail fits the retry store");
  static_assert(kInterleavedHeaderSize <= kRtpHeadroom, "the frame header fits in front of the header copy");
  const uint8_t channel = static_cast<uint8_t>(video ? videoRtpChannel_ : audioRtpChannel_);
  for (unsigned int k = 0; k < count; ++k) {
    // Even parts are the client's header copies, which start with the frame header's room, and odd
    // parts are the shared payloads. For example, a 16-byte copy and a 1000-byte payload give 16 -
    // 4 + 1000 = 1012.
    const size_t length = parts[2 * k].iov_len - kInterleavedHeaderSize + parts[2 * k + 1].iov_len;
    writeInterleavedHeader(static_cast<uint8_t*>(parts[2 * k].iov_base), channel, static_cast<uint16_t>(length));
  }
  const size_t written = link()->sendInterleaved(parts, count);
  gettimeofday(&now, nullptr);
  // written counts whole frames. Fewer than count marks the link failed, and the count tells the
  // caller which packets went out.
  if (written < count) status |= MediaStatus::LinkFailed;
  return static_cast<unsigned int>(written);
}

MediaStatus InterleavedRTSPSession::readInterleaved(const unsigned char* data, unsigned int length,
                                                    unsigned long long, int& resume) {
  size_t at = 0;
  while (at < length) {
    const InterleavedFrame frame = parseInterleavedFrame(data + at, length - at);
    // A byte other than "$" at a frame boundary starts request text (a
    // keep-alive right behind an RTCP frame): the session takes it from there.
    if (frame.status != FrameStatus::Complete) {
      // For example, a 12-byte frame followed by "GET_PARAMETER..." stops with resume 12, where
      // the request text starts.
      resume = static_cast<int>(at);
      return MediaStatus::EmptyUnit;
    }
    const unsigned char* body = data + at + kInterleavedHeaderSize;
    // The channel ints are compared in 8 bits, like the frame byte. Frames on other channels are
    // skipped, and audio is handled only when its RTCP exists.
    if (frame.channel == (videoRtcpChannel_ & 0xFF))
      receiveReport(true, body, frame.payloadLength);
    else if (frame.channel == (audioRtcpChannel_ & 0xFF) && audioRtcp_ != nullptr)
      receiveReport(false, body, frame.payloadLength);
    at += kInterleavedHeaderSize + frame.payloadLength;
  }
  return MediaStatus::Ok;
}

void InterleavedRTSPSession::receiveReport(bool video, const unsigned char* body, unsigned int length) {
  RTCP& handler = video ? *videoRtcp_ : *audioRtcp_;
  SrtpSender* keys = srtp(video);
  MediaStatus status;
  if (keys == nullptr) {
    status = handler.onReceive(body, length);
  } else {
    // Authenticated and decrypted in a copy: the frame stays in the session's buffer.
    unsigned char report[kReceiveBufferSize];
    // Oversized and unauthenticated reports return without reaching noteReport, so they are not
    // counted.
    if (length > sizeof report) return;
    std::memcpy(report, body, length);
    if (!keys->unprotectRtcp(report, length)) return;
    status = handler.onReceive(report, length);
  }
  link()->noteReport(isOk(status));
}
