// Shared-memory layout of one media broker stream, known to its producer and
// its subscribers (all on one device, so one ABI). Host-only.
//
// One POSIX object per stream: "/MediaBroker<instance>Video<code>",
// "/MediaBroker<instance>AudioIn" or "/MediaBroker<instance>AudioOut" (the
// loudspeaker: the service produces it, the audio service subscribes). Header,
// then a ring of slots; batch number N (1, 2, ... wrapping, never 0) lives in
// slot N % slots.
//
//  header  0 magic          u32  written last when the segment is set up
//          4 version        u32
//          8 kind           u32  StreamKind
//         12 slots          u32
//         16 units          u32  unit records per slot
//         20 dataBytes      u32  unit bytes per slot
//         24 published      u32  newest complete batch (0: none yet); futex word
//         28 producer       u32  pid of the producer, 0 after a clean stop
//         32 starts         u32  producers that took the segment so far
//         36..63 reserved
//  slot    0 sequence       u32  batch number held; 0 while the producer writes it
//          4 count          u32  units in the batch
//          8 dataSize       u32  bytes of the units together
//         12 reserved
//         16 unit records, 16 bytes each: size u32, type u32, timestamp u64
//         16 + units*16: unit bytes, each with its 4-byte start code
// Integers are little-endian (the byte_order helpers); the header and slot
// sequence words are aligned and accessed atomically: they are the seqlock.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

enum class StreamKind : uint32_t { Video = 1, AudioIn = 2, AudioOut = 3 };

constexpr uint32_t kSegmentMagic = 0x3152424D;  // "MBR1"
constexpr uint32_t kSegmentVersion = 1;
constexpr size_t kHdrMagic = 0;
constexpr size_t kHdrVersion = kHdrMagic + 4;
constexpr size_t kHdrKind = kHdrVersion + 4;
constexpr size_t kHdrSlots = kHdrKind + 4;
constexpr size_t kHdrUnits = kHdrSlots + 4;
constexpr size_t kHdrDataBytes = kHdrUnits + 4;
constexpr size_t kHdrPublished = kHdrDataBytes + 4;
constexpr size_t kHdrProducer = kHdrPublished + 4;
constexpr size_t kHdrStarts = kHdrProducer + 4;
constexpr size_t kHeaderBytes = 64;

constexpr size_t kSlotSequence = 0;
constexpr size_t kSlotCount = kSlotSequence + 4;
constexpr size_t kSlotDataSize = kSlotCount + 4;
constexpr size_t kSlotUnits = 16;
constexpr size_t kUnitRecordBytes = 16;
constexpr size_t kUnitSize = 0;
constexpr size_t kUnitType = kUnitSize + 4;
constexpr size_t kUnitTimestamp = kUnitType + 4;

struct StreamGeometry {
  uint32_t slots;
  uint32_t units;
  uint32_t dataBytes;
  size_t slotBytes() const;
  size_t segmentBytes() const;
  size_t slotOffset(uint32_t sequence) const;
  size_t dataOffset() const;  // within a slot
};
StreamGeometry geometryOf(StreamKind kind);

// Segment names carry an instance so that tests can run beside a simulated device.
void setMediaBrokerInstance(const char* instance);
// Whether a tool may take `name` (from its command line) as an instance: 1 to
// 64 letters and digits, as it becomes part of shared-memory object names.
bool isMediaBrokerInstanceName(const std::string& name);
// "/MediaBroker<instance>Video<code>", "/MediaBroker<instance>AudioIn" or
// "/MediaBroker<instance>AudioOut".
std::string streamObjectName(StreamKind kind, int pictureSize);

uint32_t loadAcquire(const uint8_t* word);
uint32_t loadRelaxed(const uint8_t* word);
void storeRelease(uint8_t* word, uint32_t value);
void storeRelaxed(uint8_t* word, uint32_t value);

// Futex on a header word of a shared mapping (works across processes).
// Waits at most timeoutUs while *word == expected.
void futexWait(const uint8_t* word, uint32_t expected, long timeoutUs);
void futexWakeAll(uint8_t* word);

// A read-only mapping of a stream as a subscriber sees it.
struct StreamMapping {
  const uint8_t* base = nullptr;
  size_t size = 0;
  dev_t dev = 0;
  ino_t ino = 0;
};
// Maps the stream if its producer has set it up with this build's layout.
// kAbsent: no object of its name; kNotReady: one that is not (yet) such a stream.
enum class AttachResult { kMapped, kAbsent, kNotReady };
AttachResult attachStream(StreamKind kind, int pictureSize, StreamMapping& mapping);
void detachStream(StreamMapping& mapping);
// True while the stream's name still refers to the mapped object.
bool streamStillNamed(StreamKind kind, int pictureSize, const StreamMapping& mapping);
