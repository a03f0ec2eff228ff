#include "rtsp/track_url.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct UrlRow {
  const char* name;
  std::string uri;
  uint32_t channels;
  TrackUrlStatus status;
  std::string host;
  uint16_t port;
  uint8_t channelIndex;
};

constexpr TrackUrlStatus kAccepted = TrackUrlStatus::Accepted;
constexpr TrackUrlStatus kUnknownChannel = TrackUrlStatus::UnknownChannel;
constexpr TrackUrlStatus kNotTrackUrl = TrackUrlStatus::NotTrackUrl;
constexpr TrackUrlStatus kNoNumber = TrackUrlStatus::NoNumber;
constexpr TrackUrlStatus kOutOfRange = TrackUrlStatus::NumberOutOfRange;

TEST(ParseTrackUrl, TableOfUrls) {
  const std::vector<UrlRow> rows = {
      {"second of two channels", "rtsp://10.0.0.5:554/channel2/track=1", 2, kAccepted, "10.0.0.5", 554, 1},
      {"channel beyond the configured ones keeps host and port", "rtsp://10.0.0.5:554/channel2/track=1", 1,
       kUnknownChannel, "10.0.0.5", 554, 0},
      {"no port", "rtsp://10.0.0.5/channel1", 1, kNotTrackUrl, "127.0.0.1", 0, 0},
      {"single slash", "rtsp:/10.0.0.5:554/channel1", 1, kNotTrackUrl, "127.0.0.1", 0, 0},
      {"user information dropped", "rtsp://alice:pw@cam.local:8554/channel1", 1, kAccepted, "cam.local", 8554, 0},
      {"port modulo 65536", "rtsp://h:70000/channel1", 1, kAccepted, "h", 4464, 0},
      {"port leading digits only", "rtsp://h:554x/channel1", 1, kAccepted, "h", 554, 0},
      {"channel0 wraps to 255 and fails", "rtsp://h:554/channel0", 3, kUnknownChannel, "h", 554, 0},
      {"trailing slash of Content-Base", "rtsp://h:554/channel1/", 1, kAccepted, "h", 554, 0},
      {"wrong scheme", "http://h:554/channel1", 1, kNotTrackUrl, "127.0.0.1", 0, 0},
      {"no channel word", "rtsp://h:554/stream1", 1, kNotTrackUrl, "127.0.0.1", 0, 0},
      {"too few pieces", "rtsp://h:554", 1, kNotTrackUrl, "127.0.0.1", 0, 0},
      {"three colons", "rtsp://h:1:2/channel1", 1, kNotTrackUrl, "127.0.0.1", 0, 0},
      {"host of 255 characters", "rtsp://" + std::string(255, 'h') + ":554/channel1", 1, kAccepted,
       std::string(255, 'h'), 554, 0},
      {"host of 256 characters refused", "rtsp://" + std::string(256, 'h') + ":554/channel1", 1, kNotTrackUrl,
       "127.0.0.1", 0, 0},
      // Pieces are cut at every "/", empty ones included.
      {"empty", "", 1, kNotTrackUrl, "127.0.0.1", 0, 0},
      {"empty piece 3", "rtsp://h:554//channel1", 1, kNotTrackUrl, "127.0.0.1", 0, 0},
      {"channel in piece 4 only", "rtsp://h:554/x/channel1", 1, kNotTrackUrl, "127.0.0.1", 0, 0},
      {"empty host", "rtsp://:554/channel1", 1, kAccepted, "", 554, 0},
      // Numbers as std::stoi read them.
      {"blanks and plus signs", "rtsp://h: +554/channel +2", 2, kAccepted, "h", 554, 1},
      {"minus one port wraps", "rtsp://h:-1/channel1", 1, kAccepted, "h", 65535, 0},
      {"minus one channel wraps to 254", "rtsp://h:554/channel-1", 3, kUnknownChannel, "h", 554, 0},
      {"channel 257 wraps to channel 1", "rtsp://h:554/channel257", 1, kAccepted, "h", 554, 0},
      {"channel after zeros", "rtsp://h:554/channel00002", 2, kAccepted, "h", 554, 1},
      // A number that does not convert closes the connection; a bad port
      // changes nothing, a bad channel comes after host and port were taken.
      {"no channel number", "rtsp://h:554/channel", 1, kNoNumber, "h", 554, 0},
      {"channel word not first", "rtsp://h:554/xchannel1", 1, kNoNumber, "h", 554, 0},
      {"port without digits", "rtsp://h:x/channel1", 1, kNoNumber, "127.0.0.1", 0, 0},
      {"empty port", "rtsp://h:/channel1", 1, kNoNumber, "127.0.0.1", 0, 0},
      {"port out of range", "rtsp://h:99999999999/channel1", 1, kOutOfRange, "127.0.0.1", 0, 0},
      {"channel one past the largest number", "rtsp://h:554/channel2147483648", 1, kOutOfRange, "h", 554, 0},
  };
  for (const UrlRow& row : rows) {
    SCOPED_TRACE(row.name);
    TrackUrl url;
    EXPECT_EQ(parseTrackUrl(url, row.uri, row.channels), row.status);
    EXPECT_EQ(url.host, row.host);
    EXPECT_EQ(url.port, row.port);
    EXPECT_EQ(url.channelIndex, row.channelIndex);
  }
}

// An RTSPS connection takes rtsps:// and, as some clients send over TLS too,
// rtsp://, and names its URLs in the scheme the client used; a plain one
// knows no rtsps://.
TEST(ParseTrackUrl, SchemesOfPlainAndEncryptedConnections) {
  const struct {
    bool secure;
    const char* uri;
    TrackUrlStatus status;
    const char* base;
  } rows[] = {
      {true, "rtsps://h:322/channel1", kAccepted, "rtsps://h:322/channel1"},
      {true, "rtsp://h:322/channel1", kAccepted, "rtsp://h:322/channel1"},
      {false, "rtsps://h:322/channel1", kNotTrackUrl, "rtsp://127.0.0.1:0/channel1"},
      {false, "rtsp://h:554/channel1", kAccepted, "rtsp://h:554/channel1"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.uri);
    TrackUrl url;
    url.secure = row.secure;
    EXPECT_EQ(parseTrackUrl(url, row.uri, 1), row.status);
    EXPECT_EQ(baseUrl(url), row.base);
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

}  // namespace
