// TrackState: one client's view of one track of the shared packet stream,
// for the life of its connection. The client's transports send their own
// copy of each shared packet's header, with the client's SSRC, and hold media
// back until its video has a key frame, so a client joining mid-stream starts
// on a decodable picture and gets audio only once its video runs: from the
// live stream's next SPS on, or from the channel's last key frame, sent whole
// at its start (the live video then waits for the next SPS, the audio does
// not). A client whose numbering is already under way (it started on the
// channel's last key frame, or an earlier transport of its connection sent
// packets, possibly of another channel) numbers the track on from its last
// packet: its copies of the headers carry the channel's sequence number plus
// an offset of its own,
// fixed at the first packet it sends from then on.
//
// Threads: the track's pump calls nextForwarded and copyHeader (the video
// pump for the video track, the audio pump for the audio track), the audio
// pump reads the video track's start, and a failed interleaved write (either
// pump, or an RTCP report on the loop thread) resets it; the start is atomic
// for that reason. The loop thread calls copyHeader (the key frame at start),
// continueAtNextSps and startTransport while no pump delivers.
#pragma once

#include <atomic>
#include <cstdint>

#include "rtp/packet_batch.h"

class TrackState {
 public:
  explicit TrackState(uint32_t ssrc = 0) : ssrc_(ssrc) {}
  TrackState(const TrackState&) = delete;
  TrackState& operator=(const TrackState&) = delete;

  // Copies the packet's 12-byte header into `header` with this track's SSRC
  // (big-endian, bytes 8-11) and sequence number; the packet counts as this
  // client's latest.
  void copyHeader(const unsigned char* packet, unsigned char* header);
  // The first packet from `from` on that this video track forwards, noting on
  // the way an SPS carried in a single NAL unit packet (byte 12 type 7);
  // packets.count when there is none. Each packet holds at least 13 bytes.
  unsigned int nextForwarded(PacketSpan packets, unsigned int from);
  // The video forwards the live stream.
  bool hasKeyFrame() const { return start_.load(std::memory_order_relaxed) == Start::Live; }
  // The client's video has started, on the live stream or on the replayed
  // key frame: its audio goes out.
  bool videoStarted() const { return start_.load(std::memory_order_relaxed) != Start::Waiting; }
  // Forwarding (and the audio) resumes at the next SPS (after a dropped
  // interleaved write).
  void resetKeyFrame() { start_.store(Start::Waiting, std::memory_order_relaxed); }
  // After the channel's last key frame went out: forwarding resumes at the
  // next SPS, which this client gets as the number after the key frame's
  // last packet, and the packets after it follow without a gap. The video
  // counts as started if the key frame went out whole.
  void continueAtNextSps();
  // A new transport takes the track over (a PLAY after PAUSE, a SETUP that
  // moves the stream, a PLAY of another channel): it waits for the next SPS,
  // its audio too, and numbers on from the client's last packet, so that
  // under the same SSRC the numbering never runs backwards.
  void startTransport();

  uint32_t ssrc() const { return ssrc_; }

 private:
  // Waiting for an SPS; Replayed: started on the replayed key frame, the live
  // stream waiting for its next SPS; Live: forwarding the live stream.
  enum class Start : uint8_t { Waiting, Replayed, Live };

  const uint32_t ssrc_;                     // fixed at SETUP; read-only afterwards
  std::atomic<Start> start_{Start::Waiting};  // atomic: see above
  // Added to the channel's sequence numbers (modulo 65536); 0 while the
  // client's numbering is the channel's own.
  uint16_t sequenceOffset_ = 0;
  bool renumberPending_ = false;  // the next packet copied sets sequenceOffset_ from nextSequence_
  bool numbered_ = false;         // a packet was copied
  uint16_t nextSequence_ = 0;     // the number after this client's latest packet
};
