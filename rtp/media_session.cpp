#include "rtp/media_session.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "rtp/rtp_constants.h"
#include "rtp/rtp_header.h"
#include "rtp/srtp_sender.h"

namespace {
// One protected packet: the transport's framing, the packet, its tag.
constexpr unsigned kSrtpSlotSize = kRtpHeadroom + kMaxRtpPacketSize + kSrtpMaxOverhead;
}  // namespace

MediaSession::MediaSession(ClientMedia& media, ClientLink* link)
    : videoTrack_(media.track(true).state), audioTrack_(media.track(false).state), media_(media), link_(link) {
  videoTrack_.startTransport();
  audioTrack_.startTransport();
}

MediaStatus MediaSession::sendTrack(PacketSpan packets, bool video, timeval& now) {
  TrackState& track = video ? videoTrack_ : audioTrack_;
  RTCP* rtcp = video ? videoRtcp_.get() : audioRtcp_.get();
  const unsigned int prefix = frameHeaderSize();
  MediaStatus result = MediaStatus::Ok;
  unsigned int at = 0;
  for (;;) {
    if (video)
      at = videoTrack_.nextForwarded(packets, at);
    else if (!videoTrack_.videoStarted())
      break;
    if (at >= packets.count) break;
    if (rtcp == nullptr) return MediaStatus::NoTarget;
    const unsigned int count = packets.count - at < kBatchPackets ? packets.count - at : kBatchPackets;
    // Packet k: the transport's framing and this client's copy of the RTP
    // header, then the shared payload. A payload read in place from the unit
    // has its first bytes (FU indicator and header) copied with the header.
    unsigned char heads[kBatchPackets][kRtpHeadroom + kRtpHeaderSize + kMaxPacketLead];
    iovec parts[2 * kBatchPackets];
    for (unsigned int k = 0; k < count; ++k) {
      const RtpPacketRef& packet = packets.packets[at + k];
      unsigned char* header = heads[k] + kRtpHeadroom;
      track.copyHeader(packet.data, header);
      if (packet.tail != nullptr) {
        const unsigned int lead = std::min(packet.length - kRtpHeaderSize, kMaxPacketLead);
        for (unsigned int i = 0; i < lead; ++i) header[kRtpHeaderSize + i] = packet.data[kRtpHeaderSize + i];
        parts[2 * k] = {header - prefix, prefix + kRtpHeaderSize + lead};
        parts[2 * k + 1] = {const_cast<unsigned char*>(packet.tail), packet.tailLength};
      } else {
        parts[2 * k] = {header - prefix, prefix + kRtpHeaderSize};
        parts[2 * k + 1] = {const_cast<unsigned char*>(packet.data) + kRtpHeaderSize, packet.length - kRtpHeaderSize};
      }
    }
    rtcp->onPacketsSent(heads[0] + kRtpHeadroom, 1, packets.packets[at].payloadSize(), now);
    const unsigned int tried = !video || videoTrack_.hasKeyFrame() ? count : 1;
    SrtpSender* srtp = this->srtp(video);
    // A packet that could not be protected is dropped as one the transport
    // could not write.
    const unsigned int ready = srtp != nullptr ? protect(*srtp, parts, tried, prefix) : tried;
    MediaStatus status = MediaStatus::Ok;
    const unsigned int taken = ready != 0 ? writePackets(video, parts, ready, status, now) : 0;
    if (ready < tried) status |= MediaStatus::LinkFailed;
    result |= status;
    // A dropped packet counts as sent, the ones behind it do not.
    const unsigned int counted = taken < tried ? taken + 1 : tried;
    uint32_t payloadBytes = 0;
    for (unsigned int k = 1; k < counted; ++k) payloadBytes += packets.packets[at + k].payloadSize();
    if (counted > 1) rtcp->onPacketsSent(heads[counted - 1] + kRtpHeadroom, counted - 1, payloadBytes, now);
    if (taken < tried) videoTrack_.resetKeyFrame();  // the client resumes at the next SPS
    at += counted;
  }
  return result;
}

unsigned int MediaSession::protect(SrtpSender& srtp, iovec* parts, unsigned int count, unsigned int prefix) {
  // The sends of a batch copy (or encrypt) what they take before they return,
  // so one buffer per sending thread serves all its sessions in turn.
  thread_local std::unique_ptr<uint8_t[]> slots;
  if (!slots) slots.reset(new uint8_t[kBatchPackets * kSrtpSlotSize]);
  for (unsigned int k = 0; k < count; ++k) {
    // The header copy is this client's; the payload is encrypted straight
    // from the shared packet, or, where its first bytes travel with the
    // header copy, gathered behind it first and encrypted in place.
    uint8_t* packet = slots.get() + k * kSrtpSlotSize + kRtpHeadroom;
    const uint8_t* header = static_cast<const uint8_t*>(parts[2 * k].iov_base) + prefix;
    const size_t lead = parts[2 * k].iov_len - prefix - kRtpHeaderSize;
    const uint8_t* payload = static_cast<const uint8_t*>(parts[2 * k + 1].iov_base);
    size_t payloadLength = parts[2 * k + 1].iov_len;
    if (lead != 0) {
      if (kRtpHeaderSize + lead + payloadLength > kMaxRtpPacketSize) return k;
      std::memcpy(packet + kRtpHeaderSize, header + kRtpHeaderSize, lead);
      std::memcpy(packet + kRtpHeaderSize + lead, payload, payloadLength);
      payload = packet + kRtpHeaderSize;
      payloadLength += lead;
    }
    const unsigned int length = srtp.protectRtp(header, kRtpHeaderSize, payload, static_cast<unsigned>(payloadLength),
                                                packet, kSrtpSlotSize - kRtpHeadroom);
    if (length == 0) return k;
    parts[2 * k] = {packet - prefix, prefix + length};
    parts[2 * k + 1] = {packet + length, 0};
  }
  return count;
}

unsigned int MediaSession::protectReport(SrtpSender& srtp, const unsigned char* report, unsigned int length,
                                         unsigned char (&buffer)[kSecuredReportBufferSize]) {
  if (length > kRtcpReportBufferSize) return 0;
  std::memcpy(buffer + kRtpHeadroom, report, length);
  return srtp.protectRtcp(buffer + kRtpHeadroom, length, kRtcpReportBufferSize + kSrtcpMaxTrailer);
}

unsigned int MediaSession::writePackets(bool, iovec*, unsigned int, MediaStatus& status, timeval&) {
  status = MediaStatus::NoTarget;
  return 0;
}
