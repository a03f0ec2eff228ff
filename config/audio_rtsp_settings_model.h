// RTSP audio settings as a JSON model ({"codec": 1, "sampleRate": 8000}) and
// as the 8-byte section of the settings record:
//
//   0        4         8
//   +--------+---------+
//   | codec  | rate Hz |   both signed 32-bit little-endian
//   +--------+---------+
//
// The model does not validate either value (the stream manager does). Codec
// 0 = 16-bit linear PCM, 1 = G.711 A-law, 2 = G.711 mu-law. Used on the MQTT
// thread and the entry thread, one thread per object.
#pragma once

#include <cstdint>

#include "platform/json_model.h"

class AudioRtspSettingsModel : public JsonObject {
 public:
  // Model defaults: codec 0, sample rate 8000.
  AudioRtspSettingsModel();
  // From a record section; null gives the model defaults.
  explicit AudioRtspSettingsModel(const uint8_t* section);

  // Writes both values into a record section; false only for null.
  bool CloneTo(uint8_t* section) const;

  int32_t codec() const { return codec_->GetInt(); }
  int32_t sampleRate() const { return sampleRate_->GetInt(); }

 private:
  JsonField* codec_;
  JsonField* sampleRate_;
};
