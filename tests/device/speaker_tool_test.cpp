// The simulated loudspeaker (tools/speaker) as its own process: a tone played
// through BrokerSpeaker ends up in its WAV file, sample for sample.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "device/media_broker_producer.h"
#include "platform/media_broker.h"
#include "rtp/broker_speaker.h"
#include "tests/support/child_process.h"

namespace {

using namespace std::chrono_literals;

std::vector<uint8_t> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class SpeakerToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    instance_ = "Tool" + std::to_string(getpid()) + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    setMediaBrokerInstance(instance_.c_str());
    dir_ = testing::TempDir() + instance_;
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    MediaBrokerProducer::remove(StreamKind::AudioOut, 0);
    std::filesystem::remove_all(dir_);
  }
  std::string instance_, dir_;
};

TEST_F(SpeakerToolTest, WritesWhatPlaysIntoAValidWavFile) {
  const std::string wav = dir_ + "/speaker.wav";
  // Started before anything publishes, as the simulated device starts before the service.
  ChildProcess tool({SPEAKER, "--wav", wav, "--level", "--instance", instance_});
  ASSERT_TRUE(tool.waitForLine("playing the loudspeaker stream", 10s)) << tool.log();

  // 0.8 s of 440 Hz at half of full scale, 40 frames: fewer than the broker
  // holds, so the tool cannot lose any however late it reads.
  constexpr unsigned kFrames = 40;
  std::vector<int16_t> tone(kFrames * kSpeakerFrameSamples);
  for (size_t n = 0; n < tone.size(); ++n)
    tone[n] = static_cast<int16_t>(std::lround(16384 * std::sin(2 * M_PI * 440 * static_cast<double>(n) / 16000)));
  {
    BrokerSpeaker speaker;
    for (unsigned f = 0; f < kFrames; ++f) speaker.playFrame(tone.data() + f * kSpeakerFrameSamples);
    EXPECT_EQ(speaker.failures(), 0u);
  }

  // The header follows the file while the tool runs.
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    const std::vector<uint8_t> bytes = readFile(wav);
    if (bytes.size() >= 44 && bytes[40] == 0x00 && bytes[41] == 0x64) break;  // data size 25600
    ASSERT_LT(std::chrono::steady_clock::now() - start, 10s) << "the header never counted the tone";
    std::this_thread::sleep_for(50ms);
  }
  // RMS of a sine at half scale: 0.5 / sqrt(2) of full scale, -9.03 dBFS.
  ASSERT_TRUE(tool.waitForLine("dBFS", 10s)) << tool.log();
  std::istringstream lines(tool.log());
  for (std::string line; std::getline(lines, line);) {
    const size_t at = line.find(" dBFS");
    if (at == std::string::npos) continue;
    const double level = std::strtod(line.c_str() + line.rfind(' ', at - 1), nullptr);
    EXPECT_NEAR(level, -9.03, 0.2) << line;
  }

  tool.signal(SIGTERM);
  ASSERT_EQ(tool.waitExit(10s), 0) << tool.log();
  const std::vector<uint8_t> file = readFile(wav);
  const std::vector<uint8_t> header = {
      'R', 'I', 'F', 'F', 0x24, 0x64, 0x00, 0x00,  // RIFF, 36 + 25600 bytes follow
      'W', 'A', 'V', 'E',                          //
      'f', 'm', 't', ' ', 0x10, 0x00, 0x00, 0x00,  // fmt, 16 bytes
      0x01, 0x00,                                  // PCM
      0x01, 0x00,                                  // mono
      0x80, 0x3E, 0x00, 0x00,                      // 16000 Hz
      0x00, 0x7D, 0x00, 0x00,                      // 32000 bytes a second
      0x02, 0x00,                                  // 2 bytes a sample
      0x10, 0x00,                                  // 16 bits
      'd', 'a', 't', 'a', 0x00, 0x64, 0x00, 0x00,  // data, 25600 bytes: the tone and nothing else
  };
  ASSERT_EQ(file.size(), header.size() + 25600);
  EXPECT_EQ(std::vector<uint8_t>(file.begin(), file.begin() + 44), header);
  for (size_t n = 0; n < tone.size(); ++n) {
    const int16_t got = static_cast<int16_t>(file[44 + 2 * n] | (file[45 + 2 * n] << 8));
    ASSERT_EQ(got, tone[n]) << "sample " << n;
  }
}

}  // namespace
