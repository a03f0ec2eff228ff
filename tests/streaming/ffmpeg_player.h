// FFmpeg as a player of the camera: 5 s of stream time decoded, video and audio.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "tests/support/client_tools.h"

struct Played {
  int frames = 0;
  int startGap = 0;  // frame slots between the cached key frame and the live stream (startGapFrames)
  DecodedAudio audio;
};

// ffmpeg reads `url` for 5 s of stream time and decodes video and audio.
inline Played playWithFfmpeg(const std::string& url, const std::string& transport, const std::string& tag,
                             const std::string& options = "") {
  const std::string dir = testing::TempDir();
  const std::string video = dir + "video_" + tag + ".crc";
  const std::string audio = dir + "audio_" + tag + ".wav";
  const std::string command = "ffmpeg -nostdin -hide_banner -loglevel error -y -rtsp_transport " + transport +
                              " " + options + " -i '" + url + "' -map 0:v -t 5 -f framecrc " + video +
                              " -map 0:a -t 5 -ac 1 -c:a pcm_s16le -f wav " + audio;
  EXPECT_EQ(runCommand(command), 0) << command;
  Played played;
  const std::string framecrc = readFile(video);
  played.frames = countFrames(framecrc);
  played.startGap = startGapFrames(framecrc);
  played.audio = readWav(audio);
  return played;
}

inline void expectFiveSeconds(const Played& played, uint32_t rate) {
  // 25 fps for 5 s: 125 frame slots, the gap behind the cached key frame (less
  // than one key-frame interval) included; a few may fall at the cut.
  EXPECT_GE(played.frames + played.startGap, 118);
  EXPECT_LE(played.frames + played.startGap, 127);
  EXPECT_LT(played.startGap, 25);
  EXPECT_EQ(played.audio.sampleRate, rate);
  EXPECT_NEAR(played.audio.seconds(), 5.0, 0.15);
  EXPECT_NEAR(played.audio.toneHz(), 1000.0, 10.0);
}
