// Talk-back with a real client: GStreamer's RTSP client talks a tone into the
// door over its ONVIF backchannel (the project's talk script), the service
// plays it into the broker's audio-out stream and the simulated loudspeaker
// (the speaker tool) writes it into a WAV file, while viewers of every
// channel play on.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "rtp/broker_speaker.h"
#include "tests/streaming/feed_process.h"
#include "tests/streaming/live_server.h"
#include "tests/support/child_process.h"
#include "tests/support/client_tools.h"
#include "tests/support/tone.h"

using namespace std::chrono_literals;

namespace {

// The samples of a 16 kHz mono s16le WAV file written by the speaker tool.
std::vector<int16_t> wavSamples(const std::string& path) {
  const std::string bytes = readFile(path);
  std::vector<int16_t> samples;
  constexpr size_t kHeader = 44;
  for (size_t at = kHeader; at + 1 < bytes.size(); at += 2)
    samples.push_back(static_cast<int16_t>(readLe16(reinterpret_cast<const uint8_t*>(bytes.data()) + at)));
  return samples;
}

// 100 ms windows (of 16 kHz samples) that hold a tone of `hz`: at least half
// their power at that frequency (Goertzel), and audible.
int toneWindows(const std::vector<int16_t>& samples, double hz) {
  constexpr size_t kWindow = 1600;
  int windows = 0;
  for (size_t start = 0; start + kWindow <= samples.size(); start += kWindow) {
    double energy = 0;
    for (size_t i = start; i < start + kWindow; ++i) energy += double(samples[i]) * samples[i];
    if (std::sqrt(energy / kWindow) > 1000 && toneShare(samples.data() + start, kWindow, hz) > 0.5) ++windows;
  }
  return windows;
}

}  // namespace

// A 5 s tone of 440 Hz, over UDP, inside the RTSP connection, inside TLS (as
// SRTP, and unencrypted as GStreamer sends it by itself) and as SRTP over UDP: the loudspeaker plays it at its pitch for at least 90 % of
// the time, and three viewers (one per channel) get their 100 frames and
// audio packets meanwhile.
TEST(Talk, GstreamerIsHeardOverEveryTransportWhileTheChannelsPlay) {
  BrokerSpeaker speaker;
  LiveServer live(StreamSettings{}, ConnectionLimits{}, nullptr, true, &speaker);
  FeedProcess feed(live.instance());
  struct Row {
    const char* name;
    bool secure;
    const char* options;
  };
  const Row rows[] = {
      {"udp", false, "--udp"},
      {"tcp", false, ""},
      {"rtsps, inside TLS", true, ""},
      {"rtsps, SRTP over UDP", true, "--udp"},
      {"rtsps, inside TLS unencrypted, as GStreamer sends it", true, "--as-gstreamer-sends-it"},
  };
  int row = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string wav = testing::TempDir() + "talk_" + std::to_string(getpid()) + "_" + std::to_string(row++) + ".wav";
    ChildProcess tool({SPEAKER, "--wav", wav, "--instance", live.instance()});
    ASSERT_TRUE(tool.waitForLine("playing the loudspeaker stream", 10s)) << tool.log();

    int viewers[3] = {-1, -1, -1};
    std::vector<std::thread> threads;
    for (int channel = 1; channel <= 3; ++channel)
      threads.emplace_back([&, channel] {
        const std::string url = r.secure ? "rtsps://127.0.0.1:" + std::to_string(live.securePort())
                                         : "rtsp://127.0.0.1:" + std::to_string(live.port());
        viewers[channel - 1] = runCommand(std::string(GST_PLAYER) + " " + url + "/channel" + std::to_string(channel) +
                                              " 100 tcp 2>/dev/null",
                                          70);
      });
    const std::string url = r.secure ? live.secureUrl(1) : live.url(1);
    const int talked =
        runCommand(std::string(TALK) + " " + url + " tone:440 --seconds 5 " + r.options + " >/dev/null", 60);
    for (std::thread& thread : threads) thread.join();
    tool.signal(SIGTERM);
    EXPECT_EQ(tool.waitExit(10s), 0);

    EXPECT_EQ(talked, 0);
    for (int channel = 0; channel < 3; ++channel) EXPECT_EQ(viewers[channel], 0) << "channel " << channel + 1;
    const std::vector<int16_t> samples = wavSamples(wav);
    EXPECT_GE(toneWindows(samples, 440), 45) << samples.size() / 16000.0 << " s played";
    EXPECT_LT(toneWindows(samples, 1000), 3);
    std::remove(wav.c_str());
  }
}
