#include "rtp/h264_packetizer.h"

#include <sched.h>

#include <cstring>

#include "rtp/rtp_constants.h"
#include "rtp/rtp_header.h"

namespace {
// Offsets behind the RTP header: NAL header (single packet) or FU indicator,
// then FU header, then the fragment.
constexpr unsigned kNalHeaderOffset = kRtpHeaderSize;
constexpr unsigned kFuHeaderOffset = kNalHeaderOffset + 1;
constexpr unsigned kFuPayloadOffset = kFuHeaderOffset + 1;

// FU header: S, E, R, then the type of the fragmented unit.
constexpr uint8_t kFuStart = 0x80;
constexpr uint8_t kFuEnd = 0x40;
static_assert(kFuPayloadOffset - kRtpHeaderSize <= kMaxPacketLead, "the FU bytes fit a batch slot");
}  // namespace

H264RTP::H264RTP(YieldFunction yield) : RTP(kClockRate), yield_(yield) {}

int H264RTP::defaultYield() { return sched_yield(); }

MediaStatus H264RTP::sendFrame(const unsigned char* data, unsigned int size, unsigned long long timestampUs) {
  if (size <= kNalStartCodeSize) return MediaStatus::EmptyUnit;
  const uint8_t nalHeader = data[kNalStartCodeSize];
  const unsigned char* payload = data + kNalStartCodeSize + 1;
  const unsigned payloadSize = size - kNalStartCodeSize - 1;

  // The sink's batch: each packet's header and FU bytes in a slot of their
  // own, shared by every client of the channel (they send them behind their
  // own copy of the header), and the payload read in place from `data`. The
  // scratch buffer serves only without a batch, where the payload is copied
  // behind them; every byte of a packet is written before it is sent, so it
  // is not cleared (1.5 KB per unit).
  unsigned char scratch[kVideoScratchSize];
  const uint32_t rtpTimestamp = toRtpTimestamp(timestampUs);

  if (payloadSize <= kMaxSingleNalPayload) {
    unsigned char* packet = packetBuffer(scratch + kRtpHeadroom);
    writeHeader(packet, kPayloadType, rtpTimestamp);
    setSequence(packet, ++sequence_);
    // SPS and PPS carry the marker too; receivers treat each as complete.
    setMarker(packet, true);
    packet[kNalHeaderOffset] = nalHeader & static_cast<uint8_t>(~kNalForbiddenBit);
    return isOk(sendCut(packet, kNalHeaderOffset + 1, payload, payloadSize, timestampUs)) ? MediaStatus::Ok
                                                                                        : MediaStatus::Failed;
  }

  // Full 1400-byte fragments; a tail of up to 64 bytes is merged into the last
  // one (which then holds up to 1464 bytes) rather than sent as a tiny packet.
  const unsigned fullFragments = payloadSize / kFuFragmentPayload;
  const unsigned tail = payloadSize % kFuFragmentPayload;
  const unsigned count = tail > kFuMaxMergedTail ? fullFragments + 1 : fullFragments;

  const uint8_t fuIndicator = static_cast<uint8_t>((nalHeader & kNalNriMask) | kNalTypeFuA);
  const uint8_t nalType = nalHeader & kNalTypeMask;
  MediaStatus failed = MediaStatus::Ok;
  for (unsigned k = 0; k < count; ++k) {
    const bool last = k + 1 == count;
    const unsigned offset = k * kFuFragmentPayload;
    const unsigned length = last ? payloadSize - offset : kFuFragmentPayload;
    unsigned char* packet = packetBuffer(scratch + kRtpHeadroom);
    writeHeader(packet, kPayloadType, rtpTimestamp);
    setSequence(packet, ++sequence_);
    if ((k + 1) % kFuYieldEvery == 0) yield_();
    packet[kNalHeaderOffset] = fuIndicator;
    packet[kFuHeaderOffset] =
        static_cast<uint8_t>((k == 0 ? kFuStart : 0) | (last ? kFuEnd : 0) | nalType);
    setMarker(packet, last);
    if (!isOk(sendCut(packet, kFuPayloadOffset, payload + offset, length, timestampUs))) failed = MediaStatus::Failed;
  }
  return failed;
}
