#include "rtp/media_session.h"

#include "rtp/rtp_constants.h"
#include "rtp/rtp_header.h"

MediaSession::Numbering MediaSession::numbering() const {
  const RTCP::Counts none;
  return {videoTrack_.numbering(), audioTrack_.numbering(), videoRtcp_ ? videoRtcp_->counts() : none,
          audioRtcp_ ? audioRtcp_->counts() : none};
}

void MediaSession::continueNumbering(const Numbering& numbering) {
  videoTrack_.continueNumbering(numbering.video);
  audioTrack_.continueNumbering(numbering.audio);
  if (videoRtcp_) videoRtcp_->continueCounts(numbering.videoReports);
  if (audioRtcp_) audioRtcp_->continueCounts(numbering.audioReports);
}

int MediaSession::sendTrack(PacketSpan packets, bool video, timeval& now) {
  TrackState& track = video ? videoTrack_ : audioTrack_;
  RTCP* rtcp = video ? videoRtcp_.get() : audioRtcp_.get();
  const unsigned int prefix = frameHeaderSize();
  int result = MEDIA_OK;
  unsigned int at = 0;
  for (;;) {
    if (video)
      at = videoTrack_.nextForwarded(packets, at);
    else if (!videoTrack_.hasKeyFrame())
      break;
    if (at >= packets.count) break;
    if (rtcp == nullptr) return MEDIA_NO_TARGET;
    const unsigned int count = packets.count - at < kBatchPackets ? packets.count - at : kBatchPackets;
    // Packet k: the transport's framing and this client's copy of the RTP
    // header, then the shared payload.
    unsigned char heads[kBatchPackets][kRtpHeadroom + kRtpHeaderSize];
    iovec parts[2 * kBatchPackets];
    for (unsigned int k = 0; k < count; ++k) {
      const RtpPacketRef& packet = packets.packets[at + k];
      track.copyHeader(packet.data, heads[k] + kRtpHeadroom);
      parts[2 * k] = {heads[k] + kRtpHeadroom - prefix, prefix + kRtpHeaderSize};
      parts[2 * k + 1] = {const_cast<unsigned char*>(packet.data) + kRtpHeaderSize, packet.length - kRtpHeaderSize};
    }
    rtcp->onPacketsSent(heads[0] + kRtpHeadroom, 1, packets.packets[at].length - kRtpHeaderSize, now);
    const unsigned int tried = !video || videoTrack_.hasKeyFrame() ? count : 1;
    int status = MEDIA_OK;
    const unsigned int taken = writePackets(video, parts, tried, status, now);
    result |= status;
    // A dropped packet counts as sent, the ones behind it do not.
    const unsigned int counted = taken < tried ? taken + 1 : tried;
    uint32_t payloadBytes = 0;
    for (unsigned int k = 1; k < counted; ++k) payloadBytes += packets.packets[at + k].length - kRtpHeaderSize;
    if (counted > 1) rtcp->onPacketsSent(heads[counted - 1] + kRtpHeadroom, counted - 1, payloadBytes, now);
    if (taken < tried) videoTrack_.resetKeyFrame();  // the client resumes at the next SPS
    at += counted;
  }
  return result;
}

unsigned int MediaSession::writePackets(bool, iovec*, unsigned int, int& status, timeval&) {
  status = MEDIA_NO_TARGET;
  return 0;
}
