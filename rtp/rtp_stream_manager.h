// Stream manager: the channels, their media sinks and the pump threads that
// feed them from the media broker. The RTSP server derives from it.
#pragma once

class RTPStreamManager {
 public:
  RTPStreamManager() = default;
  virtual ~RTPStreamManager() = default;
  RTPStreamManager(const RTPStreamManager&) = delete;
  RTPStreamManager& operator=(const RTPStreamManager&) = delete;
};
