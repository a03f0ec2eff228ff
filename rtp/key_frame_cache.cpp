#include "rtp/key_frame_cache.h"

#include <cstring>

#include "rtp/rtp_header.h"

namespace {
constexpr unsigned long long kMicrosPerMilli = 1000;
}  // namespace

void KeyFrameCache::reset(uint32_t nowMs) {
  unitCount_ = 0;
  lastKeyMs_ = nowMs;
  haveKey_ = false;
  intervalMs_ = 0;
  following_ = true;
  adjacent_ = false;
  frameMs_ = 0;
}

void KeyFrameCache::noteBatch(const TVideoFrameUnit* units, uint32_t count, const uint8_t* data, bool contiguous,
                              uint32_t nowMs) {
  if (!contiguous) following_ = false;
  if (count > 0) {
    newestUs_ = units[count - 1].timestampUs;
    gettimeofday(&newestTakenAt_, nullptr);
    // Two batches taken one after the other are a frame interval apart.
    const unsigned long long batchUs = units[0].timestampUs;
    const unsigned long long gapUs = batchUs - lastBatchUs_;
    if (contiguous && adjacent_ && batchUs > lastBatchUs_ && gapUs <= kKeyFrameWakeMarginMs * kMicrosPerMilli)
      frameMs_ = static_cast<uint32_t>(gapUs / kMicrosPerMilli);
    lastBatchUs_ = batchUs;
    adjacent_ = true;
  }
  bool keyFrame = false;
  for (uint32_t i = 0; i < count && !keyFrame; ++i) keyFrame = units[i].type == kNalTypeSps;
  if (!keyFrame) return;

  const unsigned long long captureUs = units[0].timestampUs;
  if (haveKey_ && following_) {
    // Two key frames with every batch between them: the interval is theirs.
    const unsigned long long gapUs = captureUs - lastKeyUs_;
    intervalMs_ = captureUs > lastKeyUs_ && gapUs <= kKeyFrameFollowMaxMs * kMicrosPerMilli
                      ? static_cast<uint32_t>(gapUs / kMicrosPerMilli)
                      : 0;
  } else if (intervalMs_ != 0 && nowMs - lastKeyMs_ > intervalMs_ + intervalMs_ / 2) {
    // Later than the interval says: it has grown (a key frame taken after a
    // rest cannot tell by how much). Learn it again.
    intervalMs_ = 0;
  }
  haveKey_ = true;
  lastKeyUs_ = captureUs;
  lastKeyMs_ = nowMs;
  following_ = true;
  store(units, count, data);
}

void KeyFrameCache::store(const TVideoFrameUnit* units, uint32_t count, const uint8_t* data) {
  // Empty first: a buffer that cannot grow leaves no half-stored key frame.
  unitCount_ = 0;
  if (count > kKeyFrameMaxUnits) return;
  uint64_t total = 0;
  for (uint32_t i = 0; i < count; ++i) total += units[i].size;
  if (total > kKeyFrameMaxBytes) return;
  const size_t needed = static_cast<size_t>(total);
  if (needed > bytes_.size()) {
    // Grow by at least half, so a slowly growing key frame costs few allocations.
    size_t grown = bytes_.size() + bytes_.size() / 2;
    if (grown < needed) grown = needed;
    if (grown > kKeyFrameMaxBytes) grown = kKeyFrameMaxBytes;
    bytes_.resize(grown);
  }
  // The units lie back to back behind each other in the batch data.
  std::memcpy(bytes_.data(), data, needed);
  uint32_t offset = 0;
  for (uint32_t i = 0; i < count; ++i) {
    records_[i] = {offset, units[i].size, units[i].timestampUs};
    offset += units[i].size;
  }
  unitCount_ = count;
}

uint32_t KeyFrameCache::rest(uint32_t nowMs) {
  const uint32_t since = nowMs - lastKeyMs_;
  uint32_t ms = kPumpUnwatchedCheckMs;
  if (intervalMs_ == 0) {
    // Learning: every batch for a while after the last key frame.
    if (since < kKeyFrameFollowMaxMs) ms = 0;
  } else {
    const uint32_t margin =
        frameMs_ != 0 && frameMs_ * kKeyFrameWakeFrames < kKeyFrameWakeMarginMs ? frameMs_ * kKeyFrameWakeFrames
                                                                              : kKeyFrameWakeMarginMs;
    const uint32_t wake = intervalMs_ > margin ? intervalMs_ - margin : 0;
    if (since < wake)
      ms = wake - since < ms ? wake - since : ms;
    else if (since < intervalMs_ + kKeyFrameFollowMaxMs)
      ms = 0;  // due: every batch until it comes, or until it is clearly not coming
  }
  if (ms != 0) following_ = adjacent_ = false;
  return ms;
}

bool KeyFrameCache::current(uint32_t nowMs) const {
  if (unitCount_ == 0) return false;
  const uint32_t limit = intervalMs_ != 0 ? intervalMs_ + kKeyFrameWakeMarginMs : kKeyFrameFollowMaxMs;
  return nowMs - lastKeyMs_ <= limit;
}

unsigned long long KeyFrameCache::ageUs(const timeval& now) const {
  const long long sinceUs = (static_cast<long long>(now.tv_sec) - newestTakenAt_.tv_sec) * 1000000LL +
                           (static_cast<long long>(now.tv_usec) - newestTakenAt_.tv_usec);
  // Capture times count up (wrapping), the newest batch is the key frame's or later.
  const long long ageUs = static_cast<long long>(newestUs_ - lastKeyUs_) + sinceUs;
  // A millisecond short of the interval: the next key frame comes at least
  // that much later than this one (the interval is learnt in whole milliseconds).
  const unsigned long long limitUs =
      intervalMs_ != 0 ? (intervalMs_ - 1) * kMicrosPerMilli : kKeyFrameFollowMaxMs * kMicrosPerMilli;
  if (ageUs <= 0) return 0;
  return static_cast<unsigned long long>(ageUs) < limitUs ? static_cast<unsigned long long>(ageUs) : limitUs;
}

KeyFrameCache::Unit KeyFrameCache::unit(unsigned int index) const {
  const Record& record = records_[index];
  return {bytes_.data() + record.offset, record.size, record.timestampUs};
}
