// Real RTSP clients run as processes, and what their output tells: decoded
// video frames (ffmpeg's framecrc lines) and the decoded audio (a WAV file).
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "common/byte_order.h"

// Runs a shell command (bounded by `seconds`); returns its exit status.
inline int runCommand(const std::string& command, int seconds = 60) {
  const int status = std::system(("timeout " + std::to_string(seconds) + " " + command).c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Frames listed in an ffmpeg framecrc file (comment lines start with "#").
inline int countFrames(const std::string& framecrc) {
  int frames = 0;
  size_t at = 0;
  while (at < framecrc.size()) {
    const size_t end = framecrc.find('\n', at);
    if (framecrc[at] != '#') ++frames;
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return frames;
}

// Frame slots an ffmpeg framecrc file leaves empty between its first two
// frames (0 when they are adjacent). A player that starts on the channel's
// cached key frame shows it at once and its audio plays on, while its live
// video starts at the stream's next key frame, up to a key-frame interval
// later (25 frames in the sample clip).
inline int startGapFrames(const std::string& framecrc) {
  std::istringstream lines(framecrc);
  long long pts[2] = {};
  long long duration = 0;
  int found = 0;
  for (std::string line; found < 2 && std::getline(lines, line);) {
    long long dts = 0, time = 0, length = 0;
    if (line.empty() || line[0] == '#' || std::sscanf(line.c_str(), "%*d, %lld, %lld, %lld", &dts, &time, &length) != 3)
      continue;
    if (found == 0) duration = length;
    pts[found++] = time;
  }
  if (found < 2 || duration <= 0 || pts[1] - pts[0] <= duration) return 0;
  return static_cast<int>((pts[1] - pts[0]) / duration - 1);
}

struct DecodedAudio {
  uint32_t sampleRate = 0;
  std::vector<int16_t> samples;  // mono
  double seconds() const { return sampleRate == 0 ? 0 : static_cast<double>(samples.size()) / sampleRate; }
  // Tone frequency from the rising zero crossings (the first 100 ms are left
  // out: the resampler and the decoder start from silence).
  double toneHz() const {
    const size_t skip = sampleRate / 10;
    size_t first = 0, last = 0, crossings = 0;
    for (size_t i = skip + 1; i < samples.size(); ++i) {
      if (samples[i - 1] < 0 && samples[i] >= 0) {
        if (crossings == 0) first = i;
        last = i;
        ++crossings;
      }
    }
    if (crossings < 2) return 0;
    return static_cast<double>(crossings - 1) * sampleRate / static_cast<double>(last - first);
  }
};

// A 16-bit mono PCM WAV as ffmpeg writes it: RIFF header, then chunks; the
// "fmt " chunk gives the rate (byte 4 of its body), "data" the samples.
inline DecodedAudio readWav(const std::string& path) {
  const std::string bytes = readFile(path);
  const uint8_t* p = reinterpret_cast<const uint8_t*>(bytes.data());
  DecodedAudio audio;
  size_t at = 12;  // "RIFF", size, "WAVE"
  while (at + 8 <= bytes.size()) {
    const std::string id = bytes.substr(at, 4);
    size_t size = readLe32(p + at + 4);
    const size_t body = at + 8;
    if (id == "fmt " && body + 8 <= bytes.size()) audio.sampleRate = readLe32(p + body + 4);
    if (id == "data") {
      if (size > bytes.size() - body) size = bytes.size() - body;  // streamed: size may be unset
      for (size_t i = 0; i + 1 < size; i += 2) audio.samples.push_back(static_cast<int16_t>(readLe16(p + body + i)));
      break;
    }
    at = body + size + (size & 1);
  }
  return audio;
}
