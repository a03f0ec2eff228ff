// The camera feed tool as a child process, playing the sample clip (or
// another video of the sample folder) and tone (looped) into a broker
// instance under the size codes of the default record.
#pragma once

#include <signal.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

class FeedProcess {
 public:
  explicit FeedProcess(const std::string& instance, const std::string& sizes = "7,6,3",
                       const std::string& video = "clip.h264")
      : child_({CAMERA_FEED, "--video", std::string(SAMPLE_CLIP_DIR) + "/" + video, "--audio",
                std::string(SAMPLE_CLIP_DIR) + "/tone.pcm", "--size", sizes, "--fps", "25", "--instance",
                instance}) {}
  ~FeedProcess() {
    child_.signal(SIGTERM);
    child_.waitExit(std::chrono::seconds(10));
  }
  FeedProcess(const FeedProcess&) = delete;
  FeedProcess& operator=(const FeedProcess&) = delete;

 private:
  ChildProcess child_;
};
