// Real clients play the camera: the server runs in this process on a broker
// instance of its own, the camera feed publishes the sample clip into it.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "common/base64.h"
#include "tests/streaming/client_tools.h"
#include "tests/streaming/feed_process.h"
#include "tests/streaming/live_server.h"

namespace {

struct Played {
  int frames = 0;
  DecodedAudio audio;
};

// ffmpeg reads `url` for 5 s of stream time and decodes video and audio.
Played playWithFfmpeg(const std::string& url, const std::string& transport, const std::string& tag) {
  const std::string dir = testing::TempDir();
  const std::string video = dir + "video_" + tag + ".crc";
  const std::string audio = dir + "audio_" + tag + ".wav";
  const std::string command = "ffmpeg -nostdin -hide_banner -loglevel error -y -rtsp_transport " + transport +
                              " -i '" + url + "' -map 0:v -t 5 -f framecrc " + video +
                              " -map 0:a -t 5 -ac 1 -c:a pcm_s16le -f wav " + audio;
  EXPECT_EQ(runCommand(command), 0) << command;
  Played played;
  played.frames = countFrames(readFile(video));
  played.audio = readWav(audio);
  return played;
}

void expectFiveSeconds(const Played& played, uint32_t rate) {
  // 25 fps for 5 s: 125 frames; a few may fall at the cut.
  EXPECT_GE(played.frames, 118);
  EXPECT_LE(played.frames, 127);
  EXPECT_EQ(played.audio.sampleRate, rate);
  EXPECT_NEAR(played.audio.seconds(), 5.0, 0.15);
  EXPECT_NEAR(played.audio.toneHz(), 1000.0, 10.0);
}

TEST(Clients, FfmpegPlaysEveryChannelOverTcpAndUdp) {
  LiveServer live;  // default record: PCMA/8000
  FeedProcess feed(live.instance());
  std::vector<std::thread> clients;
  Played played[3][2];
  const char* transports[] = {"tcp", "udp"};
  for (int channel = 1; channel <= 3; ++channel)
    for (int t = 0; t < 2; ++t)
      clients.emplace_back([&, channel, t] {
        played[channel - 1][t] = playWithFfmpeg(live.url(channel), transports[t],
                                                std::to_string(channel) + transports[t]);
      });
  for (std::thread& client : clients) client.join();
  for (int channel = 0; channel < 3; ++channel)
    for (int t = 0; t < 2; ++t) {
      SCOPED_TRACE("channel " + std::to_string(channel + 1) + " " + transports[t]);
      expectFiveSeconds(played[channel][t], 8000);
    }
}

}  // namespace
