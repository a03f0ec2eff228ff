// Plays the door's loudspeaker: reads the media broker's audio-out stream, as
// the device's audio service would, and writes what it plays into a WAV file.
//
//   speaker --wav PATH [--level] [--instance NAME]
//
//   --wav       the file to write (replaced): 16 kHz mono 16-bit PCM
//   --level     print one line a second on standard error, beside the tool's
//               other lines: the RMS level of what arrived in that second in
//               dBFS, or "silent" when nothing did
//   --instance  read the separate broker instance NAME (letters and digits;
//               tests use it to run beside a simulated device)
//
// The file holds exactly the frames that arrived, back to back: while nobody
// talks nothing is written, so its length is the talk-back played, not the time
// the tool ran. Its header is brought up to date every second and at the end
// (SIGINT, SIGTERM), so the file is a valid WAV of what it holds so far at any
// time. The publisher need not run yet, and may stop and start again.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>

#include "common/byte_order.h"
#include "common/unique_fd.h"
#include "core/monotonic_clock.h"
#include "device/audio_out_reader.h"
#include "device/device_constants.h"
#include "device/media_broker_segment.h"
#include "platform/media_broker.h"
#include "tools/tools_constants.h"

namespace {

std::atomic<bool> gStop{false};

void onSignal(int) { gStop.store(true); }

// The canonical 44-byte header of a PCM WAV file:
//
//   0 "RIFF"   4 riff size (file bytes - 8)   8 "WAVE"
//  12 "fmt "  16 16 (fmt bytes)  20 1 (PCM) u16  22 channels u16
//  24 sample rate  28 byte rate  32 block align u16  34 bits per sample u16
//  36 "data"  40 data bytes
// Little-endian throughout.
constexpr size_t kWavRiff = 0;
constexpr size_t kWavRiffSize = kWavRiff + 4;
constexpr size_t kWavWave = kWavRiffSize + 4;
constexpr size_t kWavFmt = kWavWave + 4;
constexpr size_t kWavFmtSize = kWavFmt + 4;
constexpr size_t kWavFormat = kWavFmtSize + 4;
constexpr size_t kWavChannels = kWavFormat + 2;
constexpr size_t kWavRate = kWavChannels + 2;
constexpr size_t kWavByteRate = kWavRate + 4;
constexpr size_t kWavBlockAlign = kWavByteRate + 4;
constexpr size_t kWavBits = kWavBlockAlign + 2;
constexpr size_t kWavData = kWavBits + 2;
constexpr size_t kWavDataSize = kWavData + 4;
constexpr size_t kWavHeaderBytes = kWavDataSize + 4;
static_assert(kWavHeaderBytes == 44, "canonical WAV header");

void wavHeader(uint8_t (&h)[kWavHeaderBytes], uint32_t dataBytes) {
  std::memcpy(h + kWavRiff, "RIFF", 4);
  writeLe32(h + kWavRiffSize, static_cast<uint32_t>(kWavHeaderBytes - 8) + dataBytes);
  std::memcpy(h + kWavWave, "WAVE", 4);
  std::memcpy(h + kWavFmt, "fmt ", 4);
  writeLe32(h + kWavFmtSize, 16);
  writeLe16(h + kWavFormat, 1);
  writeLe16(h + kWavChannels, 1);
  writeLe32(h + kWavRate, static_cast<uint32_t>(kMediaBrokerAudioRate));
  writeLe32(h + kWavByteRate, static_cast<uint32_t>(kMediaBrokerAudioRate) * 2);
  writeLe16(h + kWavBlockAlign, 2);
  writeLe16(h + kWavBits, 16);
  std::memcpy(h + kWavData, "data", 4);
  writeLe32(h + kWavDataSize, dataBytes);
}

// The WAV file: the header, then the frames appended as they come.
class WavFile {
 public:
  explicit WavFile(const std::string& path)
      : path_(path), fd_(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)) {
    if (!fd_.valid()) fail("open");
    updateHeader();
  }
  // False once the file is full (kMaxWavDataBytes): the frame is not written.
  bool append(const uint8_t* samples, uint32_t size) {
    if (size > kMaxWavDataBytes - dataBytes_) return false;
    writeAll(samples, size, kWavHeaderBytes + dataBytes_);
    dataBytes_ += size;
    return true;
  }
  void updateHeader() {
    uint8_t h[kWavHeaderBytes];
    wavHeader(h, dataBytes_);
    writeAll(h, sizeof h, 0);
  }

 private:
  [[noreturn]] void fail(const char* call) {
    throw std::runtime_error(std::string(call) + "(): " + path_ + ": " + std::strerror(errno));
  }
  void writeAll(const uint8_t* p, size_t size, uint64_t offset) {
    while (size > 0) {
      const ssize_t n = pwrite(fd_.get(), p, size, static_cast<off_t>(offset));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) fail("pwrite");
      p += n;
      size -= static_cast<size_t>(n);
      offset += static_cast<uint64_t>(n);
    }
  }

  const std::string path_;
  UniqueFd fd_;
  uint32_t dataBytes_ = 0;
};

// The RMS level of the samples of one second.
class Level {
 public:
  void add(const uint8_t* samples, uint32_t size) {
    for (uint32_t i = 0; i + 1 < size; i += 2) {
      const double v = static_cast<int16_t>(readLe16(samples + i));
      sumSquares_ += v * v;
    }
    count_ += size / 2;
    ++frames_;
  }
  // Prints the line of the second that ended and starts the next.
  void report() {
    if (frames_ == 0) {
      std::fprintf(stderr, "speaker: silent\n");
    } else {
      // Full scale is a square wave at 32768, 0 dBFS; digital silence is -inf.
      const double rms = std::sqrt(sumSquares_ / static_cast<double>(count_));
      std::fprintf(stderr, "speaker: %.1f dBFS (%u frames)\n", 20.0 * std::log10(rms / 32768.0), frames_);
    }
    *this = Level{};
  }

 private:
  double sumSquares_ = 0;
  uint64_t count_ = 0;
  unsigned frames_ = 0;
};

struct Options {
  std::string wav, instance;
  bool level = false;
};

int usage() {
  std::fprintf(stderr, "usage: speaker --wav PATH [--level] [--instance NAME]\n");
  return 2;
}

bool parseOptions(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--level") {
      o->level = true;
    } else if (arg == "--wav" && hasValue) {
      o->wav = argv[++i];
    } else if (arg == "--instance" && hasValue) {
      o->instance = argv[++i];
      if (!isMediaBrokerInstanceName(o->instance)) return false;
    } else {
      return false;
    }
  }
  return !o->wav.empty();
}

int run(const Options& o) {
  WavFile wav(o.wav);
  AudioOutReader reader;
  std::fprintf(stderr, "speaker: playing the loudspeaker stream into %s\n", o.wav.c_str());
  Level level;
  bool full = false;
  uint64_t lost = 0;
  uint64_t secondUs = monotonicUs();
  // The reader waits at most kMediaBrokerEventWaitUs, so the stop flag and the
  // second's end are looked at in time.
  while (!gStop.load()) {
    AudioOutFrame frame{};
    if (reader.next(frame)) {
      lost += frame.skipped;
      if (o.level) level.add(frame.samples, kAudioOutFrameBytes);
      if (!wav.append(frame.samples, kAudioOutFrameBytes) && !full) {
        full = true;
        std::fprintf(stderr, "speaker: %s is full; what plays from now on is not written\n", o.wav.c_str());
      }
    }
    const uint64_t now = monotonicUs();
    if (now - secondUs < kSpeakerReportUs) continue;
    secondUs = now;
    wav.updateHeader();
    if (o.level) level.report();
  }
  wav.updateHeader();
  if (lost != 0)
    std::fprintf(stderr, "speaker: %llu frames lost (the tool fell behind)\n", static_cast<unsigned long long>(lost));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!parseOptions(argc, argv, &o)) return usage();
  setMediaBrokerInstance(o.instance.c_str());
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  try {
    return run(o);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "speaker: %s\n", e.what());
    return 1;
  }
}
