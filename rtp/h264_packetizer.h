// H264RTP: one H.264 NAL unit at a time into RTP packets (RFC 6184, packetization
// mode 1): a single NAL unit packet when the payload fits, FU-A fragments otherwise.
// Payload type 96, clock 90000 Hz.
//
// Thread: the channel's video pump (inside the sink's read lock).
#pragma once

#include "rtp/rtp_packetizer.h"

class H264RTP : public RTP {
 public:
  // Called before every 20th fragment of a unit, so that the other pumps get the
  // processor during large key frames.
  using YieldFunction = int (*)();

  explicit H264RTP(YieldFunction yield = defaultYield);

  // `data` is one NAL unit behind a 4-byte start code (skipped unexamined).
  // MediaStatus::EmptyUnit for a unit of 4 bytes or less (nothing sent,
  // counter unchanged); otherwise MediaStatus::Failed if any packet's send
  // reported failure, else MediaStatus::Ok.
  // A failed fragment does not stop the rest of the unit.
  MediaStatus sendFrame(const unsigned char* data, unsigned int size, unsigned long long timestampUs) override;
  uint8_t payloadType() const override { return kPayloadType; }
  // Into a batch only the header and the bytes in front of the payload are
  // written; the payload is read in place from the unit.
  unsigned int batchSlotSize() const override { return kRtpHeaderSize + kMaxPacketLead; }

  static constexpr uint8_t kPayloadType = 96;
  static constexpr uint32_t kClockRate = 90000;

 private:
  static int defaultYield();

  YieldFunction yield_;
};
