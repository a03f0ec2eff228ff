// Stream manager: the channels, their media sinks and the pump threads that
// feed them from the media broker. The RTSP server derives from it.
//
// Until the channels are wired in, no transport can be created: the add*
// operations return null and the sessions cope with that.
// Thread: the event-loop thread (control plane).
#pragma once

#include "rtp/stream_settings.h"

class MediaSession;
class RTSPSession;

class RTPStreamManager {
 public:
  explicit RTPStreamManager(const StreamSettings& settings = StreamSettings{}) : settings_(settings) {}
  virtual ~RTPStreamManager() = default;
  RTPStreamManager(const RTPStreamManager&) = delete;
  RTPStreamManager& operator=(const RTPStreamManager&) = delete;

  // Create a transport for `session` in its channel's sink; null when none could be made.
  MediaSession* addUdpSession(RTSPSession* session);
  MediaSession* addInterleavedSession(RTSPSession* session);
  // Removes (and destroys) the transport from every sink. Null is allowed.
  void stopSession(MediaSession* media);
  bool hasSession(MediaSession* media) const;
  // New video settings: the channels are re-subscribed in place; sessions stay.
  void restart(const VideoStreamSettings& video) { settings_.video = video; }

 protected:
  StreamSettings settings_;
};
