#include "rtp/media_session.h"

MediaSession::Numbering MediaSession::numbering() const {
  const RTCP::Counts none;
  return {videoTrack_.numbering(), audioTrack_.numbering(), videoRtcp_ ? videoRtcp_->counts() : none,
          audioRtcp_ ? audioRtcp_->counts() : none};
}

void MediaSession::continueNumbering(const Numbering& numbering) {
  videoTrack_.continueNumbering(numbering.video);
  audioTrack_.continueNumbering(numbering.audio);
  if (videoRtcp_) videoRtcp_->continueCounts(numbering.videoReports);
  if (audioRtcp_) audioRtcp_->continueCounts(numbering.audioReports);
}
