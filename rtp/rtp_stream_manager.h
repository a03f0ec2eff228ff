// Stream manager: the channels, their media sinks, their subscriptions at the
// media broker and the two pump threads per channel (video, audio) that push
// every unit the broker delivers into the channel's sink. It also creates and
// removes the per-client transports on behalf of the RTSP sessions and
// restarts the pumps when the video settings change. The RTSP server derives
// from it and builds the transports (they live with the RTSP sessions).
//
// Threads: construction, restart and destruction on the thread that owns the
// server (restart: the MQTT thread; all three under the service's serverMutex); add/stop/has on the
// event-loop thread (control plane); videoPump / audioPump on their own
// threads, each holding the event loop's lock shared for one delivered batch.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "rtp/audio_rate_converter.h"
#include "rtp/channel_descriptions.h"
#include "rtp/key_frame_cache.h"
#include "rtp/key_frame_replay.h"
#include "rtp/rtp_media_sink.h"
#include "rtp/stream_settings.h"
#include "core/event_loop.h"

class MediaSession;
struct TVideoSubscriber;
struct TAudioInSubscriber;
template <typename Subscriber>
struct PumpTraits;

// Liveness of one channel's two streams; times are DateTimeHelper milliseconds.
// The video pump writes only the video fields, the audio pump only the audio ones.
struct ChannelWatch {
  uint32_t lastAudioResume = 0;  // last audio event or re-issued resume
  uint32_t lastVideoResume = 0;
  uint32_t lastAudioFrame = 0;  // last audio event or timeout report
  uint32_t audioTimeouts = 0;   // reports at the current scale
  uint32_t audioTimeoutScale = 1;
  uint32_t lastVideoFrame = 0;
  uint32_t videoTimeouts = 0;
  uint32_t videoTimeoutScale = 1;
};

class RTPStreamManager {
 public:
  // Brings up the channels from `settings`, subscribes them at the broker and
  // starts the pumps. `loop` is the loop whose lock the pumps take shared;
  // `descriptions` receives each channel's SDP values (not owned; may be null).
  RTPStreamManager(const StreamSettings& settings, EventLoop& loop, ChannelDescriptions* descriptions = nullptr);
  virtual ~RTPStreamManager();
  RTPStreamManager(const RTPStreamManager&) = delete;
  RTPStreamManager& operator=(const RTPStreamManager&) = delete;

  // Registers a client's transport in the sink of `channel`, which owns it
  // (the pointer stays valid until stopSession); null for an unknown channel
  // or no transport.
  MediaSession* addSession(std::unique_ptr<MediaSession> transport, size_t channel);
  // Sends the channel's last key frame to `media`, a transport whose stream
  // has just started (its PLAY answered), when the key frame is current: the
  // client shows a picture at once and joins the live stream at its next SPS.
  // Nothing for an unknown transport, or with instant start off.
  void startWithKeyFrame(MediaSession* media);
  // Removes (and destroys) the transport from every sink. Null is allowed.
  void stopSession(MediaSession* media);
  bool hasSession(MediaSession* media) const;
  // New video settings: the pumps stop, the channels are re-subscribed in
  // place and the pumps start again; sinks, packetizers and sessions stay.
  void restart(const VideoStreamSettings& video);

  // Channels brought up: 3, or 0 with invalid audio settings.
  size_t channelCount() const { return sinks_.size(); }
  // "RTSP_SERVER" followed by the decimal code.
  static std::string subscriberName(int code);

 protected:
  // Stops and joins every pump (idempotent). The server calls it before it
  // tears its sessions down, so no pump delivers meanwhile.
  void stopPumps();

  int videoPump(TVideoSubscriber* subscriber, int channel);
  int audioPump(TAudioInSubscriber* subscriber, int channel);

 private:
  void start();
  void reopenVideoSubscriber(size_t channel, int32_t pictureSizeCode);
  // The one body of videoPump and audioPump.
  template <typename Subscriber>
  int pump(const PumpTraits<Subscriber>& stream, Subscriber* subscriber, int channel);
  // Pops the waiting event, which the pump saw at `nowMs` (DateTimeHelper),
  // and pushes what it holds into the channel's sink; the pump releases the
  // event afterwards. Returns how long the pump may
  // rest before it takes the next batch: 0 while the channel has a viewer
  // (and, for video, until its parameter sets are stored, and around the next
  // key frame).
  uint32_t deliver(TVideoSubscriber* subscriber, size_t channel, uint32_t nowMs);
  uint32_t deliver(TAudioInSubscriber* subscriber, size_t channel, uint32_t nowMs);
  // Waits up to `ms` for a viewer of `channel`; true when one is there and the
  // pumps still run. Returns early when the pumps stop.
  bool awaitViewer(size_t channel, uint32_t ms);
  // Waits up to `ms`; returns early when the pumps stop.
  void awaitStop(uint32_t ms);
  // Wakes the pumps that wait in awaitViewer or awaitStop.
  void wakePumps();
  // Pushes converted audio in packets that fit the audio scratch buffer.
  void pushAudio(size_t channel, const uint8_t* samples, unsigned int size, unsigned long long timestampUs);

  // The channel vectors are filled by the constructor and keep their size;
  // a pump reads only its own channel's entries.
  std::vector<std::unique_ptr<RTPMediaSink>> sinks_;
  std::vector<TVideoSubscriber*> videoSubscribers_;    // replaced only while no pump runs
  std::vector<TAudioInSubscriber*> audioSubscribers_;  // written only at construction
  std::vector<std::future<int>> pumps_;                // owner's thread only
  std::vector<ChannelWatch> watch_;                    // see ChannelWatch
  // Each channel's last key frame: see KeyFrameCache for its threads.
  std::vector<KeyFrameCache> keyFrames_;
  KeyFrameReplay replay_;  // loop thread only
  const bool instantStart_;
  std::atomic<bool> pumpsRunning_{true};
  // Sessions registered in each channel's sink: changed on the control plane,
  // read by the pumps (a channel nobody plays is not delivered).
  std::array<std::atomic<uint32_t>, kVideoChannelCount> viewers_{};
  std::mutex restMutex_;  // with restWake_: see awaitViewer and awaitStop
  std::condition_variable restWake_;
  // Set by the constructor before the pumps start; read-only afterwards.
  uint32_t audioSampleRate_ = 8000;
  // Input bytes of one audio push whose payload still fits one packet (set with audioSampleRate_).
  unsigned int maxAudioPushBytes_ = 0;
  std::vector<std::unique_ptr<AudioRateConverter>> converters_;  // one per channel, its audio pump only
  StreamSettings settings_;                                       // owner's thread only
  EventLoop& loop_;
  ChannelDescriptions* descriptions_;
};
