#include "rtsp/interleaved_rtsp_session.h"

#include <sys/time.h>
#include <sys/uio.h>

#include "rtp/rtp_constants.h"
#include "rtsp/dizo_zezova.h"
#include "rtsp/interleaved_frame.h"
#include "rtsp/rtsp_session.h"

InterleavedRTSPSession::InterleavedRTSPSession(RTSPSession* session)
    : MediaSession(session, session->rtsp().transport(0).ssrc, session->rtsp().transport(1).ssrc),
      videoRtpChannel_(session->rtsp().transport(0).interleavedRtp),
      audioRtpChannel_(session->rtsp().transport(1).interleavedRtp),
      videoRtcpChannel_(session->rtsp().transport(0).interleavedRtcp),
      audioRtcpChannel_(session->rtsp().transport(1).interleavedRtcp) {
  EventLoop& loop = session->server()->loop();
  videoRtcp_ = std::make_unique<RTCP>(loop);
  videoRtcp_->setSendCallback([this](unsigned char* packet, unsigned int length, unsigned long long) {
    return sendFramed(videoRtcpChannel_, packet, length);
  });
  // Without an interleaved audio SETUP its channels are 0, the video RTP
  // channel: sending audio there would corrupt the client's video.
  if (session->rtsp().transport(1).interleaved != 0) {
    audioRtcp_ = std::make_unique<RTCP>(loop);
    audioRtcp_->setSendCallback([this](unsigned char* packet, unsigned int length, unsigned long long) {
      return sendFramed(audioRtcpChannel_, packet, length);
    });
  }
}

InterleavedRTSPSession::~InterleavedRTSPSession() {
  audioRtcp_.reset();
  videoRtcp_.reset();
}

int InterleavedRTSPSession::sendFramed(int channel, unsigned char* packet, unsigned int length) {
  RTSPSession* session = rtspSession();
  if (session == nullptr) return MEDIA_NO_TARGET;
  unsigned char* frame = packet - kInterleavedHeaderSize;  // the packet's headroom
  writeInterleavedHeader(frame, static_cast<uint8_t>(channel), static_cast<uint16_t>(length));
  if (session->sendInterleaved(frame, length + kInterleavedHeaderSize)) return MEDIA_OK;
  videoTrack_.resetKeyFrame();
  return MEDIA_LINK_FAILED;
}

int InterleavedRTSPSession::sendVideo(PacketSpan packets, timeval& now) {
  return sendFrom(packets, 0, videoRtpChannel_, videoTrack_, *videoRtcp_, now, true);
}

int InterleavedRTSPSession::sendAudio(PacketSpan packets, timeval& now) {
  if (!videoTrack_.hasKeyFrame() || packets.count == 0) return MEDIA_OK;
  if (audioRtcp_ == nullptr) return MEDIA_NO_TARGET;
  return sendFrom(packets, 0, audioRtpChannel_, audioTrack_, *audioRtcp_, now, false);
}

int InterleavedRTSPSession::sendFrom(PacketSpan packets, unsigned int from, int channel, TrackState& track,
                                     RTCP& rtcp, timeval& now, bool video) {
  static_assert(kInterleavedHeaderSize + kMaxRtpPacketSize <= kPendingCapacity, "a cut frame's tail fits the retry store");
  RTSPSession* session = rtspSession();
  int result = MEDIA_OK;
  unsigned int at = from;
  for (;;) {
    if (video)
      at = videoTrack_.nextForwarded(packets, at);
    else if (!videoTrack_.hasKeyFrame())
      break;
    if (at >= packets.count) break;
    if (session == nullptr) return MEDIA_NO_TARGET;
    const unsigned int count = packets.count - at < kBatchPackets ? packets.count - at : kBatchPackets;
    // Frame k: "$" header and this client's copy of the RTP header, then the shared payload.
    unsigned char heads[kBatchPackets][kInterleavedHeaderSize + kRtpHeaderSize];
    iovec parts[2 * kBatchPackets];
    for (unsigned int k = 0; k < count; ++k) {
      const RtpPacketRef& packet = packets.packets[at + k];
      writeInterleavedHeader(heads[k], static_cast<uint8_t>(channel), static_cast<uint16_t>(packet.length));
      track.copyHeader(packet.data, heads[k] + kInterleavedHeaderSize);
      parts[2 * k] = {heads[k], sizeof heads[k]};
      parts[2 * k + 1] = {const_cast<unsigned char*>(packet.data) + kRtpHeaderSize, packet.length - kRtpHeaderSize};
    }
    // The first packet counted sends the track's first report, which goes out
    // ahead of it. A report that could not be written stops the video: only
    // this packet is still tried, as when each frame went out alone.
    rtcp.onPacketsSent(heads[0] + kInterleavedHeaderSize, 1, packets.packets[at].length - kRtpHeaderSize, now);
    const unsigned int tried = videoTrack_.hasKeyFrame() ? count : 1;
    const size_t written = session->sendInterleaved(parts, tried);
    gettimeofday(&now, nullptr);
    // The dropped frame counts as sent, the ones behind it do not.
    const unsigned int counted = written < tried ? static_cast<unsigned int>(written) + 1 : tried;
    uint32_t payloadBytes = 0;
    for (unsigned int k = 1; k < counted; ++k) payloadBytes += packets.packets[at + k].length - kRtpHeaderSize;
    if (counted > 1)
      rtcp.onPacketsSent(heads[counted - 1] + kInterleavedHeaderSize, counted - 1, payloadBytes, now);
    if (written < tried) {
      // The client resumes at the next SPS.
      videoTrack_.resetKeyFrame();
      result = MEDIA_LINK_FAILED;
    }
    at += counted;
  }
  return result;
}

int InterleavedRTSPSession::readInterleaved(const unsigned char* data, unsigned int length, unsigned long long,
                                            int& resume) {
  size_t at = 0;
  while (at < length) {
    const InterleavedFrame frame = parseInterleavedFrame(data + at, length - at);
    // A byte other than "$" at a frame boundary starts request text (a
    // keep-alive right behind an RTCP frame): the session takes it from there.
    if (frame.status != FrameStatus::Complete) {
      resume = static_cast<int>(at);
      return MEDIA_EMPTY_UNIT;
    }
    const unsigned char* body = data + at + kInterleavedHeaderSize;
    if (frame.channel == (videoRtcpChannel_ & 0xFF))
      videoRtcp_->onReceive(body, frame.payloadLength);
    else if (frame.channel == (audioRtcpChannel_ & 0xFF) && audioRtcp_ != nullptr)
      audioRtcp_->onReceive(body, frame.payloadLength);
    at += kInterleavedHeaderSize + frame.payloadLength;
  }
  return MEDIA_OK;
}
