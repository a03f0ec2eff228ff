// The request URL grammar: rtsp://host:port/channelN[/...] (also rtsps:// on
// an encrypted connection), and the URLs the
// service composes from it. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// One per track inside the per-connection RTSP state. seq and rtptime are
// never changed after construction; Rtp-Info reports them (always 0).
struct TrackUrl {
  std::string host = "127.0.0.1";
  uint16_t port = 0;
  uint8_t channelIndex = 0;  // zero-based
  int32_t trackNumber = 0;   // 0 video, 1 audio
  uint16_t seq = 0;
  uint32_t rtptime = 0;
  bool secure = false;       // an RTSPS (TLS) connection's URL; set before parsing
  bool rtspsScheme = false;  // the URI said rtsps:// (some clients say rtsp:// over TLS too)
};

enum class TrackUrlStatus : uint32_t {
  Accepted = 0,        // host, port and channel index taken; the channel is one of 1..channels
  UnknownChannel = 1,  // host and port taken, channel index 0
  NotTrackUrl = 2,     // not rtsp://host:port/...channel..., or the host is too long: nothing changed
  // The port or channel number does not convert (see rtsp/leading_number.h):
  // the caller closes the connection. A bad port changes nothing; a bad
  // channel leaves host and port taken.
  NoNumber = 3,
  NumberOutOfRange = 4,
};

// Updates host, port and channel index of `url` from `uri`, checking the
// channel against the number of configured `channels`.
//
// The URI is cut at every "/": piece 0 must be "rtsp:" (or "rtsps:" for a
// secure `url`), piece 1 empty and
// piece 3 must contain "channel". Piece 2 (after any user information up to
// the first "@") must hold exactly one ":" between the host (at most
// kMaxUrlHostLength characters) and the port. The channel number starts at
// the 8th character of piece 3; its index is (number - 1) modulo 256, so
// channel0 is 255 and never accepted. Numbers are truncated to their field
// (a port of 70000 is 4464).
TrackUrlStatus parseTrackUrl(TrackUrl& url, std::string_view uri, uint32_t channels);

// rtsp://host:port/channelN (rtsps:// where the URI said so)
std::string baseUrl(const TrackUrl& url);
// baseUrl followed by "/track" and the track number.
std::string trackUrl(const TrackUrl& url);
