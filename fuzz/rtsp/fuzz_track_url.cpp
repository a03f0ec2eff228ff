// Request URL grammar, of a plain or an encrypted connection (the first byte
// chooses): what was refused changed nothing, and an accepted URL composes
// into a URL that fits its 1024-byte area and parses back to the same host,
// port, channel and scheme.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "rtsp/track_url.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr uint32_t kChannels = 3;
  if (size == 0) return 0;
  const bool secure = (data[0] & 1) != 0;
  const TrackUrl untouched;
  TrackUrl url;
  url.secure = secure;
  const std::string_view uri(reinterpret_cast<const char*>(data + 1), size - 1);
  const TrackUrlStatus status = parseTrackUrl(url, uri, kChannels);
  if (status == TrackUrlStatus::NotTrackUrl &&
      (url.host != untouched.host || url.port != untouched.port || url.channelIndex != untouched.channelIndex))
    std::abort();
  if (status != TrackUrlStatus::Accepted) return 0;
  if (url.channelIndex >= kChannels || (url.rtspsScheme && !secure)) std::abort();
  const std::string base = baseUrl(url);
  if (base.size() >= 1023) std::abort();  // would have been cut
  // A host with a second "@" or a NUL is not printed back as received.
  if (url.host.find('@') != std::string::npos || url.host.find('\0') != std::string::npos) return 0;
  TrackUrl again;
  again.secure = secure;
  if (parseTrackUrl(again, base + "/", kChannels) != TrackUrlStatus::Accepted) std::abort();
  if (again.host != url.host || again.port != url.port || again.channelIndex != url.channelIndex ||
      again.rtspsScheme != url.rtspsScheme)
    std::abort();
  return 0;
}
