// Plays the device's encoder and microphone: publishes an H.264 Annex-B
// stream and 16 kHz s16le mono PCM into the media broker in real time.
//
//   camera_feed [--video FILE|-] [--audio FILE|-] [--size CODES]... [--fps N] [--once]
//               [--instance NAME]
//
//   --video  H.264 Annex-B input (3- or 4-byte start codes); "-" is standard input
//   --audio  raw PCM, s16le, 16000 Hz, mono; "-" is standard input
//   --size   picture-size codes (1..9) to publish the video under, comma-separated
//            or repeated; one feed can stand in for several encoder resolutions (default 2)
//   --fps    video frame rate, 1..120 (default 25): one access unit per frame time
//   --once   play files once and exit instead of looping them
//   --instance  publish into the separate broker instance NAME (letters and digits;
//            tests use it to run beside a simulated device)
//
// Files loop until SIGINT/SIGTERM; standard input and pipes end the stream at their end.
// Timestamps are CLOCK_MONOTONIC microseconds of the real-time schedule, one
// clock for both streams. A live source, e.g. a webcam with its microphone
// through a named pipe for the audio:
//   mkfifo /tmp/mic.pcm
//   ffmpeg -f alsa -i default -ac 1 -ar 16000 -f s16le -y /tmp/mic.pcm &
//   ffmpeg -f v4l2 -framerate 25 -video_size 640x360 -i /dev/video0 -c:v libx264
//     -profile:v baseline -preset ultrafast -tune zerolatency
//     -x264-params keyint=25:repeat-headers=1 -f h264 -
//     | camera_feed --video - --audio /tmp/mic.pcm --fps 25 --size 2
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/monotonic_clock.h"
#include "device/device_constants.h"
#include "device/media_broker_producer.h"
#include "platform/media_broker.h"
#include "tools/access_unit_assembler.h"
#include "tools/annexb_parser.h"
#include "tools/tools_constants.h"

namespace {

std::atomic<bool> gStop{false};

void onSignal(int) { gStop.store(true); }

void sleepUntilUs(uint64_t dueUs) {
  struct timespec ts {};
  ts.tv_sec = static_cast<time_t>(dueUs / 1000000u);
  ts.tv_nsec = static_cast<long>(dueUs % 1000000u) * 1000;
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR && !gStop.load()) {
  }
}

// One input: a file (looped unless --once) or standard input.
class Input {
 public:
  Input(const std::string& path, bool loop) : name_(path) {
    if (path == "-") {
      fd_ = STDIN_FILENO;
      return;
    }
    fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) throw std::runtime_error("open(): " + path + ": " + std::strerror(errno));
    struct stat st {};
    loop_ = loop && fstat(fd_, &st) == 0 && S_ISREG(st.st_mode);
  }
  ~Input() {
    if (fd_ != STDIN_FILENO) close(fd_);
  }
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;

  // Bytes read into buf; 0 at the end of the input (or on stop), and then
  // rewound() tells whether the file starts over. Throws on read errors.
  size_t read(uint8_t* buf, size_t size, bool* rewound) {
    *rewound = false;
    while (!gStop.load()) {
      struct pollfd p {fd_, POLLIN, 0};
      const int ready = poll(&p, 1, kStopPollMs);
      if (ready < 0 && errno != EINTR) throw std::runtime_error("poll(): " + std::string(std::strerror(errno)));
      if (ready <= 0) continue;
      const ssize_t n = ::read(fd_, buf, size);
      if (n > 0) return static_cast<size_t>(n);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n < 0) throw std::runtime_error("read(): " + name_ + ": " + std::strerror(errno));
      if (!loop_ || lseek(fd_, 0, SEEK_SET) != 0) return 0;
      *rewound = true;
      return 0;
    }
    return 0;
  }

 private:
  std::string name_;
  int fd_ = -1;
  bool loop_ = false;
};

// Real-time schedule of one stream: item n is due at start + n * period.
class Schedule {
 public:
  Schedule(uint64_t startUs, uint64_t periodNum, uint64_t periodDen)
      : startUs_(startUs), num_(periodNum), den_(periodDen) {}
  // Waits until the next item is due and returns its capture time.
  uint64_t waitNext() {
    uint64_t due = startUs_ + count_ * num_ / den_;
    const uint64_t now = monotonicUs();
    if (now > due + kMaxLagUs) {
      // A stalled live source: start the schedule over rather than burst the backlog.
      startUs_ = now;
      count_ = 0;
      due = now;
    }
    sleepUntilUs(due);
    ++count_;
    return due;
  }

 private:
  uint64_t startUs_;
  const uint64_t num_, den_;
  uint64_t count_ = 0;
};

struct Options {
  std::string video, audio;
  std::vector<int> sizes;
  std::string instance;
  int fps = 25;
  bool once = false;
};

int usage() {
  std::fprintf(stderr,
               "usage: camera_feed [--video FILE|-] [--audio FILE|-] [--size CODES]... [--fps N] [--once]"
               " [--instance NAME]\n");
  return 2;
}

bool parseInt(const char* text, int lo, int hi, int* out) {
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || v < lo || v > hi) return false;
  *out = static_cast<int>(v);
  return true;
}

bool parseSizes(const std::string& text, std::vector<int>* sizes) {
  size_t pos = 0;
  while (pos <= text.size()) {
    const size_t comma = text.find(',', pos);
    const std::string item = text.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
    int code = 0;
    if (!parseInt(item.c_str(), 1, kMediaBrokerMaxPictureSize, &code)) return false;
    for (int known : *sizes)
      if (known == code) return false;
    sizes->push_back(code);
    if (comma == std::string::npos) break;
    pos = comma + 1;
  }
  return true;
}

bool parseOptions(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--once") {
      o->once = true;
    } else if (arg == "--video" && hasValue) {
      o->video = argv[++i];
    } else if (arg == "--audio" && hasValue) {
      o->audio = argv[++i];
    } else if (arg == "--size" && hasValue) {
      if (!parseSizes(argv[++i], &o->sizes)) return false;
    } else if (arg == "--instance" && hasValue) {
      o->instance = argv[++i];
      if (!isMediaBrokerInstanceName(o->instance)) return false;
    } else if (arg == "--fps" && hasValue) {
      if (!parseInt(argv[++i], kMinFps, kMaxFps, &o->fps)) return false;
    } else {
      return false;
    }
  }
  if (o->sizes.empty()) o->sizes.push_back(2);
  if (o->video.empty() && o->audio.empty()) return false;
  return !(o->video == "-" && o->audio == "-");
}

void publishAccessUnit(const AccessUnit& au, const std::vector<std::unique_ptr<MediaBrokerProducer>>& producers,
                       std::vector<MediaBrokerNal>& nals, uint64_t timestampUs) {
  nals.clear();
  for (const AccessUnit::Span& s : au.nals) nals.push_back({au.bytes.data() + s.offset, s.size});
  for (const auto& p : producers) p->publishVideo(nals.data(), nals.size(), timestampUs);
}

void runVideo(const Options& o, uint64_t startUs) {
  Input input(o.video, !o.once);
  std::vector<std::unique_ptr<MediaBrokerProducer>> producers;
  for (int code : o.sizes) producers.push_back(MediaBrokerProducer::openVideo(code));
  AnnexBParser parser;
  AccessUnitAssembler assembler;
  Schedule schedule(startUs, 1000000, static_cast<uint64_t>(o.fps));
  std::vector<uint8_t> chunk(kReadChunkBytes);
  std::vector<MediaBrokerNal> nals;
  nals.reserve(kMaxAccessUnitNals);
  uint32_t oversized = 0;
  uint32_t unitsThisPass = 0;
  auto emit = [&](const AccessUnit& au) {
    ++unitsThisPass;
    if (au.overflow) {
      std::fprintf(stderr, "camera_feed: access unit over %zu units or %zu bytes dropped\n", kMaxAccessUnitNals,
                   kMaxAccessUnitBytes);
      return;
    }
    publishAccessUnit(au, producers, nals, schedule.waitNext());
  };
  while (!gStop.load()) {
    bool rewound = false;
    const size_t n = input.read(chunk.data(), chunk.size(), &rewound);
    const bool atEnd = n == 0;
    parser.append(chunk.data(), n);
    const uint8_t* nal = nullptr;
    size_t size = 0;
    while (!gStop.load() && parser.next(&nal, &size, atEnd))
      if (assembler.add(nal, size)) emit(assembler.ready());
    if (parser.oversizedUnits() != oversized) {
      oversized = parser.oversizedUnits();
      std::fprintf(stderr, "camera_feed: NAL unit over %zu bytes dropped\n", kMaxNalBytes);
    }
    if (!atEnd) continue;
    if (assembler.flush() && !gStop.load()) emit(assembler.ready());
    parser.reset();
    if (!rewound) break;
    // Looping a file without a single access unit would only spin.
    if (unitsThisPass == 0) throw std::runtime_error(o.video + ": no H.264 access units");
    unitsThisPass = 0;
  }
}

void runAudio(const Options& o, uint64_t startUs) {
  Input input(o.audio, !o.once);
  auto producer = MediaBrokerProducer::openAudioIn();
  Schedule schedule(startUs, kAudioFrameUs, 1);
  uint8_t frame[kAudioInFrameBytes];
  size_t filled = 0;
  uint32_t framesThisPass = 0;
  while (!gStop.load()) {
    bool rewound = false;
    const size_t n = input.read(frame + filled, sizeof frame - filled, &rewound);
    if (n == 0) {
      filled = 0;  // a partial frame at the end of a file is not played
      if (!rewound) break;
      if (framesThisPass == 0) throw std::runtime_error(o.audio + ": shorter than one 20 ms frame");
      framesThisPass = 0;
      continue;
    }
    filled += n;
    if (filled < sizeof frame) continue;
    producer->publishAudio(frame, sizeof frame, schedule.waitNext());
    filled = 0;
    ++framesThisPass;
  }
}

// Runs one stream; a failure ends the whole feed.
void runStream(void (*body)(const Options&, uint64_t), const Options& o, uint64_t startUs, std::atomic<int>* rc) {
  try {
    body(o, startUs);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "camera_feed: %s\n", e.what());
    rc->store(1);
    gStop.store(true);
  }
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
  signal(SIGPIPE, SIG_IGN);

  // Both streams share one start, so their capture times line up.
  const uint64_t startUs = monotonicUs();
  std::atomic<int> rc{0};
  std::vector<std::thread> streams;
  if (!o.video.empty()) streams.emplace_back(runStream, runVideo, std::cref(o), startUs, &rc);
  if (!o.audio.empty()) streams.emplace_back(runStream, runAudio, std::cref(o), startUs, &rc);
  for (std::thread& t : streams) t.join();
  return rc.load();
}
