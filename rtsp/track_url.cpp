#include "rtsp/track_url.h"

#include <cstdio>

#include "rtsp/rtsp_constants.h"

namespace {
constexpr size_t kChannelWordLength = 7;  // "channel"
}  // namespace

std::vector<std::string> splitText(const std::string& text, const std::string& delimiter) {
  std::vector<std::string> pieces;
  if (text.empty()) return pieces;
  if (delimiter.empty()) {
    pieces.push_back(text);
    return pieces;
  }
  size_t start = 0;
  for (;;) {
    const size_t at = text.find(delimiter, start);
    if (at == std::string::npos) break;
    pieces.push_back(text.substr(start, at - start));
    start = at + delimiter.size();
  }
  pieces.push_back(text.substr(start));
  return pieces;
}

bool parseTrackUrl(TrackUrl& url, const char* uri, size_t length, uint32_t channels) {
  const std::vector<std::string> pieces = splitText(std::string(uri, length), "/");
  if (pieces.size() < 4) return false;
  if (pieces[0] != "rtsp:" || !pieces[1].empty() || pieces[3].find("channel") == std::string::npos)
    return false;

  std::string authority = pieces[2];
  const size_t at = authority.find('@');
  if (at != std::string::npos) authority.erase(0, at + 1);  // user information is not ours to keep
  const std::vector<std::string> hostPort = splitText(authority, ":");
  if (hostPort.size() != 2 || hostPort[0].size() > kMaxUrlHostLength) return false;

  const int port = std::stoi(hostPort[1]);
  url.host = hostPort[0];
  url.port = static_cast<uint16_t>(port);

  const std::string channelText = pieces[3].size() > kChannelWordLength ? pieces[3].substr(kChannelWordLength) : "";
  const int channel = std::stoi(channelText);
  url.channelIndex = static_cast<uint8_t>(static_cast<int64_t>(channel) - 1);  // modulo 256: channel0 is 255
  if (url.channelIndex + 1u <= channels) return true;
  url.channelIndex = 0;
  return false;
}

std::string baseUrl(const TrackUrl& url) {
  // Host is bounded by parseTrackUrl, so this always fits.
  char text[1024];
  std::snprintf(text, sizeof text, "rtsp://%s:%hu/channel%i", url.host.c_str(), url.port, url.channelIndex + 1);
  return text;
}

std::string trackUrl(const TrackUrl& url) { return baseUrl(url) + "/track" + std::to_string(url.trackNumber); }
