// The packets of one unit as the channel's packetizer cut them, in a buffer
// that every session of the channel reads. Nobody writes a packet after the
// cut: each session sends its own copy of the 12-byte header (its SSRC) in
// front of the shared payload, so one batch may be read by several senders.
//
// Threads: PacketBatch is filled and handed out by the pump of its track.
// A PacketSpan is a view, valid for the call it is passed to.
#pragma once

#include <cstddef>
#include <vector>

struct RtpPacketRef {
  const unsigned char* data;  // the RTP packet: fixed header, then payload
  unsigned int length;
};

struct PacketSpan {
  const RtpPacketRef* packets;
  unsigned int count;
};

class PacketBatch {
 public:
  // Allocates `capacity` slots of kMaxRtpPacketSize bytes (control plane).
  explicit PacketBatch(unsigned int capacity);
  PacketBatch(const PacketBatch&) = delete;
  PacketBatch& operator=(const PacketBatch&) = delete;

  // Where the next packet is written; only while !full().
  unsigned char* nextSlot() { return slots_.data() + static_cast<std::size_t>(count_) * slotSize(); }
  // The packet written at nextSlot() is complete.
  void commit(unsigned int length);
  bool full() const { return count_ == refs_.size(); }
  void clear() { count_ = 0; }
  PacketSpan packets() const { return {refs_.data(), count_}; }

 private:
  static std::size_t slotSize();

  std::vector<unsigned char> slots_;
  std::vector<RtpPacketRef> refs_;
  unsigned int count_ = 0;
};
