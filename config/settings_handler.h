// Live settings: the video and RTSP audio settings documents that the
// device's settings service publishes. A document that differs from the
// settings record (after the models' normalisation) is written into the
// record's section and reported through one of two callbacks; an equal one
// changes nothing. The handler never writes the settings file and never asks
// for settings.
//
// The record is shared with the entry thread, which reads it under the
// service's server mutex when it builds a server: the handler compares, writes
// and calls the callback under that same mutex (`recordMutex`), so a server is
// never built from a half-written section and a change is never reported to a
// server that was built from the previous values after the write.
//
// Threads: construction and destruction on the main thread; OnMessage on the
// MQTT client's network thread.
#pragma once

#include <cstdint>
#include <mutex>

#include "config/targeted_notification.h"

class MqttConnection;
class SettingsStorage;

class SettingsHandler : public TargetedNotification {
 public:
  // Both run on the MQTT thread with `recordMutex` held (they must not take
  // it). The video callback gets the record's video section.
  using VideoChangedCallback = void (*)(const uint8_t* videoSection);
  using AudioChangedCallback = void (*)();

  // Registers with `connection` for "settings/video/get" and
  // "settings/audiortsp/get". Nothing is owned.
  SettingsHandler(MqttConnection& connection, SettingsStorage& storage, VideoChangedCallback onVideoChanged,
                  AudioChangedCallback onAudioChanged, std::mutex& recordMutex);
  ~SettingsHandler() override;  // unregisters

  // True when the document was taken (also when nothing changed); false for
  // another topic, a document that does not parse (nothing changes) or a
  // section that could not be written ("[E] VideoSettingsModel::CloneTo"; no
  // callback).
  bool OnMessage(const char* topic, const char* payload, int length) override;

 private:
  template <typename Model, typename Changed>
  bool apply(const char* payload, uint8_t* section, Changed changed);

  MqttConnection& connection_;
  SettingsStorage& storage_;  // record guarded by recordMutex_
  const VideoChangedCallback onVideoChanged_;
  const AudioChangedCallback onAudioChanged_;
  std::mutex& recordMutex_;
};
