/*
 * Gives each client its own RTP header copies for one track. copyHeader stamps the client's SSRC
 * and shifts the sequence number by an offset. continueAtNextSps and startTransport ask for that
 * offset to be recomputed at the next copied packet, once the client has sent anything.
 * nextForwarded holds the video back until an SPS.
 */
#include "rtp/track_state.h"

#include <cstring>

#include "common/byte_order.h"
#include "rtp/rtp_header.h"

void TrackState::copyHeader(const unsigned char* packet, unsigned char* header) {
  std::memcpy(header, packet, kRtpHeaderSize);
  writeBe32(header + kRtpSsrcOffset, ssrc_);
  const uint16_t channelSequence = readBe16(header + kRtpSequenceOffset);
  if (renumberPending_) {
    renumberPending_ = false;
    // If the client's latest packet was 500 (so nextSequence_ is 501) and the channel packet is
    // 100, the offset is 401 and the packet goes out as 501; uint16 arithmetic keeps the wrap
    // correct.
    sequenceOffset_ = static_cast<uint16_t>(nextSequence_ - channelSequence);
  }
  const uint16_t sequence = static_cast<uint16_t>(channelSequence + sequenceOffset_);
  if (sequenceOffset_ != 0) writeBe16(header + kRtpSequenceOffset, sequence);
  nextSequence_ = static_cast<uint16_t>(sequence + 1);
  numbered_ = true;
}

void TrackState::continueAtNextSps() {
  // No pump delivers meanwhile: nothing changes the start between the two.
  start_.store(hasKeyFrame() ? Start::Replayed : Start::Waiting, std::memory_order_relaxed);
  renumberPending_ = numbered_;
}

void TrackState::startTransport() {
  resetKeyFrame();
  renumberPending_ = numbered_;
}

unsigned int TrackState::nextForwarded(PacketSpan packets, unsigned int from) {
  // Once live, forwarding starts at `from` itself, clamped so a `from` past the end yields
  // packets.count.
  if (hasKeyFrame()) return from < packets.count ? from : packets.count;
  for (unsigned int i = from; i < packets.count; ++i) {
    if ((packets.packets[i].data[kRtpHeaderSize] & kNalTypeMask) == kNalTypeSps) {
      start_.store(Start::Live, std::memory_order_relaxed);
      return i;
    }
  }
  return packets.count;
}
