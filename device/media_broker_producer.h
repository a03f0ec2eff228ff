// Producer side of the host media broker: the camera feed tool and the tests
// publish through it what the device's encoder and microphone would, and the
// audio-out publisher of platform/media_broker.h what the service plays.
// One producer per stream at a time; a producer serves one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "device/media_broker_segment.h"

// One NAL unit from its header byte on, without a start code.
struct MediaBrokerNal {
  const uint8_t* data;
  uint32_t size;
};

class MediaBrokerProducer {
 public:
  // Takes the stream over: reuses the segment a previous producer left, so
  // that running subscribers carry on, or creates it. Throws
  // std::runtime_error ("call(): " + strerror) on failure, also when another
  // producer holds the stream.
  static std::unique_ptr<MediaBrokerProducer> openVideo(int pictureSize);
  static std::unique_ptr<MediaBrokerProducer> openAudioIn();
  static std::unique_ptr<MediaBrokerProducer> openAudioOut();
  ~MediaBrokerProducer();
  MediaBrokerProducer(const MediaBrokerProducer&) = delete;
  MediaBrokerProducer& operator=(const MediaBrokerProducer&) = delete;

  // Publishes one access unit; each unit gets a 4-byte start code and the
  // timestamp (microseconds). 0, or -1 when it is empty or exceeds the slot
  // (units or bytes): nothing is published then.
  int publishVideo(const MediaBrokerNal* units, size_t count, uint64_t timestampUs);
  // Publishes one frame of an audio stream, kAudioInFrameBytes (kAudioOutFrameBytes)
  // bytes. 0, or -1 for another size or a video stream.
  int publishAudio(const uint8_t* samples, size_t size, uint64_t timestampUs);
  // Batches published on this segment so far, by every producer (wraps).
  uint32_t published() const;

  // Deletes a stream's segment (tests and clean-up): subscribers keep their
  // mapping and attach to a new segment once a producer makes one.
  static void remove(StreamKind kind, int pictureSize);

 private:
  MediaBrokerProducer(StreamKind kind, int fd, uint8_t* base);
  static std::unique_ptr<MediaBrokerProducer> open(StreamKind kind, int pictureSize);
  int publish(const MediaBrokerNal* units, size_t count, uint64_t timestampUs, bool startCodes);

  const StreamKind kind_;
  const StreamGeometry geometry_;
  const int fd_;   // holds the flock that makes this the stream's only producer
  uint8_t* base_;  // read-write mapping of the whole segment
};
