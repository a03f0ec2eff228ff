#include "service/record_stream_settings.h"

#include "config/audio_rtsp_settings_model.h"
#include "config/settings_record.h"
#include "config/video_settings_model.h"

static_assert(kVideoChannelCount == VideoChannelsList::kChannelCount, "one stream per video channel slot");

VideoStreamSettings videoStreamSettings(const uint8_t* videoSection) {
  const VideoSettingsModel model(videoSection);
  VideoStreamSettings video;
  for (int i = 0; i < kVideoChannelCount; ++i) {
    const VideoChannel* channel = model.channels().channel(i);
    video.channels[static_cast<size_t>(i)] = {channel->size(), channel->fps(), channel->profile()};
  }
  return video;
}

StreamSettings streamSettings(const uint8_t* record) {
  StreamSettings settings;
  settings.video = videoStreamSettings(record + kVideoSectionOffset);
  const AudioRtspSettingsModel audio(record + kAudioRtspSectionOffset);
  settings.audio.codec = audio.codec();
  settings.audio.sampleRate = audio.sampleRate();
  return settings;
}
