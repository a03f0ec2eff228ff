#include "rtp/track_state.h"

#include "common/byte_order.h"
#include "rtp/rtp_header.h"

void TrackState::stampSsrc(unsigned char* packet) const { writeBe32(packet + kRtpSsrcOffset, ssrc_); }

void TrackState::prepareVideo(unsigned char* packet) {
  stampSsrc(packet);
  if (!hasKeyFrame() && (packet[kRtpHeaderSize] & kNalTypeMask) == kNalTypeSps)
    keyFrameSeen_.store(true, std::memory_order_relaxed);
}
