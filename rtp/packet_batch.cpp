/*
 * Records each committed packet's slot, length and pending tail, then clears the tail for the next
 * packet.
 */
#include "rtp/packet_batch.h"

PacketBatch::PacketBatch(unsigned int capacity, unsigned int slotSize)
    : slots_(static_cast<std::size_t>(capacity) * slotSize), refs_(capacity), slotSize_(slotSize) {}

void PacketBatch::commit(unsigned int length) {
  refs_[count_] = {nextSlot(), length, tail_, tailLength_};
  tail_ = nullptr;
  tailLength_ = 0;
  ++count_;
}
