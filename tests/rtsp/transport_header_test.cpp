#include "rtsp/transport_header.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct ValueRow {
  const char* name;
  std::string value;
  TransportStatus status;
  bool interleaved;
  uint16_t first;
  uint16_t second;
};

TEST(ParseTransportValue, TableOfValues) {
  const std::vector<ValueRow> rows = {
      {"UDP without profile suffix", "RTP/AVP;unicast;client_port=5000-5001", TransportStatus::Understood, false, 5000,
       5001},
      {"UDP profile", "RTP/AVP/UDP;unicast;client_port=6000-6001", TransportStatus::Understood, false, 6000, 6001},
      {"interleaved", "RTP/AVP/TCP;unicast;interleaved=0-1", TransportStatus::Understood, true, 0, 1},
      {"interleaved second track", "RTP/AVP/TCP;unicast;interleaved=2-3", TransportStatus::Understood, true, 2, 3},
      {"port modulo 65536", "RTP/AVP;unicast;client_port=70000-70001", TransportStatus::Understood, false, 4464, 4465},
      {"single client port (no dash)", "RTP/AVP;unicast;client_port=5000", TransportStatus::NotUnderstood, false, 0,
       0},
      {"no equals", "RTP/AVP;unicast", TransportStatus::NotUnderstood, false, 0, 0},
      {"no semicolon", "RTP/AVP,client_port=5000-5001", TransportStatus::NotUnderstood, false, 0, 0},
      {"lower-case tcp is UDP", "rtp/avp/tcp;unicast;interleaved=0-1", TransportStatus::Understood, false, 0, 1},
      // The numbers as std::stoi read them.
      {"blanks and plus before the numbers", "RTP/AVP;unicast;client_port= +5000- 5001", TransportStatus::Understood,
       false, 5000, 5001},
      {"leading zeros", "RTP/AVP;unicast;client_port=0005000-0005001", TransportStatus::Understood, false, 5000, 5001},
      // The first number runs from "=" over the last "-": -1, truncated.
      {"minus sign wraps", "RTP/AVP;unicast;client_port=-1-5001", TransportStatus::Understood, false, 65535, 5001},
      {"largest number, truncated", "RTP/AVP;unicast;client_port=2147483647-1", TransportStatus::Understood, false,
       65535, 1},
      {"trailing mode=play", "RTP/AVP;unicast;client_port=5000-5001;mode=play", TransportStatus::NoNumber, false, 0,
       0},
      {"nothing after the dash", "RTP/AVP;unicast;client_port=5000-", TransportStatus::NoNumber, false, 0, 0},
      {"sign without digits", "RTP/AVP;unicast;client_port=5000-+", TransportStatus::NoNumber, false, 0, 0},
      {"one past the largest number", "RTP/AVP;unicast;client_port=2147483648-1", TransportStatus::NumberOutOfRange,
       false, 0, 0},
      {"the first number fails first", "RTP/AVP;unicast;client_port=x-99999999999", TransportStatus::NoNumber, false,
       0, 0},
  };
  for (const ValueRow& row : rows) {
    SCOPED_TRACE(row.name);
    const TransportRequest request = parseTransportValue(row.value);
    EXPECT_EQ(request.status, row.status);
    EXPECT_EQ(request.interleaved, row.interleaved);
    EXPECT_EQ(request.first, row.first);
    EXPECT_EQ(request.second, row.second);
  }
}

// The SRTP profiles an RTSPS client may ask for; the plain fields read as before.
TEST(ParseTransportValue, SecureProfiles) {
  const struct {
    const char* value;
    bool interleaved;
    bool secureProfile;
    bool secureInterleaved;
  } rows[] = {
      {"RTP/SAVP;unicast;client_port=5000-5001", false, true, false},
      {"RTP/SAVP/UDP;unicast;client_port=5000-5001", false, true, false},
      {"RTP/SAVP/TCP;unicast;interleaved=0-1", false, true, true},
      {"RTP/AVP/TCP;unicast;interleaved=0-1", true, false, false},
      {"RTP/SAVPF;unicast;client_port=5000-5001", false, true, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.value);
    const TransportRequest request = parseTransportValue(row.value);
    EXPECT_EQ(request.status, TransportStatus::Understood);
    EXPECT_EQ(request.interleaved, row.interleaved);
    EXPECT_EQ(request.secureProfile, row.secureProfile);
    EXPECT_EQ(request.secureInterleaved, row.secureInterleaved);
  }
  TransportAnswer answer;
  answer.secureProfile = true;
  answer.interleaved = true;
  answer.interleavedRtcp = 1;
  EXPECT_EQ(composeTransport(answer), "RTP/SAVP/TCP;unicast;interleaved=0-1;ssrc=0x0;mode=\"PLAY\"");
  answer.interleaved = false;
  EXPECT_EQ(composeTransport(answer),
            "RTP/SAVP/UDP;unicast;client_port=0-0;server_port=0-0;ssrc=0x0;mode=\"PLAY\"");
}

TEST(ComposeTransport, InterleavedAndUdp) {
  TransportAnswer tcp;
  tcp.interleaved = true;
  tcp.interleavedRtp = 2;
  tcp.interleavedRtcp = 3;
  tcp.clientRtpPort = 6000;  // not part of the interleaved form
  tcp.ssrc = 0xab;
  EXPECT_EQ(composeTransport(tcp), "RTP/AVP/TCP;unicast;interleaved=2-3;ssrc=0xab;mode=\"PLAY\"");

  TransportAnswer udp;
  udp.clientRtpPort = 6000;
  udp.clientRtcpPort = 6001;
  udp.serverRtpPort = 10505;
  udp.serverRtcpPort = 10506;
  udp.interleavedRtp = 7;  // not part of the UDP form
  udp.ssrc = 1;
  EXPECT_EQ(composeTransport(udp),
            "RTP/AVP/UDP;unicast;client_port=6000-6001;server_port=10505-10506;ssrc=0x1;mode=\"PLAY\"");

  // Unsigned all through: no field prints as negative.
  TransportAnswer widest;
  widest.clientRtpPort = widest.clientRtcpPort = widest.serverRtpPort = widest.serverRtcpPort = 65535;
  widest.ssrc = 0xFFFFFFFFu;
  EXPECT_EQ(composeTransport(widest),
            "RTP/AVP/UDP;unicast;client_port=65535-65535;server_port=65535-65535;ssrc=0xffffffff;mode=\"PLAY\"");
}

}  // namespace
