/*
 * Computes the segment layout for each stream kind, builds the POSIX object names, and provides
 * both sides with atomic and futex operations on header words. A subscriber attaches by opening
 * the object read-only and maps it only if its size equals the geometry's segment size. It accepts
 * the mapping only if the magic and every layout field match. The recorded device and inode then
 * let streamStillNamed detect whether the name has since been unlinked or replaced.
 * setMediaBrokerInstance must run before any name is built, because every name contains the
 * instance.
 */
#include "device/media_broker_segment.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cassert>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>

#include "device/device_constants.h"
#include "platform/media_broker.h"

namespace {
// Set before the first stream is opened (tests only); read-only afterwards.
std::string gInstance;

// Rounds up to a multiple of `to`. For example, alignUp(132, 64) = (132+63)/64*64 = 192.
constexpr size_t alignUp(size_t n, size_t to) { return (n + to - 1) / to * to; }

// Futex and atomic words need a real uint32_t object: they are 4-byte aligned
// (header and slot offsets are multiples of 64), which the assert keeps honest.
const uint32_t* wordAt(const uint8_t* p) {
  assert(reinterpret_cast<uintptr_t>(p) % alignof(uint32_t) == 0);
  return static_cast<const uint32_t*>(static_cast<const void*>(p));
}
uint32_t* wordAt(uint8_t* p) {
  assert(reinterpret_cast<uintptr_t>(p) % alignof(uint32_t) == 0);
  return static_cast<uint32_t*>(static_cast<void*>(p));
}

long futexCall(const uint8_t* word, int op, uint32_t value, const struct timespec* timeout) {
  // 32-bit systems built with a 64-bit time_t need the time64 flavour of the call.
#if defined(SYS_futex_time64)
  if (sizeof(time_t) > sizeof(long))
    return syscall(SYS_futex_time64, wordAt(word), op, value, timeout, nullptr, 0);
#endif
  return syscall(SYS_futex, wordAt(word), op, value, timeout, nullptr, 0);
}

int openStreamObject(StreamKind kind, int pictureSize) {
  return shm_open(streamObjectName(kind, pictureSize).c_str(), O_RDONLY | O_CLOEXEC, 0);
}
}  // namespace

// Unit bytes start after the 16-byte slot head and one 16-byte record per unit. With 1 unit that
// is offset 32.
size_t StreamGeometry::dataOffset() const { return kSlotUnits + size_t{units} * kUnitRecordBytes; }
// For example, 1 unit and 100 data bytes give 32+100 = 132 bytes, rounded up to 192. This keeps
// every slot start, and so its sequence word, aligned to 64.
size_t StreamGeometry::slotBytes() const { return alignUp(dataOffset() + dataBytes, 64); }
size_t StreamGeometry::segmentBytes() const { return kHeaderBytes + size_t{slots} * slotBytes(); }
// Wraps by modulo, so batch N and batch N+slots share a slot.
size_t StreamGeometry::slotOffset(uint32_t sequence) const { return kHeaderBytes + (sequence % slots) * slotBytes(); }

StreamGeometry geometryOf(StreamKind kind) {
  // Any kind other than Video or AudioOut gets the AudioIn geometry.
  if (kind == StreamKind::Video) return {kVideoSlots, kVideoSlotUnits, kVideoSlotBytes};
  if (kind == StreamKind::AudioOut) return {kAudioOutSlots, 1, kAudioOutFrameBytes};
  return {kAudioSlots, 1, kAudioInFrameBytes};
}

void setMediaBrokerInstance(const char* instance) { gInstance = instance == nullptr ? "" : instance; }

bool isMediaBrokerInstanceName(const std::string& name) {
  // Rejects empty names and names longer than 64 characters. The unsigned char cast keeps isalnum
  // defined for bytes above 127.
  if (name.empty() || name.size() > 64) return false;
  for (char c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) return false;
  return true;
}

std::string streamObjectName(StreamKind kind, int pictureSize) {
  if (kind == StreamKind::AudioIn) return "/MediaBroker" + gInstance + "AudioIn";
  if (kind == StreamKind::AudioOut) return "/MediaBroker" + gInstance + "AudioOut";
  // Only video names carry pictureSize. For example, instance "T1" and size 3 give
  // "/MediaBrokerT1Video3". The audio names ignore it.
  return "/MediaBroker" + gInstance + "Video" + std::to_string(pictureSize);
}

uint32_t loadAcquire(const uint8_t* word) { return __atomic_load_n(wordAt(word), __ATOMIC_ACQUIRE); }
uint32_t loadRelaxed(const uint8_t* word) { return __atomic_load_n(wordAt(word), __ATOMIC_RELAXED); }
void storeRelease(uint8_t* word, uint32_t value) { __atomic_store_n(wordAt(word), value, __ATOMIC_RELEASE); }
void storeRelaxed(uint8_t* word, uint32_t value) { __atomic_store_n(wordAt(word), value, __ATOMIC_RELAXED); }

void futexWait(const uint8_t* word, uint32_t expected, long timeoutUs) {
  struct timespec timeout {};
  timeout.tv_sec = static_cast<time_t>(timeoutUs / 1000000);
  // For example, 1500000 µs becomes 1 s plus 500000000 ns.
  timeout.tv_nsec = (timeoutUs % 1000000) * 1000;
  // Not FUTEX_PRIVATE: waiter and waker are different processes. An early
  // return (EAGAIN, EINTR) only shortens the wait; callers look again.
  futexCall(word, FUTEX_WAIT, expected, &timeout);
}

// Wakes every waiter on the word, and passes no timeout.
void futexWakeAll(uint8_t* word) { futexCall(word, FUTEX_WAKE, INT_MAX, nullptr); }

AttachResult attachStream(StreamKind kind, int pictureSize, StreamMapping& mapping) {
  const int fd = openStreamObject(kind, pictureSize);
  // Only ENOENT counts as absent. Any other open error, such as missing permission, is reported as
  // not ready.
  if (fd < 0) return errno == ENOENT ? AttachResult::kAbsent : AttachResult::kNotReady;
  const StreamGeometry g = geometryOf(kind);
  struct stat st {};
  void* p = MAP_FAILED;
  // Never map an object of another size: a read past its end would be SIGBUS.
  if (fstat(fd, &st) == 0 && static_cast<uint64_t>(st.st_size) == g.segmentBytes())
    p = mmap(nullptr, g.segmentBytes(), PROT_READ, MAP_SHARED, fd, 0);
  // The mapping stays valid after the descriptor is closed, so no fd is kept per subscriber.
  close(fd);
  // Covers both a failed fstat or size mismatch, where p was left as MAP_FAILED, and a failed
  // mmap.
  if (p == MAP_FAILED) return AttachResult::kNotReady;
  const auto* base = static_cast<const uint8_t*>(p);
  // The magic goes in last: until then the producer is still setting up.
  const bool ready = loadAcquire(base + kHdrMagic) == kSegmentMagic &&
                     loadAcquire(base + kHdrVersion) == kSegmentVersion &&
                     loadAcquire(base + kHdrKind) == static_cast<uint32_t>(kind) &&
                     loadAcquire(base + kHdrSlots) == g.slots && loadAcquire(base + kHdrUnits) == g.units &&
                     loadAcquire(base + kHdrDataBytes) == g.dataBytes;
  if (!ready) {
    munmap(p, g.segmentBytes());
    return AttachResult::kNotReady;
  }
  mapping.base = base;
  mapping.size = g.segmentBytes();
  // Device and inode identify this exact object, for later comparison in streamStillNamed.
  mapping.dev = st.st_dev;
  mapping.ino = st.st_ino;
  return AttachResult::kMapped;
}

void detachStream(StreamMapping& mapping) {
  if (mapping.base != nullptr) munmap(const_cast<uint8_t*>(mapping.base), mapping.size);
  // Resetting to an empty mapping makes a second call do nothing, because base is then null.
  mapping = StreamMapping{};
}

bool streamStillNamed(StreamKind kind, int pictureSize, const StreamMapping& mapping) {
  const int fd = openStreamObject(kind, pictureSize);
  if (fd < 0) return false;
  struct stat st {};
  // Fails both when the name has been removed and when it now names a different object, for
  // example one recreated by a producer's open().
  const bool same = fstat(fd, &st) == 0 && st.st_dev == mapping.dev && st.st_ino == mapping.ino;
  close(fd);
  return same;
}
