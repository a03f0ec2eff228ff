// KeyFrameCache: a channel's last key frame, the access unit that carries its
// SPS, as the broker delivered it (NAL units behind their start codes, with
// their capture times), and when the next one is due. The video pump notes
// every batch it takes; a viewer whose PLAY starts the stream is sent the
// stored key frame at once instead of waiting up to a key-frame interval for
// the next one. The interval is learnt from the capture times of two key
// frames the pump took without a gap between them; while nobody plays the
// channel the pump needs only the batches around the next key frame, and
// rest says how long it may rest until then.
//
// Threads: the channel's video pump notes batches with the event loop's lock
// held shared; the loop thread reads the key frame (PLAY) holding it
// exclusively.
#pragma once

#include <sys/time.h>

#include <array>
#include <cstdint>
#include <vector>

#include "platform/media_broker.h"
#include "rtp/rtp_constants.h"

class KeyFrameCache {
 public:
  struct Unit {
    const unsigned char* data;  // behind a 4-byte start code
    unsigned int size;
    unsigned long long timestampUs;
  };

  // Forgets the key frame and the interval (a new subscription); `nowMs` is
  // where the first wait for a key frame starts.
  void reset(uint32_t nowMs);
  // A batch the pump took at `nowMs` (DateTimeHelper milliseconds).
  // `contiguous`: no batch was lost since the one before. A batch with an SPS
  // is kept, whole; one beyond the caps (kKeyFrameMaxUnits, kKeyFrameMaxBytes)
  // empties the cache, as a cut key frame would not decode. Throws
  // std::bad_alloc when the buffer cannot grow, leaving the cache empty.
  void noteBatch(const TVideoFrameUnit* units, uint32_t count, const uint8_t* data, bool contiguous, uint32_t nowMs);
  // How long an unwatched channel's pump may rest (suspended) before it must
  // take every batch again to catch the next key frame; 0: take the next
  // batch. Never longer than kPumpUnwatchedCheckMs, so that a dead stream is
  // still noticed. The pump takes the rest: no interval is learnt across it.
  uint32_t rest(uint32_t nowMs);

  // A key frame is kept and its successor is not overdue (a viewer would get
  // a picture older than one interval, while the next one is on its way).
  bool current(uint32_t nowMs) const;
  unsigned int unitCount() const { return unitCount_; }
  Unit unit(unsigned int index) const;
  // Wall clock when the pump took the newest batch it noted.
  const timeval& newestTakenAt() const { return newestTakenAt_; }
  // What the key frame's capture times are moved by, in microseconds, to
  // stamp it at `now` (wall clock): the capture clock at `now`, estimated
  // from the newest batch (its capture time and when the pump took it, as
  // every live packet is paired in the sender reports), less the key
  // frame's. 0 for a clock set back; less than the learnt interval (without
  // one, at most kKeyFrameFollowMaxMs), so that the stamp stays below the
  // next key frame's even while that one is overdue.
  unsigned long long ageUs(const timeval& now) const;
  // The learnt interval between key frames; 0 while unknown.
  uint32_t intervalMs() const { return intervalMs_; }
  // The frame interval of the last two batches taken one after the other; 0 while unknown.
  uint32_t frameMs() const { return frameMs_; }

 private:
  struct Record {
    uint32_t offset;
    uint32_t size;
    unsigned long long timestampUs;
  };
  void store(const TVideoFrameUnit* units, uint32_t count, const uint8_t* data);

  std::vector<unsigned char> bytes_;  // grows to the largest key frame kept, at most kKeyFrameMaxBytes
  std::array<Record, kKeyFrameMaxUnits> records_{};
  unsigned int unitCount_ = 0;
  unsigned long long newestUs_ = 0;  // the newest batch's capture time
  timeval newestTakenAt_{};          // and when the pump took it
  uint32_t lastKeyMs_ = 0;  // when the last key frame was taken, or the wait for one started
  unsigned long long lastKeyUs_ = 0;  // its capture time
  bool haveKey_ = false;     // lastKeyUs_ is valid
  uint32_t intervalMs_ = 0;  // 0: unknown
  bool following_ = true;    // every batch since the last key frame was taken
  unsigned long long lastBatchUs_ = 0;  // capture time of the last batch noted
  bool adjacent_ = false;    // no rest since that batch: the next one follows it
  uint32_t frameMs_ = 0;     // 0: unknown
};
