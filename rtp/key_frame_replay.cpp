/*
 * send runs each cached unit through a private packetizer whose send callback commits every cut
 * packet into batch_ and flushes a full batch, so the key frame leaves in parts; flush hands a
 * part to target_ and or-s its status into result_.
 */
#include "rtp/key_frame_replay.h"

#include "common/byte_order.h"
#include "rtp/rtp_constants.h"
#include "rtp/rtp_header.h"

namespace {
// The pumps keep the processor meanwhile: nothing to yield to.
int noYield() { return 0; }
}  // namespace

KeyFrameReplay::KeyFrameReplay()
    : packetizer_(noYield), batch_(kKeyFrameReplayPackets, packetizer_.batchSlotSize()) {
  packetizer_.setSendCallback(
      [this](unsigned char*, unsigned int length, unsigned long long) {
        batch_.commit(length);
        return batch_.full() ? flush() : MediaStatus::Ok;
      },
      &batch_);
}

MediaStatus KeyFrameReplay::flush() {
  const PacketSpan packets = batch_.packets();
  if (packets.count == 0) return MediaStatus::Ok;
  // Each part with the same send time: the reports pair it with the stamp.
  timeval clock = sentAt_;
  const MediaStatus status = target_->sendVideo(packets, clock);
  result_ |= status;
  batch_.clear();
  return status;
}

MediaStatus KeyFrameReplay::send(const KeyFrameCache& cache, MediaSession& session, const timeval& now) {
  if (cache.unitCount() == 0) return MediaStatus::Ok;
  target_ = &session;
  sentAt_ = now;
  result_ = MediaStatus::Ok;
  // Taken once, so every unit keeps its spacing.
  const unsigned long long ageUs = cache.ageUs(now);
  for (unsigned int i = 0; i < cache.unitCount(); ++i) {
    const KeyFrameCache::Unit unit = cache.unit(i);
    packetizer_.sendFrame(unit.data, unit.size, unit.timestampUs + ageUs);
  }
  // Sends the last, partly filled batch.
  flush();
  session.continueAtNextSps();
  target_ = nullptr;
  return result_;
}
