#include "rtp/key_frame_replay.h"

#include "common/byte_order.h"
#include "rtp/rtp_constants.h"
#include "rtp/rtp_header.h"

namespace {
// The pumps keep the processor meanwhile: nothing to yield to.
int noYield() { return 0; }
}  // namespace

KeyFrameReplay::KeyFrameReplay() : packetizer_(noYield), batch_(kKeyFrameReplayPackets) {
  packetizer_.setSendCallback(
      [this](unsigned char*, unsigned int length, unsigned long long) {
        batch_.commit(length);
        return batch_.full() ? flush() : MEDIA_OK;
      },
      &batch_);
}

int KeyFrameReplay::flush() {
  const PacketSpan packets = batch_.packets();
  if (packets.count == 0) return MEDIA_OK;
  const int status = target_->sendKeyFrame(packets, takenAt_);
  result_ |= status;
  batch_.clear();
  return status;
}

int KeyFrameReplay::send(const KeyFrameCache& cache, MediaSession& session) {
  if (cache.unitCount() == 0) return MEDIA_OK;
  target_ = &session;
  takenAt_ = cache.takenAt();
  result_ = MEDIA_OK;
  for (unsigned int i = 0; i < cache.unitCount(); ++i) {
    const KeyFrameCache::Unit unit = cache.unit(i);
    packetizer_.sendFrame(unit.data, unit.size, unit.timestampUs);
  }
  flush();
  session.continueAtNextSps();
  target_ = nullptr;
  return result_;
}
