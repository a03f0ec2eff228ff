#include "rtsp/track_url.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

struct UrlRow {
  const char* name;
  std::string uri;
  uint32_t channels;
  bool accepted;
  std::string host;
  uint16_t port;
  uint8_t channelIndex;
};

TEST(ParseTrackUrl, TableOfUrls) {
  const std::vector<UrlRow> rows = {
      {"second of two channels", "rtsp://10.0.0.5:554/channel2/track=1", 2, true, "10.0.0.5", 554, 1},
      {"channel beyond the configured ones keeps host and port", "rtsp://10.0.0.5:554/channel2/track=1", 1, false,
       "10.0.0.5", 554, 0},
      {"no port", "rtsp://10.0.0.5/channel1", 1, false, "127.0.0.1", 0, 0},
      {"single slash", "rtsp:/10.0.0.5:554/channel1", 1, false, "127.0.0.1", 0, 0},
      {"user information dropped", "rtsp://alice:pw@cam.local:8554/channel1", 1, true, "cam.local", 8554, 0},
      {"port modulo 65536", "rtsp://h:70000/channel1", 1, true, "h", 4464, 0},
      {"port leading digits only", "rtsp://h:554x/channel1", 1, true, "h", 554, 0},
      {"channel0 wraps to 255 and fails", "rtsp://h:554/channel0", 3, false, "h", 554, 0},
      {"trailing slash of Content-Base", "rtsp://h:554/channel1/", 1, true, "h", 554, 0},
      {"wrong scheme", "http://h:554/channel1", 1, false, "127.0.0.1", 0, 0},
      {"no channel word", "rtsp://h:554/stream1", 1, false, "127.0.0.1", 0, 0},
      {"too few pieces", "rtsp://h:554", 1, false, "127.0.0.1", 0, 0},
      {"three colons", "rtsp://h:1:2/channel1", 1, false, "127.0.0.1", 0, 0},
      {"host of 255 characters", "rtsp://" + std::string(255, 'h') + ":554/channel1", 1, true, std::string(255, 'h'),
       554, 0},
      {"host of 256 characters refused", "rtsp://" + std::string(256, 'h') + ":554/channel1", 1, false, "127.0.0.1",
       0, 0},
  };
  for (const UrlRow& row : rows) {
    SCOPED_TRACE(row.name);
    TrackUrl url;
    EXPECT_EQ(parseTrackUrl(url, row.uri.data(), row.uri.size(), row.channels), row.accepted);
    EXPECT_EQ(url.host, row.host);
    EXPECT_EQ(url.port, row.port);
    EXPECT_EQ(url.channelIndex, row.channelIndex);
  }
}

TEST(ParseTrackUrl, NumbersThatDoNotConvertThrow) {
  const std::vector<std::string> uris = {"rtsp://h:554/channel", "rtsp://h:554/xchannel1", "rtsp://h:x/channel1",
                                         "rtsp://h:99999999999/channel1"};
  for (const std::string& uri : uris) {
    SCOPED_TRACE(uri);
    TrackUrl url;
    EXPECT_ANY_THROW(parseTrackUrl(url, uri.data(), uri.size(), 1));
  }
}

TEST(ComposeUrl, BaseAndTrack) {
  TrackUrl url;
  url.host = "192.168.1.20";
  url.port = 554;
  EXPECT_EQ(baseUrl(url), "rtsp://192.168.1.20:554/channel1");
  EXPECT_EQ(trackUrl(url), "rtsp://192.168.1.20:554/channel1/track0");
  url.channelIndex = 2;
  url.trackNumber = 1;
  EXPECT_EQ(trackUrl(url), "rtsp://192.168.1.20:554/channel3/track1");
}

TEST(SplitText, Pieces) {
  EXPECT_EQ(splitText("", "/"), std::vector<std::string>{});
  EXPECT_EQ(splitText("a//b/", "/"), (std::vector<std::string>{"a", "", "b", ""}));
  EXPECT_EQ(splitText("abc", "/"), std::vector<std::string>{"abc"});
  EXPECT_EQ(splitText("a::b", "::"), (std::vector<std::string>{"a", "b"}));
}

}  // namespace
