// The camera feed tool as a separate process publishing into the broker, and
// its Annex-B splitting on its own.
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "device/media_broker_producer.h"
#include "platform/media_broker.h"
#include "tests/device/broker_test_support.h"
#include "tools/access_unit_assembler.h"
#include "tools/annexb_parser.h"

namespace {

using Bytes = std::vector<uint8_t>;

// 3- and 4-byte start codes, a two-slice IDR picture, zero bytes trailing a
// unit, and an access unit delimiter opening the last picture.
const Bytes kStream = {
    0x00, 0x00, 0x00, 0x01, 0x67, 0x42, 0xC0, 0x1E, 0xD9,  // SPS
    0x00, 0x00, 0x01, 0x68, 0xCE, 0x3C, 0x80,              // PPS
    0x00, 0x00, 0x00, 0x01, 0x06, 0x05, 0x01, 0xAA, 0x80,  // SEI
    0x00, 0x00, 0x01, 0x65, 0x88, 0x84, 0x00, 0x11,        // IDR slice, first_mb_in_slice 0
    0x00, 0x00, 0x01, 0x65, 0x21, 0x22,                    // IDR slice, first_mb_in_slice > 0
    0x00, 0x00, 0x00, 0x01, 0x41, 0x9A, 0x02, 0x00, 0x00,  // P slice + trailing zeros
    0x00, 0x00, 0x00, 0x01, 0x41, 0x9B, 0x03,              // P slice
    0x00, 0x00, 0x01, 0x09, 0xF0,                          // AUD
    0x00, 0x00, 0x01, 0x41, 0x9C, 0x04, 0x05,              // P slice
};
// The access units of kStream: NAL units without start codes.
const std::vector<std::vector<Bytes>> kAccessUnits = {
    {{0x67, 0x42, 0xC0, 0x1E, 0xD9}, {0x68, 0xCE, 0x3C, 0x80}, {0x06, 0x05, 0x01, 0xAA, 0x80},
     {0x65, 0x88, 0x84, 0x00, 0x11}, {0x65, 0x21, 0x22}},
    {{0x41, 0x9A, 0x02}},
    {{0x41, 0x9B, 0x03}},
    {{0x09, 0xF0}, {0x41, 0x9C, 0x04, 0x05}},
};


// Runs input through AnnexBParser and AccessUnitAssembler in reads of `chunk` bytes and returns
// each access unit as its NAL units without start codes. The parser only learns that a unit ended
// at the next start code or at end of input. So after the last real read, one more pass appends
// zero bytes with atEnd true to release the trailing unit, and flush hands over the access unit
// still open in the assembler.
std::vector<std::vector<Bytes>> splitInChunks(const Bytes& input, size_t chunk) {
  AnnexBParser parser;
  AccessUnitAssembler assembler;
  std::vector<std::vector<Bytes>> out;
  // Copies each NAL's offset/size span out of the access unit's byte buffer into a vector of its
  // own.
  auto take = [&](const AccessUnit& au) {
    out.emplace_back();
    for (const AccessUnit::Span& s : au.nals)
      out.back().emplace_back(au.bytes.begin() + s.offset, au.bytes.begin() + s.offset + s.size);
  };
  for (size_t pos = 0;;) {
    // atEnd is decided before the append. Even when the last chunk ends exactly at the input's
    // end, as with a chunk of kStream.size(), a separate zero-byte pass with atEnd set follows.
    const bool atEnd = pos >= input.size();
    const size_t n = atEnd ? 0 : std::min(chunk, input.size() - pos);
    parser.append(input.data() + pos, n);
    pos += n;
    const uint8_t* nal = nullptr;
    size_t size = 0;
    // Drains every unit the parser can close now. An add that completes an access unit returns
    // true, and that unit is taken before the next add.
    while (parser.next(&nal, &size, atEnd))
      if (assembler.add(nal, size)) take(assembler.ready());
    if (atEnd) break;
  }
  // The last access unit has no following unit to close it, so only flush yields it.
  if (assembler.flush()) take(assembler.ready());
  return out;
}

TEST(AnnexBSplitting, GroupsAccessUnitsWhateverTheReadSizes) {
  // Reads of 1, 2, 3 and 7 bytes split start codes and units across appends, and the whole stream
  // at once is the single-read case. Every one must give the same four access units.
  for (size_t chunk : {size_t{1}, size_t{2}, size_t{3}, size_t{7}, kStream.size()}) {
    SCOPED_TRACE(chunk);
    EXPECT_EQ(splitInChunks(kStream, chunk), kAccessUnits);
  }
  // Bytes before the first start code and empty units are not units.
  const Bytes junk = {0x12, 0x34, 0x00, 0x00, 0x01, 0x00, 0x00, 0x01, 0x41, 0x88, 0x00, 0x00, 0x00};
  // Here 0x12 0x34 precede any start code, the first start code is followed at once by another (an
  // empty unit), and 0x41 0x88 is followed by three zero bytes that are dropped. One access unit
  // with one NAL remains.
  EXPECT_EQ(splitInChunks(junk, 4), (std::vector<std::vector<Bytes>>{{{0x41, 0x88}}}));
  // Input without any start code yields no unit at all.
  EXPECT_TRUE(splitInChunks({0x41, 0x88, 0x00}, 1).empty());
}

// Each test gets its own broker instance and temporary directory, named from the process id and a
// counter shared by all tests. The feed is started with that instance, so it publishes where the
// test subscribes.
class CameraFeedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    instance_ = "Feed" + std::to_string(getpid()) + "T" + std::to_string(++tests_);
    setMediaBrokerInstance(instance_.c_str());
    dir_ = testing::TempDir() + instance_;
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    // Removes any video segment left for codes 1 through 9 and the audio-in segment, so a failed
    // test leaves none behind for the next.
    for (int code = 1; code <= 9; ++code) MediaBrokerProducer::remove(StreamKind::Video, code);
    MediaBrokerProducer::remove(StreamKind::AudioIn, 0);
    std::filesystem::remove_all(dir_);
  }
  // Writes bytes to a file in the test's directory and returns its path for the feed's arguments.
  std::string write(const char* name, const Bytes& bytes) {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return path;
  }
  // Prepends the feed binary and --instance to args and runs it in a forked child that gets
  // SIGKILL if the test process dies. Exit status 127 means execv failed.
  pid_t runFeed(std::vector<std::string> args) {
    args.insert(args.begin(), {CAMERA_FEED, "--instance", instance_});
    const pid_t pid = fork();
    if (pid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      std::vector<char*> argv;
      // execv takes non-const char pointers; these point into the child's own copy of args, which
      // lives until exec replaces the process.
      for (std::string& a : args) argv.push_back(&a[0]);
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    return pid;
  }
  // Waits for the child and returns its exit status, 128 plus the signal that ended it, or -1 if
  // waitpid fails.
  static int exitStatus(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  std::string instance_, dir_;
  static inline int tests_ = 0;
};

// One popped batch. types holds each unit's type as the broker reports it, timestampUs is the
// first unit's, and skipped is the batch's skipped count.
struct Popped {
  std::vector<Bytes> units;  // with start codes
  std::vector<uint32_t> types;
  uint64_t timestampUs = 0;
  uint32_t skipped = 0;
};

// Polls up to 10 s for a video event, then copies each unit of the popped batch out of the shared
// data by offset and size. ReleaseVideoEvent runs whether or not the pop succeeded. A timeout
// returns false without it, since there is no event to release.
bool popVideo(TVideoSubscriber* sub, Popped* out) {
  const uint64_t start = nowMs();
  while (HasVideoEvent(sub) == 0)
    if (nowMs() - start > 10000) return false;
  const TVideoFrameBatch* batch = nullptr;
  const TVideoFrameUnit* units = nullptr;
  uint8_t* data = nullptr;
  const bool ok = PopVideoFrames(sub->handle, &batch, &units, &data) != 0;
  if (ok) {
    *out = Popped{};
    for (uint32_t i = 0; i < batch->count; ++i) {
      out->units.emplace_back(data + units[i].offset, data + units[i].offset + units[i].size);
      out->types.push_back(units[i].type);
    }
    out->timestampUs = units[0].timestampUs;
    out->skipped = batch->skipped;
  }
  ReleaseVideoEvent(sub);
  return ok;
}

TEST_F(CameraFeedTest, PublishesPacedAccessUnitsUnderEachSizeAndAudioFrames) {
  const int32_t params3[2] = {3, 16000};
  const int32_t params5[2] = {5, 16000};
  const int32_t rate = 16000;
  // Both video subscribers and the audio subscriber are added and resumed before the feed starts,
  // so nothing the feed publishes comes before them.
  TVideoSubscriber* video3 = AddVideoSubscriber("RTSP_SERVER3", params3, kMediaBrokerLive);
  TVideoSubscriber* video5 = AddVideoSubscriber("RTSP_SERVER5", params5, kMediaBrokerLive);
  TAudioInSubscriber* audio = AddAudioInSubscriber("RTSP_SERVER3", &rate, kMediaBrokerLive);
  ASSERT_TRUE(video3 != nullptr && video5 != nullptr && audio != nullptr);
  ASSERT_EQ(ResumeVideo(video3), 0);
  ASSERT_EQ(ResumeVideo(video5), 0);
  ASSERT_EQ(ResumeAudioIn(audio), 0);

  // 640 * 3 + 100 is 2020 bytes in all.
  Bytes pcm(640 * 3 + 100);  // three frames and a partial one that is not played
  // Each byte depends on its frame and its place, so a frame taken from the wrong offset fails the
  // compare. For example, byte 0 is 0 and byte 640 is (7 + 640) mod 256 = 135.
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<uint8_t>(i / 640 * 7 + i);
  // The sizes given with --size match the two subscribers' first parameters, 3 and 5.
  const pid_t feed = runFeed({"--video", write("clip.h264", kStream), "--audio", write("tone.pcm", pcm), "--size",
                              "3,5", "--fps", "50", "--once"});

  uint64_t firstVideoUs = 0;
  // firstVideoUs is reset at each size's first access unit. Each size is checked against its own
  // base, and the audio below against the last size's base.
  for (TVideoSubscriber* sub : {video3, video5}) {
    SCOPED_TRACE(sub->pictureSize);
    for (size_t a = 0; a < kAccessUnits.size(); ++a) {
      Popped p;
      ASSERT_TRUE(popVideo(sub, &p)) << "access unit " << a;
      std::vector<Bytes> want;
      std::vector<uint32_t> types;
      for (const Bytes& nal : kAccessUnits[a]) {
        want.push_back({0x00, 0x00, 0x00, 0x01});
        want.back().insert(want.back().end(), nal.begin(), nal.end());
        // The low five bits of an H.264 NAL header byte are its unit type. For example, 0x67 &
        // 0x1F = 7 (SPS) and 0x65 & 0x1F = 5 (IDR slice).
        types.push_back(nal[0] & 0x1Fu);
      }
      EXPECT_EQ(p.units, want);
      EXPECT_EQ(p.types, types);
      EXPECT_EQ(p.skipped, 0u);
      if (a == 0) firstVideoUs = p.timestampUs;
      EXPECT_EQ(p.timestampUs, firstVideoUs + a * 20000);  // 50 fps
    }
  }
  // Exactly three audio frames must come, stepping 20 ms each from the video's first timestamp.
  for (uint32_t f = 0; f < 3; ++f) {
    const uint64_t start = nowMs();
    while (HasAudioInEvent(audio) == 0) ASSERT_LT(nowMs() - start, 10000u);
    const TAudioInFrame* frame = nullptr;
    uint8_t* samples = nullptr;
    ASSERT_NE(PopAudioInFrame(audio->handle, &frame, &samples), 0);
    EXPECT_EQ(frame->timestampUs, firstVideoUs + f * 20000);  // one clock for both streams
    EXPECT_EQ(Bytes(samples, samples + 640), Bytes(pcm.begin() + f * 640, pcm.begin() + f * 640 + 640));
    ReleaseAudioInEvent(audio);
  }
  // The feed has exited before the check below, so nothing more can be published when the partial
  // frame is found absent.
  EXPECT_EQ(exitStatus(feed), 0);
  EXPECT_EQ(HasAudioInEvent(audio), 0);  // the partial frame
  RemoveVideoSubscriber(video3);
  RemoveVideoSubscriber(video5);
  RemoveAudioInSubscriber(audio);
}

TEST_F(CameraFeedTest, SampleClipHasParameterSetsBeforeEveryKeyFrame) {
  const std::string clip = std::string(SAMPLE_CLIP_DIR) + "/clip.h264";
  if (access(clip.c_str(), R_OK) != 0) GTEST_SKIP() << "no sample clip; run scripts/make_sample_clip.sh";
  const int32_t params[2] = {2, 16000};
  TVideoSubscriber* sub = AddVideoSubscriber("RTSP_SERVER2", params, kMediaBrokerLive);
  ASSERT_NE(sub, nullptr);
  ASSERT_EQ(ResumeVideo(sub), 0);
  const pid_t feed = runFeed({"--video", clip, "--fps", "100", "--once"});
  uint32_t batches = 0, keyFrames = 0;
  while (batches < 250) {  // 10 s at 25 fps
    Popped p;
    ASSERT_TRUE(popVideo(sub, &p)) << "after " << batches;
    // Skipped batches count toward the 250 too. If a skip jumps past 250 the loop still ends, but
    // the equality check after it fails.
    batches += 1 + p.skipped;
    size_t idr = 0;
    while (idr < p.types.size() && p.types[idr] != 5) ++idr;
    if (idr == p.types.size()) continue;
    ++keyFrames;
    // SPS and PPS lead the key frame's access unit (SEI may sit between).
    ASSERT_GE(idr, 2u);
    EXPECT_EQ(p.types[0], 7u);
    EXPECT_EQ(p.types[1], 8u);
  }
  EXPECT_EQ(batches, 250u);
  EXPECT_GE(keyFrames, 1u);
  EXPECT_EQ(exitStatus(feed), 0);
  RemoveVideoSubscriber(sub);
}

// Option errors end the feed with status 2. Several cases name the input "x", which does not
// exist, and a missing input gives 1 below, so these show options are checked before any input is
// opened.
TEST_F(CameraFeedTest, RejectsBadOptionsAndUnplayableInputs) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"--video", "-", "--audio", "-"},
      {"--video", "x", "--size", "0"},
      {"--video", "x", "--size", "10"},
      {"--video", "x", "--size", "2,2"},
      {"--video", "x", "--fps", "0"},
      {"--video", "x", "--fps", "25x"},
      {"--video"},
      {"--bogus"},
  };
  for (const auto& args : cases) EXPECT_EQ(exitStatus(runFeed(args)), 2);
  // Inputs that cannot be played end the feed instead of looping on nothing.
  EXPECT_EQ(exitStatus(runFeed({"--video", dir_ + "/missing.h264"})), 1);
  // 100 'x' bytes hold no start code, so there is no NAL unit to publish.
  EXPECT_EQ(exitStatus(runFeed({"--video", write("text.h264", Bytes(100, 'x'))})), 1);
  // 639 bytes are one short of a single 640-byte audio frame.
  EXPECT_EQ(exitStatus(runFeed({"--audio", write("short.pcm", Bytes(639, 0))})), 1);
}

}  // namespace
