#include "rtp/packet_batch.h"

#include "rtp/rtp_constants.h"

PacketBatch::PacketBatch(unsigned int capacity)
    : slots_(static_cast<std::size_t>(capacity) * kMaxRtpPacketSize), refs_(capacity) {}

std::size_t PacketBatch::slotSize() { return kMaxRtpPacketSize; }

void PacketBatch::commit(unsigned int length) {
  refs_[count_] = {nextSlot(), length};
  ++count_;
}
