#include "rtsp/track_url.h"

#include <cstdio>

#include "rtsp/leading_number.h"
#include "rtsp/rtsp_constants.h"

namespace {
constexpr std::string_view kScheme = "rtsp:";
constexpr std::string_view kSecureScheme = "rtsps:";
constexpr std::string_view kChannelWord = "channel";

TrackUrlStatus numberFailure(NumberStatus status) {
  return status == NumberStatus::NoDigits ? TrackUrlStatus::NoNumber : TrackUrlStatus::NumberOutOfRange;
}
}  // namespace

TrackUrlStatus parseTrackUrl(TrackUrl& url, std::string_view uri, uint32_t channels) {
  // Pieces 0 to 3 between the first four "/"-separated boundaries; at least
  // three "/" are needed for a piece 3 (which may be empty).
  std::string_view pieces[4];
  size_t start = 0;
  for (int piece = 0; piece < 3; ++piece) {
    const size_t slash = uri.find('/', start);
    if (slash == std::string_view::npos) return TrackUrlStatus::NotTrackUrl;
    pieces[piece] = uri.substr(start, slash - start);
    start = slash + 1;
  }
  pieces[3] = uri.substr(start, uri.find('/', start) - start);
  const bool rtspsScheme = url.secure && pieces[0] == kSecureScheme;
  if ((pieces[0] != kScheme && !rtspsScheme) || !pieces[1].empty() ||
      pieces[3].find(kChannelWord) == std::string_view::npos)
    return TrackUrlStatus::NotTrackUrl;

  std::string_view authority = pieces[2];
  const size_t at = authority.find('@');
  if (at != std::string_view::npos) authority.remove_prefix(at + 1);  // user information is not ours to keep
  const size_t colon = authority.find(':');
  if (colon == std::string_view::npos || authority.find(':', colon + 1) != std::string_view::npos ||
      colon > kMaxUrlHostLength)
    return TrackUrlStatus::NotTrackUrl;

  const LeadingNumber port = parseLeadingNumber(authority.substr(colon + 1));
  if (port.status != NumberStatus::Ok) return numberFailure(port.status);
  url.host.assign(authority.data(), colon);
  url.rtspsScheme = rtspsScheme;
  url.port = static_cast<uint16_t>(port.value);

  // From the 8th character on, wherever "channel" was found.
  const std::string_view channelText =
      pieces[3].size() > kChannelWord.size() ? pieces[3].substr(kChannelWord.size()) : std::string_view();
  const LeadingNumber channel = parseLeadingNumber(channelText);
  if (channel.status != NumberStatus::Ok) return numberFailure(channel.status);
  url.channelIndex = static_cast<uint8_t>(static_cast<int64_t>(channel.value) - 1);  // modulo 256: channel0 is 255
  if (url.channelIndex + 1u <= channels) return TrackUrlStatus::Accepted;
  url.channelIndex = 0;
  return TrackUrlStatus::UnknownChannel;
}

std::string baseUrl(const TrackUrl& url) {
  // Host is bounded by parseTrackUrl, so this always fits.
  char text[1024];
  std::snprintf(text, sizeof text, "%s://%s:%hu/channel%i", url.rtspsScheme ? "rtsps" : "rtsp", url.host.c_str(),
                url.port, url.channelIndex + 1);
  return text;
}

std::string trackUrl(const TrackUrl& url) { return baseUrl(url) + "/track" + std::to_string(url.trackNumber); }
