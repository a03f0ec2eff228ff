#include "rtp/track_state.h"

#include <cstring>

#include "common/byte_order.h"
#include "rtp/rtp_header.h"

void TrackState::copyHeader(const unsigned char* packet, unsigned char* header) const {
  std::memcpy(header, packet, kRtpHeaderSize);
  writeBe32(header + kRtpSsrcOffset, ssrc_);
  if (sequenceOffset_ != 0)
    writeBe16(header + kRtpSequenceOffset,
              static_cast<uint16_t>(readBe16(header + kRtpSequenceOffset) + sequenceOffset_));
}

void TrackState::continueAtNextSps(uint16_t nextSequence) {
  resetKeyFrame();
  nextSequence_ = nextSequence;
  renumberPending_ = true;
}

void TrackState::setNumbering(const Numbering& numbering) {
  sequenceOffset_ = numbering.offset;
  renumberPending_ = numbering.pending;
  nextSequence_ = numbering.next;
}

void TrackState::startAt(const RtpPacketRef& sps) {
  if (renumberPending_) {
    renumberPending_ = false;
    sequenceOffset_ = static_cast<uint16_t>(nextSequence_ - readBe16(sps.data + kRtpSequenceOffset));
  }
  keyFrameSeen_.store(true, std::memory_order_relaxed);
}

unsigned int TrackState::nextForwarded(PacketSpan packets, unsigned int from) {
  if (hasKeyFrame()) return from < packets.count ? from : packets.count;
  for (unsigned int i = from; i < packets.count; ++i) {
    if ((packets.packets[i].data[kRtpHeaderSize] & kNalTypeMask) == kNalTypeSps) {
      startAt(packets.packets[i]);
      return i;
    }
  }
  return packets.count;
}
