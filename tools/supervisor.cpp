// Plays the device supervisor: writes (or clears) the readiness marker in the
// "SystemAvailability" segment, so the service on a simulated device starts.
//
//   supervisor ready         write the agreed marker
//   supervisor text <TEXT>   write another text (for tests of a wrong marker)
//   supervisor clear         remove the segment
#include <cstdio>
#include <cstring>

#include "device/shm_ipc_writer.h"
#include "platform/system_availability.h"

namespace {
// Room for the marker, its NUL and whatever else a supervisor may add later.
constexpr size_t kSegmentSize = 64;

int usage() {
  std::fprintf(stderr, "usage: supervisor ready | text <TEXT> | clear\n");
  return 2;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  if (std::strcmp(argv[1], "ready") == 0 && argc == 2)
    return WriteIpcSharedMemText(kAvailabilitySegment, kReadinessMarker, kSegmentSize) ? 0 : 1;
  if (std::strcmp(argv[1], "text") == 0 && argc == 3) {
    const size_t size = std::strlen(argv[2]) + 1 > kSegmentSize ? std::strlen(argv[2]) + 1 : kSegmentSize;
    return WriteIpcSharedMemText(kAvailabilitySegment, argv[2], size) ? 0 : 1;
  }
  if (std::strcmp(argv[1], "clear") == 0 && argc == 2) return RemoveIpcSharedMem(kAvailabilitySegment) ? 0 : 1;
  return usage();
}
