// TrackState: one client's view of one track of the shared packet stream. The
// session sends its own copy of each shared packet's header, with its SSRC,
// and holds media back
// until its video has seen an SPS, so a client joining mid-stream starts on a
// decodable picture and gets audio only once its video runs. A client that
// started on the channel's last key frame numbers the live stream on from it:
// its copies of the headers carry the channel's sequence number plus an
// offset of its own, fixed at the first live SPS.
//
// Threads: the video pump calls nextForwarded and copyHeader, the audio pump
// reads the video track's flag, and a failed interleaved write (either pump,
// or an RTCP report on the loop thread) clears it; the flag is atomic for that
// reason. continueAtNextSps runs on the loop thread while no pump delivers.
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
  // (big-endian, bytes 8-11) and sequence number.
  void copyHeader(const unsigned char* packet, unsigned char* header) const;
  // The first packet from `from` on that this video track forwards, noting on
  // the way an SPS carried in a single NAL unit packet (byte 12 type 7);
  // packets.count when there is none. Each packet holds at least 13 bytes.
  unsigned int nextForwarded(PacketSpan packets, unsigned int from);
  bool hasKeyFrame() const { return keyFrameSeen_.load(std::memory_order_relaxed); }
  // Forwarding resumes at the next SPS (after a dropped interleaved write).
  void resetKeyFrame() { keyFrameSeen_.store(false, std::memory_order_relaxed); }
  // After the channel's last key frame went out, numbered up to
  // nextSequence - 1: forwarding resumes at the next SPS, which this client
  // gets as nextSequence, and the packets after it follow without a gap.
  void continueAtNextSps(uint16_t nextSequence);

  // How this client numbers the channel's packets, carried from one of its
  // transports to the next (a PLAY after PAUSE, a SETUP that moves the
  // stream), so that its numbering never runs backwards.
  struct Numbering {
    uint16_t offset = 0;
    bool pending = false;  // set at the next SPS from `next`
    uint16_t next = 0;
  };
  Numbering numbering() const { return {sequenceOffset_, renumberPending_, nextSequence_}; }
  void setNumbering(const Numbering& numbering);

  uint32_t ssrc() const { return ssrc_; }

 private:
  // `sps` starts forwarding: a pending renumbering takes effect.
  void startAt(const RtpPacketRef& sps);

  const uint32_t ssrc_;                   // fixed at SETUP; read-only afterwards
  std::atomic<bool> keyFrameSeen_{false};  // atomic: see above
  // Added to the channel's sequence numbers (modulo 65536); 0 unless the
  // client started on the cached key frame.
  uint16_t sequenceOffset_ = 0;
  bool renumberPending_ = false;  // the next SPS sets sequenceOffset_ from nextSequence_
  uint16_t nextSequence_ = 0;
};
