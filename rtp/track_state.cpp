#include "rtp/track_state.h"

#include <cstring>

#include "common/byte_order.h"
#include "rtp/rtp_header.h"

void TrackState::stampSsrc(unsigned char* packet) const { writeBe32(packet + kRtpSsrcOffset, ssrc_); }

void TrackState::prepareVideo(unsigned char* packet) {
  stampSsrc(packet);
  if (!hasKeyFrame() && (packet[kRtpHeaderSize] & kNalTypeMask) == kNalTypeSps)
    keyFrameSeen_.store(true, std::memory_order_relaxed);
}

void TrackState::copyHeader(const unsigned char* packet, unsigned char* header) const {
  std::memcpy(header, packet, kRtpHeaderSize);
  stampSsrc(header);
}

unsigned int TrackState::nextForwarded(PacketSpan packets, unsigned int from) {
  if (hasKeyFrame()) return from < packets.count ? from : packets.count;
  for (unsigned int i = from; i < packets.count; ++i) {
    if ((packets.packets[i].data[kRtpHeaderSize] & kNalTypeMask) == kNalTypeSps) {
      keyFrameSeen_.store(true, std::memory_order_relaxed);
      return i;
    }
  }
  return packets.count;
}
