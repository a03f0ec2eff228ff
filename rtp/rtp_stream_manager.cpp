#include "rtp/rtp_stream_manager.h"

#include <syslog.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "platform/media_broker.h"
#include "rtp/audio_packetizers.h"
#include "rtp/h264_packetizer.h"
#include "rtp/media_session.h"
#include "rtp/rtp_header.h"
#include "rtp/video_codes.h"
#include "core/date_time_helper.h"
#include "core/log_limit.h"

namespace {
constexpr int32_t kSubscribedAudioRate = 16000;
constexpr unsigned kBytesPerSample = 2;
constexpr unsigned long long kMicrosPerSecond = 1000000;

constexpr uint32_t kAcceptedSampleRates[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 65500};

bool validAudio(const AudioStreamSettings& audio) {
  if (audio.codec < 0 || audio.codec > 2) return false;
  for (uint32_t rate : kAcceptedSampleRates)
    if (static_cast<int64_t>(rate) == audio.sampleRate) return true;
  return false;
}

std::unique_ptr<RTP> makeAudioPacketizer(int32_t codec, uint32_t rate) {
  if (codec == 1) return std::make_unique<G711ARTP>(rate);
  if (codec == 2) return std::make_unique<G711URTP>(rate);
  return std::make_unique<PCM16RTP>(rate);
}

// Back-off of the "No ... stream!" reports (see kPumpNoDataReportMs).
void checkTimeout(uint32_t& lastFrame, uint32_t& timeouts, uint32_t& scale, const char* what, int channel) {
  uint32_t limit = kPumpNoDataReportMs * scale;
  if (DateTimeHelper::GetDuration(lastFrame) <= limit) return;
  if (timeouts >= kPumpReportsPerScale) {
    timeouts = 0;
    if (scale < kPumpMaxTimeoutScale) {
      scale *= 2;
      limit = kPumpNoDataReportMs * scale;
    }
  }
  syslog(LOG_ERR, "[E] [chn %i] No %s stream! Timeout:%d s", channel, what, static_cast<int>(limit / 1000));
  ++timeouts;
  lastFrame = DateTimeHelper::GetMiliseconds();
}

// Milliseconds until more than `periodMs` have passed since `since` (at least 1).
uint32_t untilDue(uint32_t since, uint32_t periodMs) {
  const uint32_t elapsed = DateTimeHelper::GetDuration(since);
  return elapsed < periodMs ? periodMs - elapsed + 1 : 1;
}
}  // namespace

RTPStreamManager::RTPStreamManager(const StreamSettings& settings, EventLoop& loop, ChannelDescriptions* descriptions)
    : instantStart_(settings.instantStart), settings_(settings), loop_(loop), descriptions_(descriptions) {
  const AudioStreamSettings& audio = settings.audio;
  const uint32_t rate = static_cast<uint32_t>(audio.sampleRate);
  for (int c = 0; c < kVideoChannelCount; ++c) {
    if (!validAudio(audio)) {
      syslog(LOG_ERR, "[E] RTPStreamManager chn:%d, incorrect audio settings", c);
      continue;
    }
    const ChannelVideoSettings& video = settings.video.channels[c];
    std::unique_ptr<RTP> audioPacketizer = makeAudioPacketizer(audio.codec, rate);
    const uint32_t payloadType = audioPacketizer->payloadType();
    const uint32_t clockRate = audioPacketizer->clockRate();
    sinks_.push_back(std::make_unique<RTPMediaSink>(std::make_unique<H264RTP>(), std::move(audioPacketizer)));
    videoSubscribers_.push_back(nullptr);
    audioSubscribers_.push_back(nullptr);
    watch_.emplace_back();
    keyFrames_.emplace_back();
    keyFrames_.back().reset(DateTimeHelper::GetMiliseconds());
    try {
      converters_.push_back(std::make_unique<AudioRateConverter>(rate));
    } catch (const std::exception& e) {
      // The channel still streams video; its audio pump drops the frames.
      converters_.push_back(nullptr);
      syslog(LOG_ERR, "[E] RTPStreamManager chn:%d, no audio: %s", c, e.what());
    }
    if (descriptions_ != nullptr)
      descriptions_->addChannelSdpInfo(static_cast<uint32_t>(video.pictureSizeCode),
                                       static_cast<uint32_t>(video.frameRateCode),
                                       static_cast<uint32_t>(video.profileCode), payloadType,
                                       static_cast<uint32_t>(audio.codec), clockRate);

    const std::string name = subscriberName(video.pictureSizeCode);
    const int32_t videoParams[2] = {video.pictureSizeCode, kSubscribedAudioRate};
    videoSubscribers_[c] = AddVideoSubscriber(name.c_str(), videoParams, kMediaBrokerLive);
    if (videoSubscribers_[c] == nullptr)
      syslog(LOG_ERR, "[E] Couldn't open video!");
    else
      syslog(LOG_INFO, "[I] RTSP chn[%d] success, pic_size:%s, fps:%d", c + 1,
             pictureSize(static_cast<uint32_t>(video.pictureSizeCode)).text,
             static_cast<int>(frameRate(static_cast<uint32_t>(video.frameRateCode))));
    audioSubscribers_[c] = AddAudioInSubscriber(name.c_str(), &kSubscribedAudioRate, kMediaBrokerLive);
    if (audioSubscribers_[c] == nullptr) syslog(LOG_ERR, "[E] Couldn't open audio!");
  }
  audioSampleRate_ = rate;
  // L16 carries two payload bytes per sample, G.711 one.
  maxAudioPushBytes_ = audio.codec == 0 ? kMaxAudioPayload : kMaxAudioPayload * kBytesPerSample;
  maxAudioPushBytes_ -= maxAudioPushBytes_ % kBytesPerSample;
  start();
}

RTPStreamManager::~RTPStreamManager() {
  stopPumps();
  for (size_t c = 0; c < sinks_.size(); ++c) {
    RemoveVideoSubscriber(videoSubscribers_[c]);
    RemoveAudioInSubscriber(audioSubscribers_[c]);
  }
  if (descriptions_ != nullptr) descriptions_->clearChannelSdpInfo();
}

std::string RTPStreamManager::subscriberName(int code) {
  char name[32];
  std::snprintf(name, sizeof name, "%s%d", "RTSP_SERVER", code);
  return name;
}

void RTPStreamManager::start() {
  pumpsRunning_ = true;
  // std::async without a policy may defer a pump to the join, where it would
  // never have run: ask for threads, and report a channel that gets none.
  for (size_t c = 0; c < sinks_.size(); ++c) {
    try {
      pumps_.push_back(std::async(std::launch::async, &RTPStreamManager::videoPump, this, videoSubscribers_[c],
                                  static_cast<int>(c)));
    } catch (const std::system_error& e) {
      syslog(LOG_ERR, "[E] RTPStreamManager chn:%d, no video pump: %s", static_cast<int>(c), e.what());
    }
  }
  for (size_t c = 0; c < sinks_.size(); ++c) {
    try {
      pumps_.push_back(std::async(std::launch::async, &RTPStreamManager::audioPump, this, audioSubscribers_[c],
                                  static_cast<int>(c)));
    } catch (const std::system_error& e) {
      syslog(LOG_ERR, "[E] RTPStreamManager chn:%d, no audio pump: %s", static_cast<int>(c), e.what());
    }
  }
}

void RTPStreamManager::stopPumps() {
  pumpsRunning_ = false;
  wakePumps();
  for (std::future<int>& pump : pumps_) {
    // What escaped a pump ended its thread: say so at least once.
    try {
      pump.get();
    } catch (const std::exception& e) {
      syslog(LOG_ERR, "[E] RTPStreamManager: a pump ended on: %s", e.what());
    }
  }
  pumps_.clear();
}

void RTPStreamManager::restart(const VideoStreamSettings& video) {
  stopPumps();
  settings_.video = video;
  for (size_t c = 0; c < sinks_.size(); ++c) {
    const ChannelVideoSettings& channel = video.channels[c];
    if (descriptions_ != nullptr)
      descriptions_->setVideoParams(c, static_cast<uint32_t>(channel.profileCode),
                                    static_cast<uint32_t>(channel.pictureSizeCode),
                                    static_cast<uint32_t>(channel.frameRateCode));
    reopenVideoSubscriber(c, channel.pictureSizeCode);
  }
  start();
}

void RTPStreamManager::reopenVideoSubscriber(size_t channel, int32_t pictureSizeCode) {
  if (videoSubscribers_[channel] == nullptr) return;
  RemoveVideoSubscriber(videoSubscribers_[channel]);
  // The second value is the paired audio rate, as at bring-up.
  const int32_t params[2] = {pictureSizeCode, kSubscribedAudioRate};
  videoSubscribers_[channel] =
      AddVideoSubscriber(subscriberName(pictureSizeCode).c_str(), params, kMediaBrokerLive);
  // The key frame of the old stream is no start for the new one. The loop
  // thread may be reading it for a PLAY meanwhile.
  SharedLoopLock lock(loop_);
  keyFrames_[channel].reset(DateTimeHelper::GetMiliseconds());
}

// The broker calls and ChannelWatch fields of one kind of stream: the one
// pump body runs on either.
template <typename Subscriber>
struct PumpTraits {
  int (*hasEvent)(Subscriber*);
  int (*release)(Subscriber*);
  int (*resume)(Subscriber*);
  int (*suspend)(Subscriber*);
  const char* name;  // of the "No ... stream!" reports
  uint32_t ChannelWatch::*lastResume;
  uint32_t ChannelWatch::*lastFrame;
  uint32_t ChannelWatch::*timeouts;
  uint32_t ChannelWatch::*timeoutScale;
};

namespace {
constexpr PumpTraits<TVideoSubscriber> kVideoPump = {
    HasVideoEvent, ReleaseVideoEvent, ResumeVideo, SuspendVideo, "video",
    &ChannelWatch::lastVideoResume, &ChannelWatch::lastVideoFrame, &ChannelWatch::videoTimeouts,
    &ChannelWatch::videoTimeoutScale};
constexpr PumpTraits<TAudioInSubscriber> kAudioPump = {
    HasAudioInEvent, ReleaseAudioInEvent, ResumeAudioIn, SuspendAudioIn, "audio",
    &ChannelWatch::lastAudioResume, &ChannelWatch::lastAudioFrame, &ChannelWatch::audioTimeouts,
    &ChannelWatch::audioTimeoutScale};
}  // namespace

int RTPStreamManager::videoPump(TVideoSubscriber* subscriber, int channel) {
  return pump(kVideoPump, subscriber, channel);
}

int RTPStreamManager::audioPump(TAudioInSubscriber* subscriber, int channel) {
  return pump(kAudioPump, subscriber, channel);
}

template <typename Subscriber>
int RTPStreamManager::pump(const PumpTraits<Subscriber>& stream, Subscriber* subscriber, int channel) {
  ChannelWatch& watch = watch_[static_cast<size_t>(channel)];
  uint32_t& lastResume = watch.*stream.lastResume;
  uint32_t& lastFrame = watch.*stream.lastFrame;
  uint32_t& timeouts = watch.*stream.timeouts;
  uint32_t& timeoutScale = watch.*stream.timeoutScale;
  stream.resume(subscriber);
  // Silence is counted from the start of the pump, not from the clock's origin.
  lastResume = lastFrame = DateTimeHelper::GetMiliseconds();
  // Since when the pump has waited for a batch: the last one, or the end of a rest.
  uint32_t waitingSince = lastResume;
  const size_t c = static_cast<size_t>(channel);
  while (pumpsRunning_) {
    // Waits a bounded time inside the broker when nothing is there (also for
    // a null subscriber), so an idle pump sleeps instead of spinning.
    if (stream.hasEvent(subscriber) != 0) {
      lastResume = lastFrame = waitingSince = DateTimeHelper::GetMiliseconds();
      timeouts = 0;
      timeoutScale = 1;
      uint32_t restMs = 0;
      {
        SharedLoopLock lock(loop_);
        try {
          restMs = deliver(subscriber, c, waitingSince);
        } catch (const std::exception& e) {
          // A failed unit (no memory for a grown key frame, a lock that could
          // not be taken) costs that unit, not the channel: its viewers go on
          // at the next one. The key-frame cache is left empty or as it was.
          static LogSite failed;
          logRemote(failed, LOG_ERR, "[E] [chn %i] %s unit dropped: %s", channel, stream.name, e.what());
        }
        // After every pop attempt, also a failed or an empty one.
        stream.release(subscriber);
      }
      if (restMs != 0) {
        // Nobody plays the channel: rather than popping every batch, stop the
        // delivery until a viewer comes or it is time to look at the stream
        // again. Resumed, the subscription starts at the next batch published.
        stream.suspend(subscriber);
        awaitViewer(c, restMs);
        if (!pumpsRunning_) break;
        stream.resume(subscriber);
        lastResume = waitingSince = DateTimeHelper::GetMiliseconds();
      }
    } else {
      checkTimeout(lastFrame, timeouts, timeoutScale, stream.name, channel);
      if (DateTimeHelper::GetDuration(lastResume) > kPumpResumeAfterMs) {
        stream.resume(subscriber);
        lastResume = DateTimeHelper::GetMiliseconds();
      }
      // Silent for a while, not just between two frames: rest until the next
      // report or resume is due. A watched channel rests only once its stream
      // counts as lost, and briefly, so that a stream that comes back soon
      // reaches its viewers (at the slowest frame rate frames are 500 ms apart).
      const bool watched = viewers_[c] != 0;
      if (DateTimeHelper::GetDuration(waitingSince) >= (watched ? kPumpNoDataReportMs : kPumpSilentRestMs)) {
        const uint32_t reportIn = untilDue(lastFrame, kPumpNoDataReportMs * timeoutScale);
        const uint32_t resumeIn = untilDue(lastResume, kPumpResumeAfterMs);
        uint32_t restMs = std::min(reportIn, resumeIn);
        if (std::max(reportIn, resumeIn) - restMs <= kPumpDueTogetherMs) restMs = std::max(reportIn, resumeIn);
        if (watched) {
          awaitStop(std::min(restMs, kPumpWatchedSilentRestMs));
        } else if (awaitViewer(c, restMs)) {
          // A viewer came while the pump rested: what the broker took in
          // meanwhile is older than the viewer, so start at the next batch.
          stream.suspend(subscriber);
          stream.resume(subscriber);
          lastResume = DateTimeHelper::GetMiliseconds();
        }
      }
    }
  }
  stream.suspend(subscriber);
  return 0;
}

void RTPStreamManager::awaitStop(uint32_t ms) {
  std::unique_lock<std::mutex> lock(restMutex_);
  restWake_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return !pumpsRunning_; });
}

bool RTPStreamManager::awaitViewer(size_t channel, uint32_t ms) {
  std::unique_lock<std::mutex> lock(restMutex_);
  restWake_.wait_for(lock, std::chrono::milliseconds(ms),
                     [this, channel] { return !pumpsRunning_ || viewers_[channel] != 0; });
  return pumpsRunning_ && viewers_[channel] != 0;
}

void RTPStreamManager::wakePumps() {
  // Through the mutex: a pump between its check and its wait still sees the change.
  { std::lock_guard<std::mutex> lock(restMutex_); }
  restWake_.notify_all();
}

uint32_t RTPStreamManager::deliver(TVideoSubscriber* subscriber, size_t channel, uint32_t nowMs) {
  const TVideoFrameBatch* batch = nullptr;
  const TVideoFrameUnit* units = nullptr;
  uint8_t* data = nullptr;
  const bool popped = PopVideoFrames(subscriber->handle, &batch, &units, &data) != 0;
  const bool parameterSetsKnown =
      descriptions_ == nullptr || (descriptions_->hasSps(channel) && descriptions_->hasPps(channel));
  const bool unwatched = viewers_[channel] == 0 && parameterSetsKnown;
  if (descriptions_ != nullptr && popped) {
    // From every batch taken, watched or not: the description follows the stream.
    const uint8_t* unit = data;
    for (uint32_t i = 0; i < batch->count; ++i) {
      if (units[i].type == kNalTypeSps) descriptions_->storeSps(channel, unit, units[i].size);
      if (units[i].type == kNalTypePps) descriptions_->storePps(channel, unit, units[i].size);
      unit += units[i].size;
    }
  }
  if (!unwatched && popped && batch->count > 0) {
    RTPMediaSink& sink = *sinks_[channel];
    // The packets read the popped bytes in place: a unit cut short (something
    // thrown between its NAL units) leaves none behind for after the release.
    struct EndOfUnit {
      RTPMediaSink& sink;
      ~EndOfUnit() { sink.dropVideoUnit(); }
    } endOfUnit{sink};
    const uint8_t* unit = data;
    for (uint32_t i = 0; i < batch->count; ++i) {
      const uint32_t size = units[i].size;
      sink.pushVideo(unit, size, units[i].timestampUs, i + 1 == batch->count);
      unit += size;
    }
  }
  // Behind the viewers: a key frame the cache has no memory for costs them nothing.
  KeyFrameCache& keyFrame = keyFrames_[channel];
  if (instantStart_ && popped) keyFrame.noteBatch(units, batch->count, data, batch->skipped == 0, nowMs);
  if (unwatched) return instantStart_ ? keyFrame.rest(nowMs) : kPumpUnwatchedCheckMs;
  return 0;
}

uint32_t RTPStreamManager::deliver(TAudioInSubscriber* subscriber, size_t channel, uint32_t) {
  const TAudioInFrame* frame = nullptr;
  uint8_t* samples = nullptr;
  const bool popped = PopAudioInFrame(subscriber->handle, &frame, &samples) != 0;
  if (viewers_[channel] == 0) return kPumpUnwatchedCheckMs;
  if (popped && converters_[channel] != nullptr) {
    const uint8_t* converted = nullptr;
    const unsigned int size = converters_[channel]->convert(samples, kAudioInFrameBytes, &converted);
    pushAudio(channel, converted, size, frame->timestampUs);
  }
  return 0;
}

void RTPStreamManager::pushAudio(size_t channel, const uint8_t* samples, unsigned int size,
                                 unsigned long long timestampUs) {
  // A 20 ms frame above about 37 kHz in L16 outgrows one packet: split it into
  // equal packets, each stamped with the time of its first sample.
  const unsigned int total = size / kBytesPerSample;
  const unsigned int packets = (size + maxAudioPushBytes_ - 1) / maxAudioPushBytes_;
  if (packets <= 1) {
    sinks_[channel]->pushAudio(samples, size, timestampUs);
    return;
  }
  const unsigned int perPacket = (total + packets - 1) / packets;
  for (unsigned int done = 0; done < total; done += perPacket) {
    const unsigned int count = total - done < perPacket ? total - done : perPacket;
    const unsigned long long offsetUs = (done * kMicrosPerSecond + audioSampleRate_ / 2) / audioSampleRate_;
    sinks_[channel]->pushAudio(samples + done * kBytesPerSample, count * kBytesPerSample, timestampUs + offsetUs);
  }
}

MediaSession* RTPStreamManager::addSession(std::unique_ptr<MediaSession> transport, size_t channel) {
  if (channel >= sinks_.size()) return nullptr;
  RTPMediaSink& sink = *sinks_[channel];
  const bool fresh = transport != nullptr && !sink.hasSession(transport.get());
  MediaSession* added = sink.addSession(std::move(transport));
  if (fresh) {
    ++viewers_[channel];
    wakePumps();
  }
  return added;
}

void RTPStreamManager::startWithKeyFrame(MediaSession* media) {
  if (!instantStart_ || media == nullptr) return;
  for (size_t c = 0; c < sinks_.size(); ++c) {
    if (!sinks_[c]->hasSession(media)) continue;
    // The pumps cannot deliver while the loop thread holds the loop's lock:
    // the key frame stays as it is while it goes out.
    if (!keyFrames_[c].current(DateTimeHelper::GetMiliseconds())) return;
    timeval now{};
    gettimeofday(&now, nullptr);
    replay_.send(keyFrames_[c], *media, now);
    return;
  }
}

void RTPStreamManager::stopSession(MediaSession* media) {
  static LogSite stopping(4);
  logRemote(stopping, LOG_INFO, "[I] stopping by session!");
  for (size_t c = 0; c < sinks_.size(); ++c) {
    if (!sinks_[c]->hasSession(media)) continue;
    sinks_[c]->removeSession(media);
    --viewers_[c];
  }
}

bool RTPStreamManager::hasSession(MediaSession* media) const {
  for (const auto& sink : sinks_)
    if (sink->hasSession(media)) return true;
  return false;
}
