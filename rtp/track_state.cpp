#include "rtp/track_state.h"

#include "common/byte_order.h"
#include "rtp/rtp_constants.h"

namespace {
constexpr unsigned kSsrcOffset = 8;
constexpr uint8_t kNalTypeMask = 0x1F;
constexpr uint8_t kNalTypeSps = 7;
}  // namespace

void TrackState::stampSsrc(unsigned char* packet) const { writeBe32(packet + kSsrcOffset, ssrc_); }

void TrackState::prepareVideo(unsigned char* packet) {
  stampSsrc(packet);
  if (!hasKeyFrame() && (packet[kRtpHeaderSize] & kNalTypeMask) == kNalTypeSps)
    keyFrameSeen_.store(true, std::memory_order_relaxed);
}
