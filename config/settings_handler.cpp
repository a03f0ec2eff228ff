/*
 * Receives the two settings topics from the MQTT connection and applies each document to its
 * section of the shared settings record. OnMessage picks the model and section by topic and hands
 * them to apply. apply parses the payload into a fresh model and compares it with a model read
 * from the section. Only when they differ does it write the section and call the matching
 * callback, all under the record mutex.
 */
#include "config/settings_handler.h"

#include <memory>

#include "common/string_util.h"
#include "config/audio_rtsp_settings_model.h"
#include "config/mqtt_connection.h"
#include "config/mqtt_topics.h"
#include "config/settings_storage.h"
#include "config/video_settings_model.h"

SettingsHandler::SettingsHandler(MqttConnection& connection, SettingsStorage& storage,
                                 VideoChangedCallback onVideoChanged, AudioChangedCallback onAudioChanged,
                                 std::mutex& recordMutex)
    : connection_(connection),
      storage_(storage),
      onVideoChanged_(onVideoChanged),
      onAudioChanged_(onAudioChanged),
      recordMutex_(recordMutex) {
  // The topic table's own pointers are inserted, because subscriptions are de-duplicated by
  // address.
  topics_.insert(kTopicSettingsVideoGet);
  topics_.insert(kTopicSettingsAudioRtspGet);
  connection_.Register(this);
}

SettingsHandler::~SettingsHandler() { connection_.Unregister(this); }

template <typename Model, typename Changed>
bool SettingsHandler::apply(const char* payload, uint8_t* section, Changed changed) {
  // A document that is not set in a key keeps the model default there, not
  // the stored value: the settings service always publishes whole documents.
  auto received = std::make_unique<Model>();
  // Parsing happens before the lock is taken, so a document that does not parse never holds the
  // record mutex.
  if (!received->FromJsonString(payload, -1)) return false;
  std::lock_guard<std::mutex> lock(recordMutex_);
  Model stored(section);
  if (stored.Equals(received.get())) return true;
  if (!received->CloneTo(section)) return false;
  changed(section);
  return true;
}

bool SettingsHandler::OnMessage(const char* topic, const char* payload, int) {
  if (payload == nullptr) return false;
  if (StringEquals(topic, kTopicSettingsVideoGet)) {
    return apply<VideoSettingsModel>(payload, storage_.videoSection(), [this](const uint8_t* section) {
      if (onVideoChanged_ != nullptr) onVideoChanged_(section);
    });
  }
  if (StringEquals(topic, kTopicSettingsAudioRtspGet)) {
    return apply<AudioRtspSettingsModel>(payload, storage_.audioRtspSection(), [this](const uint8_t*) {
      if (onAudioChanged_ != nullptr) onAudioChanged_();
    });
  }
  return false;
}
