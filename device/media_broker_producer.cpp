/*
 * Opens a stream's shared-memory segment as its only producer and publishes batches of units into
 * its ring of slots. open() finds or creates the named object and takes an exclusive flock on it.
 * It then checks that the name still refers to the locked object and that the size fits the
 * stream's geometry, maps the object read-write, and rebuilds the header if it does not match.
 * Each publish fills the next slot under a seqlock, advances the header's published word and wakes
 * futex waiters. The destructor clears the producer pid and drops the lock by closing the
 * descriptor.
 */
#include "device/media_broker_producer.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "common/byte_order.h"
#include "device/device_constants.h"
#include "platform/media_broker.h"

namespace {
// Prepended to every video unit. Audio frames get none because publish() then uses a prefix of
// zero bytes.
constexpr uint8_t kStartCode[4] = {0, 0, 0, 1};
// Recreation races (another process unlinking the name meanwhile) settle within a few tries.
constexpr int kOpenAttempts = 8;

// Builds "call(): " followed by strerror(errno), so errno must hold the relevant code at the call.
// This is why callers save errno before close() and restore it afterwards.
[[noreturn]] void fail(const char* call) { throw std::runtime_error(std::string(call) + "(): " + std::strerror(errno)); }

// Compares every layout field the producer relies on, so a segment left behind by another version
// or kind is set up afresh rather than reused.
bool headerMatches(const uint8_t* base, StreamKind kind, const StreamGeometry& g) {
  return loadAcquire(base + kHdrMagic) == kSegmentMagic && loadAcquire(base + kHdrVersion) == kSegmentVersion &&
         loadAcquire(base + kHdrKind) == static_cast<uint32_t>(kind) && loadAcquire(base + kHdrSlots) == g.slots &&
         loadAcquire(base + kHdrUnits) == g.units && loadAcquire(base + kHdrDataBytes) == g.dataBytes;
}

// Zeroes the whole header, which resets published, producer and starts to 0, and marks every slot
// empty. The magic is stored last with release, so a subscriber that sees the magic also sees the
// other fields.
void setUp(uint8_t* base, StreamKind kind, const StreamGeometry& g) {
  std::memset(base, 0, kHeaderBytes);
  for (uint32_t s = 0; s < g.slots; ++s) storeRelaxed(base + g.slotOffset(s) + kSlotSequence, 0);
  storeRelaxed(base + kHdrVersion, kSegmentVersion);
  storeRelaxed(base + kHdrKind, static_cast<uint32_t>(kind));
  storeRelaxed(base + kHdrSlots, g.slots);
  storeRelaxed(base + kHdrUnits, g.units);
  storeRelaxed(base + kHdrDataBytes, g.dataBytes);
  storeRelease(base + kHdrMagic, kSegmentMagic);
}

// True when `name` still refers to the object open as fd (not unlinked or replaced).
bool stillNamed(const std::string& name, int fd) {
  // A fresh read-only open by name, compared by device and inode with fd. Returns false if the
  // name is gone or now belongs to a newer object.
  const int other = shm_open(name.c_str(), O_RDONLY | O_CLOEXEC, 0);
  if (other < 0) return false;
  struct stat a {}, b {};
  const bool same = fstat(fd, &a) == 0 && fstat(other, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
  close(other);
  return same;
}

}  // namespace

// Each pass of the loop either returns a producer, throws, or retries after losing a race. After
// kOpenAttempts retries it throws with EAGAIN.
std::unique_ptr<MediaBrokerProducer> MediaBrokerProducer::open(StreamKind kind, int pictureSize) {
  const std::string name = streamObjectName(kind, pictureSize);
  const StreamGeometry g = geometryOf(kind);
  for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
    bool created = false;
    // Tries to open an existing object first, so a segment left by a previous producer is reused
    // and running subscribers keep their mapping.
    int fd = shm_open(name.c_str(), O_RDWR | O_CLOEXEC, 0);
    if (fd < 0 && errno == ENOENT) {
      // O_EXCL lets only one racing process create the object. A loser gets EEXIST and retries the
      // plain open on the next pass.
      fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      if (fd < 0 && errno == EEXIST) continue;
      created = true;
    }
    if (fd < 0) fail("shm_open");
    // The lock dies with its holder, so a crashed producer never blocks its successor.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int err = errno;
      close(fd);
      // EWOULDBLOCK means another live producer holds the lock. It is reported as EBUSY.
      errno = err == EWOULDBLOCK ? EBUSY : err;
      fail("flock");
    }
    if (!stillNamed(name, fd)) {  // a predecessor replaced it between our open and our lock
      close(fd);
      continue;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0) {
      close(fd);
      fail("fstat");
    }
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    if (size != 0 && size != g.segmentBytes()) {
      // Another layout: subscribers may have it mapped, and shrinking it under
      // them would fault their reads. Replace the object instead.
      shm_unlink(name.c_str());
      close(fd);
      continue;
    }
    // A size of 0 means a new object, or one whose creator never reached ftruncate. Either way it
    // is grown to the full segment here.
    if (size == 0 && ftruncate(fd, static_cast<off_t>(g.segmentBytes())) != 0) {
      close(fd);
      fail("ftruncate");
    }
    void* p = mmap(nullptr, g.segmentBytes(), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) {
      const int err = errno;
      close(fd);
      errno = err;
      fail("mmap");
    }
    auto* base = static_cast<uint8_t*>(p);
    // Reinitialising discards any batches in the segment. A reused segment with a matching header
    // keeps its published count and slots.
    if (created || size == 0 || !headerMatches(base, kind, g)) setUp(base, kind, g);
    storeRelease(base + kHdrProducer, static_cast<uint32_t>(getpid()));
    // A plain load-add-store is enough here, because only the holder of the flock writes this
    // word.
    storeRelease(base + kHdrStarts, loadAcquire(base + kHdrStarts) + 1);
    return std::unique_ptr<MediaBrokerProducer>(new MediaBrokerProducer(kind, fd, base));
  }
  errno = EAGAIN;
  fail("shm_open");
}

std::unique_ptr<MediaBrokerProducer> MediaBrokerProducer::openVideo(int pictureSize) {
  if (pictureSize < 1 || pictureSize > kMediaBrokerMaxPictureSize) {
    errno = EINVAL;
    fail("openVideo");
  }
  return open(StreamKind::Video, pictureSize);
}

std::unique_ptr<MediaBrokerProducer> MediaBrokerProducer::openAudioIn() { return open(StreamKind::AudioIn, 0); }
std::unique_ptr<MediaBrokerProducer> MediaBrokerProducer::openAudioOut() { return open(StreamKind::AudioOut, 0); }

MediaBrokerProducer::MediaBrokerProducer(StreamKind kind, int fd, uint8_t* base)
    : kind_(kind), geometry_(geometryOf(kind)), fd_(fd), base_(base) {}

// Writing 0 to the producer word marks a clean stop. The object keeps its name, so the next open()
// reuses it. Closing fd_ releases the flock.
MediaBrokerProducer::~MediaBrokerProducer() {
  storeRelease(base_ + kHdrProducer, 0);
  munmap(base_, geometry_.segmentBytes());
  close(fd_);
}

// Reads the shared counter, so it includes batches from earlier producers of the same segment,
// unless setUp reset it.
uint32_t MediaBrokerProducer::published() const { return loadAcquire(base_ + kHdrPublished); }

int MediaBrokerProducer::publishVideo(const MediaBrokerNal* units, size_t count, uint64_t timestampUs) {
  // Audio streams are rejected, so no start codes ever land in an audio slot.
  if (kind_ != StreamKind::Video) return -1;
  return publish(units, count, timestampUs, true);
}

int MediaBrokerProducer::publishAudio(const uint8_t* samples, size_t size, uint64_t timestampUs) {
  // AudioIn and AudioOut both pass. The size must be exactly one frame of the stream's geometry,
  // never a partial frame.
  if (kind_ == StreamKind::Video || samples == nullptr || size != geometry_.dataBytes) return -1;
  const MediaBrokerNal frame{samples, geometry_.dataBytes};
  return publish(&frame, 1, timestampUs, false);
}

int MediaBrokerProducer::publish(const MediaBrokerNal* units, size_t count, uint64_t timestampUs, bool startCodes) {
  // Every check finishes before the slot is touched, so a rejected call leaves the segment
  // unchanged.
  if (units == nullptr || count == 0 || count > geometry_.units) return -1;
  const size_t prefix = startCodes ? sizeof kStartCode : 0;
  size_t total = 0;
  // Running total including start codes. For example, units of 10 and 20 bytes need 4+10+4+20 = 38
  // bytes, and the call fails as soon as the total passes dataBytes.
  for (size_t i = 0; i < count; ++i) {
    if (units[i].data == nullptr || units[i].size == 0) return -1;
    total += prefix + units[i].size;
    if (total > geometry_.dataBytes) return -1;
  }
  // Follows the shared counter, not a local one, so a new producer continues the numbering the
  // subscribers already saw.
  uint32_t sequence = loadAcquire(base_ + kHdrPublished) + 1;
  // Wrap example: if published is 0xFFFFFFFF, the next batch is numbered 1, not 0.
  if (sequence == 0) sequence = 1;  // 0 marks a slot being written
  // The batch lands in slot sequence % slots. With 4 slots, batch 6 overwrites slot 2, the slot
  // that held batch 2.
  uint8_t* slot = base_ + geometry_.slotOffset(sequence);
  // Seqlock write: readers that copy this slot meanwhile see its sequence
  // change and drop what they copied.
  storeRelaxed(slot + kSlotSequence, 0);
  // Keeps the zero sequence from becoming visible after the count and data writes that follow.
  __atomic_thread_fence(__ATOMIC_RELEASE);
  writeLe32(slot + kSlotCount, static_cast<uint32_t>(count));
  writeLe32(slot + kSlotDataSize, static_cast<uint32_t>(total));
  uint8_t* record = slot + kSlotUnits;
  uint8_t* out = slot + geometry_.dataOffset();
  for (size_t i = 0; i < count; ++i, record += kUnitRecordBytes) {
    const uint32_t size = static_cast<uint32_t>(prefix + units[i].size);
    writeLe32(record + kUnitSize, size);
    // For video, stores the low five bits of each unit's first byte (the NAL header). Audio frames
    // store 0.
    writeLe32(record + kUnitType, startCodes ? units[i].data[0] & 0x1Fu : 0u);
    writeLe64(record + kUnitTimestamp, timestampUs);
    std::memcpy(out, kStartCode, prefix);
    std::memcpy(out + prefix, units[i].data, units[i].size);
    out += size;
  }
  // The slot's sequence is set before published advances, so a reader that follows published finds
  // the slot already complete.
  storeRelease(slot + kSlotSequence, sequence);
  storeRelease(base_ + kHdrPublished, sequence);
  // Wakes every process waiting on published, not just one, since all subscribers need the new
  // batch.
  futexWakeAll(base_ + kHdrPublished);
  return 0;
}

void MediaBrokerProducer::remove(StreamKind kind, int pictureSize) {
  // The return value is ignored. Processes that have the object mapped keep their mapping after
  // the name is gone.
  shm_unlink(streamObjectName(kind, pictureSize).c_str());
}
