/*
 * Plays talk-back frames through the broker's audio-out stream. playFrame first makes sure a
 * publisher exists through publish, converts the samples to little-endian bytes in bytes_ and
 * pushes them. Each frame that fails is counted, and the destructor removes the publisher only if
 * one was taken.
 */
#include "rtp/broker_speaker.h"

#include <syslog.h>

#include <cstring>

#include "common/byte_order.h"
#include "core/log_limit.h"
#include "core/monotonic_clock.h"

namespace {
LogSite gLostSite;
}  // namespace

BrokerSpeaker::BrokerSpeaker(const char* name) {
  std::strncpy(name_, name, sizeof name_ - 1);
  name_[sizeof name_ - 1] = '\0';
}

BrokerSpeaker::~BrokerSpeaker() {
  if (publisher_ != nullptr) RemoveAudioOutPublisher(publisher_);
}

bool BrokerSpeaker::publish(uint64_t nowUs) {
  if (publisher_ != nullptr) return true;
  // Wrap-safe: the difference of two readings of the one clock.
  if (attempted_ && nowUs - lastAttemptUs_ < kSpeakerRetryUs) return false;
  attempted_ = true;
  lastAttemptUs_ = nowUs;
  const int32_t rate = kSpeakerRate;
  publisher_ = AddAudioOutPublisher(name_, &rate, kMediaBrokerLive);
  return publisher_ != nullptr;
}

void BrokerSpeaker::playFrame(const int16_t* samples) {
  const uint64_t nowUs = monotonicUs();
  if (publish(nowUs)) {
    for (unsigned i = 0; i < kSpeakerFrameSamples; ++i) writeLe16(bytes_ + 2 * i, static_cast<uint16_t>(samples[i]));
    if (PushAudioOutFrame(publisher_, bytes_, sizeof bytes_, nowUs) == 0) return;
  }
  // Reached both without a stream and after a push that returned nonzero; the log site limits how
  // often the line is written.
  ++failures_;
  logRemote(gLostSite, LOG_WARNING, "[W] speaker: the loudspeaker stream is %s, talk-back frames lost (%llu so far)",
            publisher_ == nullptr ? "held by another publisher or unavailable" : "refusing frames",
            static_cast<unsigned long long>(failures_));
}
