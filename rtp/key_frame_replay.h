// KeyFrameReplay: cuts a channel's cached key frame into RTP packets for one
// client whose stream starts now, with the channel's payload format but a
// packet counter of its own, so that the channel's shared sequence numbers
// stay untouched; the client then numbers the live stream on from the last
// packet of the replay (MediaSession::continueAtNextSps), and its audio starts
// with the key frame, not with the live stream's next one. The key frame is
// stamped with the time it is sent, not the time it was taken (up to a
// key-frame interval ago): a player that anchors its playout on the first
// packet then plays the live stream behind it as it comes, not late by the
// key frame's age. Its picture is as old as it is, and its first sender
// report pairs the stamp with the send time, on the same line as the live
// stream's reports.
//
// Thread: the loop thread, while no pump delivers; one object serves every channel.
#pragma once

#include <sys/time.h>

#include <cstdint>

#include "rtp/h264_packetizer.h"
#include "rtp/key_frame_cache.h"
#include "rtp/media_session.h"
#include "rtp/packet_batch.h"

class KeyFrameReplay {
 public:
  KeyFrameReplay();
  KeyFrameReplay(const KeyFrameReplay&) = delete;
  KeyFrameReplay& operator=(const KeyFrameReplay&) = delete;

  // Sends the key frame `cache` holds to `session` at `now` (wall clock),
  // kKeyFrameReplayPackets packets per part; the session's statuses or-ed.
  // MediaStatus::Ok, and nothing sent, for an empty cache.
  MediaStatus send(const KeyFrameCache& cache, MediaSession& session, const timeval& now);

 private:
  // Hands the cut packets to the session and empties the batch.
  MediaStatus flush();

  H264RTP packetizer_;
  PacketBatch batch_;
  // Set for one send.
  MediaSession* target_ = nullptr;
  timeval sentAt_{};
  MediaStatus result_ = MediaStatus::Ok;
};
