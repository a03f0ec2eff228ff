/*
 * take, release and play compare the talker with holder_: a repeated take by the holder succeeds
 * without a log line.
 */
#include "rtp/loudspeaker.h"

#include <syslog.h>

#include "core/log_limit.h"

bool Loudspeaker::take(const void* talker, const std::string& who) {
  if (holder_ == talker) return true;
  if (holder_ != nullptr) return false;
  holder_ = talker;
  who_ = who;
  static LogSite taken;
  logRemote(taken, LOG_INFO, "[I] Talk-back: %s takes the speaker", who_.c_str());
  return true;
}

void Loudspeaker::release(const void* talker, const char* why) {
  if (!heldBy(talker)) return;
  static LogSite released;
  logRemote(released, LOG_INFO, "[I] Talk-back: %s releases the speaker (%s)", who_.c_str(), why);
  holder_ = nullptr;
  who_.clear();
}

void Loudspeaker::play(const void* talker, const int16_t* samples) {
  // Frames from any other talker are dropped.
  if (heldBy(talker) && output_ != nullptr) output_->playFrame(samples);
}
