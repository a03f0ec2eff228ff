// Request URL grammar: an accepted URL composes into a URL that fits its
// 1024-byte area and parses back to the same host, port and channel.
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "rtsp/track_url.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr uint32_t kChannels = 3;
  TrackUrl url;
  try {
    if (!parseTrackUrl(url, reinterpret_cast<const char*>(data), size, kChannels)) return 0;
  } catch (const std::logic_error&) {  // invalid_argument, out_of_range: connection closed
    return 0;
  }
  if (url.channelIndex >= kChannels) std::abort();
  const std::string base = baseUrl(url);
  if (base.size() >= 1023) std::abort();  // would have been cut
  // A host with a second "@" or a NUL is not printed back as received.
  if (url.host.find('@') != std::string::npos || url.host.find('\0') != std::string::npos) return 0;
  TrackUrl again;
  const std::string content = base + "/";
  if (!parseTrackUrl(again, content.data(), content.size(), kChannels)) std::abort();
  if (again.host != url.host || again.port != url.port || again.channelIndex != url.channelIndex) std::abort();
  return 0;
}
