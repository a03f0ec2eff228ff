#include "rtsp/transport_header.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct ValueRow {
  const char* name;
  std::string value;
  bool understood;
  bool interleaved;
  uint16_t first;
  uint16_t second;
};

TEST(ParseTransportValue, TableOfValues) {
  const std::vector<ValueRow> rows = {
      {"UDP without profile suffix", "RTP/AVP;unicast;client_port=5000-5001", true, false, 5000, 5001},
      {"UDP profile", "RTP/AVP/UDP;unicast;client_port=6000-6001", true, false, 6000, 6001},
      {"interleaved", "RTP/AVP/TCP;unicast;interleaved=0-1", true, true, 0, 1},
      {"interleaved second track", "RTP/AVP/TCP;unicast;interleaved=2-3", true, true, 2, 3},
      {"port modulo 65536", "RTP/AVP;unicast;client_port=70000-70001", true, false, 4464, 4465},
      {"single client port (no dash)", "RTP/AVP;unicast;client_port=5000", false, false, 0, 0},
      {"no equals", "RTP/AVP;unicast", false, false, 0, 0},
      {"no semicolon", "RTP/AVP,client_port=5000-5001", false, false, 0, 0},
      {"lower-case tcp is UDP", "rtp/avp/tcp;unicast;interleaved=0-1", true, false, 0, 1},
  };
  for (const ValueRow& row : rows) {
    SCOPED_TRACE(row.name);
    const TransportRequest request = parseTransportValue(row.value.data(), row.value.size());
    EXPECT_EQ(request.understood, row.understood);
    EXPECT_EQ(request.interleaved, row.interleaved);
    EXPECT_EQ(request.first, row.first);
    EXPECT_EQ(request.second, row.second);
  }
}

TEST(ParseTransportValue, TrailingModeParameterThrows) {
  const std::string value = "RTP/AVP;unicast;client_port=5000-5001;mode=play";
  EXPECT_THROW(parseTransportValue(value.data(), value.size()), std::invalid_argument);
}

TEST(ParseTransport, NotUnderstoodLeavesSpecUnchanged) {
  TransportSpec spec;
  spec.ssrc = 7;
  spec.clientRtpPort = 1;
  const std::string value = "RTP/AVP;unicast;client_port=5000";
  EXPECT_FALSE(parseTransport(spec, value.data(), value.size()));
  EXPECT_EQ(spec.clientRtpPort, 1);
  EXPECT_EQ(spec.interleaved, 0);
  EXPECT_FALSE(spec.rtpSocket);
}

TEST(ComposeTransport, InterleavedAndUdp) {
  TransportSpec tcp;
  tcp.interleaved = 1;
  tcp.interleavedRtp = 2;
  tcp.interleavedRtcp = 3;
  tcp.ssrc = 0xab;
  EXPECT_EQ(composeTransport(tcp), "RTP/AVP/TCP;unicast;interleaved=2-3;ssrc=0xab;mode=\"PLAY\"");

  // Sockets of a handle are not touched by the composer; -1 closes nothing.
  TransportSpec udp;
  udp.clientRtpPort = 6000;
  udp.clientRtcpPort = 6001;
  udp.ssrc = 1;
  udp.rtpSocket = std::make_shared<bindedSocket>(-1, 10505);
  udp.rtcpSocket = std::make_shared<bindedSocket>(-1, 10506);
  EXPECT_EQ(composeTransport(udp),
            "RTP/AVP/UDP;unicast;client_port=6000-6001;server_port=10505-10506;ssrc=0x1;mode=\"PLAY\"");
}

}  // namespace
