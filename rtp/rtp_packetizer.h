// RTP: the packetizer base of every payload format. It owns the channel's RTP
// sequence counter and clock and hands finished packets to one send callback
// (installed by the channel's RTPMediaSink, which fans them out to the clients).
// With a batch installed beside the callback, each packet is written into the
// batch's next slot, where it stays for the sink to fan out; without one, into
// the packetizer's own scratch buffer, valid during the callback only.
//
// Thread: sendFrame runs on the channel's pump thread only; the send callback
// runs on that same thread. setSendCallback runs while no pump delivers
// (sink construction and move).
#pragma once

#include <cstdint>

#include "rtp/media_status.h"
#include "rtp/packet_batch.h"
#include "rtp/rtp_constants.h"

class RTP {
 public:
  explicit RTP(uint32_t clockRate) : clockRate_(clockRate) {}
  virtual ~RTP() = default;
  RTP(const RTP&) = delete;
  RTP& operator=(const RTP&) = delete;

  // Hands one packet to the send callback; MediaStatus::NoTarget when none is
  // installed (the media path reports, it does not throw).
  virtual MediaStatus sendPacket(unsigned char* packet, unsigned int length, unsigned long long timestampUs);
  // Broker time (microseconds) to RTP clock units, rounded to nearest, halves up.
  virtual uint32_t toRtpTimestamp(unsigned long long timestampUs);
  // Packetizes and sends one media unit. MediaStatus::Ok when every packet was
  // handed over without a failure report, another status otherwise.
  virtual MediaStatus sendFrame(const unsigned char* data, unsigned int size, unsigned long long timestampUs) = 0;
  virtual uint8_t payloadType() const = 0;
  // Bytes of a batch slot this format writes per packet at most (the sink
  // sizes the batch it installs by it).
  virtual unsigned int batchSlotSize() const { return kMaxRtpPacketSize; }

  // Replaces the send callback (the previous one is destroyed) and the batch
  // the packets are written into (not owned; null: the own scratch buffer).
  void setSendCallback(SendCallback callback, PacketBatch* batch = nullptr) {
    sendCallback_ = std::move(callback);
    batch_ = batch;
  }
  uint32_t clockRate() const { return clockRate_; }

 protected:
  //  0                   1                   2                   3
  //  0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1
  // +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
  // |V=2|P|X|  CC   |M|     PT      |       sequence number         |
  // +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
  // |                           timestamp                           |
  // +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
  // |                             SSRC                              |
  // +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
  // Writes the fixed header with M = 0, the given timestamp and the SSRC placeholder;
  // the sequence number is left to the caller.
  static void writeHeader(unsigned char* packet, uint8_t payloadType, uint32_t rtpTimestamp);
  static void setSequence(unsigned char* packet, uint16_t sequence);
  static void setMarker(unsigned char* packet, bool marker);
  // Where the next packet goes: the batch's next slot, else `scratch` (the
  // caller's buffer of the packet's full size, behind its headroom).
  unsigned char* packetBuffer(unsigned char* scratch) { return batch_ != nullptr ? batch_->nextSlot() : scratch; }
  // Hands over the packet at `packet`: its first `length` bytes, then `rest`.
  // Into a batch the rest is not copied: the batch's packet reads it in place
  // until the batch is cleared. Without one it is copied behind them (the
  // scratch buffer has the room).
  MediaStatus sendCut(unsigned char* packet, unsigned int length, const unsigned char* rest, unsigned int restLength,
                      unsigned long long timestampUs);

  uint32_t timestampBase_ = 0;
  uint16_t sequence_ = 0;  // wraps modulo 65536; never reset, so restarts keep counting

 private:
  uint32_t clockRate_;
  SendCallback sendCallback_;
  PacketBatch* batch_ = nullptr;
};
