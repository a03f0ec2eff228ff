// The request URL grammar: rtsp://host:port/channelN[/...], and the URLs the
// service composes from it. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// One per track inside the per-connection RTSP state. seq and rtptime are
// never changed after construction; Rtp-Info reports them (always 0).
struct TrackUrl {
  std::string host = "127.0.0.1";
  uint16_t port = 0;
  uint8_t channelIndex = 0;  // zero-based
  int32_t trackNumber = 0;   // 0 video, 1 audio
  uint16_t seq = 0;
  uint32_t rtptime = 0;
};

// Updates host, port and channel index of `url` from `uri` and returns true
// when the URL names a channel 1..channels. Host and port stay changed when
// only the channel check fails (the channel index is then 0). Refuses, without
// any change, a URI that is not rtsp://host:port/channel..., and one whose
// host is longer than kMaxUrlHostLength.
// Throws std::invalid_argument / std::out_of_range when the port or channel
// number does not convert (the caller closes the connection).
bool parseTrackUrl(TrackUrl& url, const char* uri, size_t length, uint32_t channels);

// rtsp://host:port/channelN
std::string baseUrl(const TrackUrl& url);
// baseUrl followed by "/track" and the track number.
std::string trackUrl(const TrackUrl& url);

// Cuts `text` at every `delimiter`, keeping empty pieces (also a last one
// after a trailing delimiter); an empty text gives no pieces.
std::vector<std::string> splitText(const std::string& text, const std::string& delimiter);
