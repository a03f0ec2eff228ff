// The packets of one unit as the channel's packetizer cut them, in a buffer
// that every session of the channel reads. Nobody writes a packet after the
// cut: each session sends its own copy of the 12-byte header (its SSRC) in
// front of the shared payload, so one batch may be read by several senders.
// A packet's payload may go on in place, in the unit it was cut from (its
// tail): the video packetizer writes only the header and the two bytes in
// front of each fragment, and the kernel gathers the rest from the unit.
//
// Threads: PacketBatch is filled and handed out by the pump of its track.
// A PacketSpan is a view, valid for the call it is passed to.
#pragma once

#include <cstddef>
#include <vector>

#include "rtp/rtp_header.h"

// Payload bytes a packet with a tail holds beside its header: the FU indicator
// and FU header, or a single NAL unit's header. Each session copies them with
// its header.
constexpr unsigned kMaxPacketLead = 2;

struct RtpPacketRef {
  const unsigned char* data;  // fixed header, then the payload bytes written with it
  unsigned int length;        // bytes at data
  // The rest of the payload, read in place (null: none; else tailLength > 0).
  // With a tail, `data` holds at most kMaxPacketLead payload bytes.
  const unsigned char* tail = nullptr;
  unsigned int tailLength = 0;

  unsigned int payloadSize() const { return length - kRtpHeaderSize + tailLength; }
};

struct PacketSpan {
  const RtpPacketRef* packets;
  unsigned int count;
};

class PacketBatch {
 public:
  // Allocates `capacity` slots of `slotSize` bytes (control plane).
  PacketBatch(unsigned int capacity, unsigned int slotSize);
  PacketBatch(const PacketBatch&) = delete;
  PacketBatch& operator=(const PacketBatch&) = delete;

  // Where the next packet is written; only while !full().
  unsigned char* nextSlot() { return slots_.data() + static_cast<std::size_t>(count_) * slotSize_; }
  // The packet being written at nextSlot() goes on with `length` bytes at
  // `tail`, which stay as they are until the batch is cleared.
  void continueIn(const unsigned char* tail, unsigned int length) {
    tail_ = length != 0 ? tail : nullptr;
    tailLength_ = length;
  }
  // The packet written at nextSlot() is complete: `length` bytes there, and
  // the tail given since the last commit.
  void commit(unsigned int length);
  bool full() const { return count_ == refs_.size(); }
  void clear() { count_ = 0; }
  PacketSpan packets() const { return {refs_.data(), count_}; }

 private:
  std::vector<unsigned char> slots_;
  std::vector<RtpPacketRef> refs_;
  const unsigned int slotSize_;
  unsigned int count_ = 0;
  const unsigned char* tail_ = nullptr;
  unsigned int tailLength_ = 0;
};
