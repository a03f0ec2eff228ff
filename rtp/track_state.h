// TrackState: one client's view of one track of the shared packet stream,
// for the life of its connection. The client's transports send their own
// copy of each shared packet's header, with the client's SSRC, and hold media
// back until the video has seen an SPS, so a client joining mid-stream starts
// on a decodable picture and gets audio only once its video runs. A client
// whose numbering is already under way (it started on the channel's last key
// frame, or an earlier transport of its connection sent packets, possibly of
// another channel) numbers the track on from its last packet: its copies of
// the headers carry the channel's sequence number plus an offset of its own,
// fixed at the first packet it sends from then on.
//
// Threads: the track's pump calls nextForwarded and copyHeader (the video
// pump for the video track, the audio pump for the audio track), the audio
// pump reads the video track's flag, and a failed interleaved write (either
// pump, or an RTCP report on the loop thread) clears it; the flag is atomic
// for that reason. The loop thread calls copyHeader (the key frame at start)
// and continueAtNextSps while no pump delivers.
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
  bool hasKeyFrame() const { return keyFrameSeen_.load(std::memory_order_relaxed); }
  // Forwarding resumes at the next SPS (after a dropped interleaved write).
  void resetKeyFrame() { keyFrameSeen_.store(false, std::memory_order_relaxed); }
  // Forwarding resumes at the next SPS, which this client gets as the
  // number after its last packet, and the packets after it follow without a
  // gap: after the channel's last key frame went out, and when a new
  // transport takes over (a PLAY after PAUSE, a SETUP that moves the stream,
  // a PLAY of another channel), so that under the same SSRC the numbering
  // never runs backwards.
  void continueAtNextSps();

  uint32_t ssrc() const { return ssrc_; }

 private:
  const uint32_t ssrc_;                   // fixed at SETUP; read-only afterwards
  std::atomic<bool> keyFrameSeen_{false};  // atomic: see above
  // Added to the channel's sequence numbers (modulo 65536); 0 while the
  // client's numbering is the channel's own.
  uint16_t sequenceOffset_ = 0;
  bool renumberPending_ = false;  // the next packet copied sets sequenceOffset_ from nextSequence_
  bool numbered_ = false;         // a packet was copied
  uint16_t nextSequence_ = 0;     // the number after this client's latest packet
};
