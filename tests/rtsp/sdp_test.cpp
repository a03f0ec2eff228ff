#include "rtsp/sdp.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/rtsp/sdp_keys_test_support.h"

namespace {

const uint8_t kSps[] = {0x00, 0x00, 0x00, 0x01, 0x67, 0x42, 0x00, 0x29};  // start code, NAL type 7
const uint8_t kPps[] = {0x00, 0x00, 0x00, 0x01, 0x68, 0xce, 0x3c, 0x80};  // start code, NAL type 8

TEST(BuildSdp, ExampleToTheByte) {
  ChannelSdpTable table;
  table.addChannelSdpInfo(7, 5, 1, 97, 0, 16000);
  table.storeSps(0, kSps, sizeof kSps);
  table.storePps(0, kPps, sizeof kPps);
  EXPECT_EQ(table.buildSdp("192.168.1.20", 0),
            "v=0\r\n"
            "o=ZodivozevIvevur 15515378411 1465128453541 IN IP4 192.168.1.20\r\n"
            "s=channel1\r\n"
            "c=IN IP4 0.0.0.0\r\n"
            "b=AS:50064\r\n"
            "t=0 0\r\n"
            "a=control:*\r\n"
            "m=video 0 RTP/AVP 96\r\n"
            "b=AS:50000\r\n"
            "a=framerate:30\r\n"
            "a=control:track=0\r\n"
            "a=rtpmap:96 H264/90000\r\n"
            "a=fmtp:96 packetization-mode=1;profile-level-id=4D0029; sprop-parameter-sets=Z0IAKQ==,aM48gA==\r\n"
            "a=x-dimensions:1920,1080\r\n"
            "m=audio 0 RTP/AVP 97\r\n"
            "a=control:track=1\r\n"
            "a=rtpmap:97 L16/16000\r\n");
}

// Lines of the description that change with the codes.
struct CodeRow {
  const char* name;
  uint32_t size, frameRate, profile, payloadType, codec, clockRate;
  std::vector<std::string> lines;
};

TEST(BuildSdp, CodeTables) {
  const std::vector<CodeRow> rows = {
      {"frame-rate code 6", 1, 6, 0, 97, 0, 16000, {"a=framerate:2\r\n", "a=x-dimensions:352,288\r\n"}},
      {"frame-rate code 7", 2, 7, 0, 97, 0, 16000, {"a=framerate:5\r\n", "a=x-dimensions:640,360\r\n"}},
      {"frame-rate code 0", 9, 0, 0, 97, 0, 16000, {"a=framerate:0\r\n", "a=x-dimensions:2560,1440\r\n"}},
      {"size code 8 width first", 8, 1, 0, 97, 0, 16000, {"a=x-dimensions:704,576\r\n", "profile-level-id=420029;"}},
      {"profile code 2", 3, 2, 2, 97, 0, 16000, {"profile-level-id=F40029;", "a=x-dimensions:640,480\r\n"}},
      {"profile code 3 prints nothing", 4, 3, 3, 97, 0, 16000,
       {"profile-level-id=; sprop-parameter-sets=,\r\n", "a=x-dimensions:720,480\r\n"}},
      {"PCMU", 5, 4, 0, 0, 2, 8000, {"m=audio 0 RTP/AVP 0\r\n", "a=rtpmap:0 PCMU/8000\r\n", "a=x-dimensions:720,576\r\n"}},
      {"PCMA", 6, 4, 0, 8, 1, 8000, {"m=audio 0 RTP/AVP 8\r\n", "a=rtpmap:8 PCMA/8000\r\n", "a=x-dimensions:1280,720\r\n"}},
      {"unknown codec", 0, 4, 0, 5, 7, 8000, {"a=rtpmap:5 /8000\r\n", "a=x-dimensions:0,0\r\n"}},
  };
  for (const CodeRow& row : rows) {
    SCOPED_TRACE(row.name);
    ChannelSdpTable table;
    table.addChannelSdpInfo(row.size, row.frameRate, row.profile, row.payloadType, row.codec, row.clockRate);
    const std::string sdp = table.buildSdp("10.0.0.1", 0);
    for (const std::string& line : row.lines) EXPECT_NE(sdp.find(line), std::string::npos) << line;
  }
}

// The video pump hands over every SPS and PPS it passes on: the description
// follows the stream when its parameter sets change (a new source), and a
// stream that starts anew after a settings change announces none until it
// gives its own.
TEST(ChannelSdpTable, ParameterSetsFollowTheStreamAndAreGuarded) {
  ChannelSdpTable table;
  table.addChannelSdpInfo(7, 5, 1, 97, 0, 16000);
  table.addChannelSdpInfo(7, 5, 1, 97, 0, 16000);
  EXPECT_EQ(table.channelCount(), 2u);
  EXPECT_FALSE(table.hasSps(1));

  const uint8_t threeByteStartCode[] = {0x00, 0x00, 0x01, 0x67, 0x42, 0x00, 0x29};  // header at index 3
  table.storeSps(1, threeByteStartCode, sizeof threeByteStartCode);
  table.storeSps(1, kSps, 4);  // shorter than 5 bytes
  table.storeSps(1, kPps, sizeof kPps);  // a PPS is no SPS
  EXPECT_FALSE(table.hasSps(1));

  table.storeSps(1, kSps, sizeof kSps);
  table.storePps(1, kPps, sizeof kPps);
  EXPECT_TRUE(table.hasSps(1));
  EXPECT_TRUE(table.hasPps(1));
  EXPECT_FALSE(table.hasSps(0));
  EXPECT_FALSE(table.hasSps(5));
  EXPECT_NE(table.buildSdp("10.0.0.1", 1).find("sprop-parameter-sets=Z0IAKQ==,aM48gA==\r\n"), std::string::npos);

  // A second SPS with different content: High profile, level 3.1.
  const uint8_t otherSps[] = {0x00, 0x00, 0x00, 0x01, 0x67, 0x64, 0x00, 0x1F, 0xAC};
  table.storeSps(1, otherSps, sizeof otherSps);
  std::string sdp = table.buildSdp("10.0.0.1", 1);
  EXPECT_NE(sdp.find("s=channel2\r\n"), std::string::npos);
  EXPECT_NE(sdp.find("sprop-parameter-sets=Z2QAH6w=,aM48gA==\r\n"), std::string::npos);

  table.setVideoParams(1, 0, 1, 1);
  EXPECT_FALSE(table.hasSps(1));
  EXPECT_FALSE(table.hasPps(1));
  sdp = table.buildSdp("10.0.0.1", 1);
  EXPECT_NE(sdp.find("profile-level-id=420029; sprop-parameter-sets=,\r\n"), std::string::npos);
  EXPECT_NE(sdp.find("a=x-dimensions:352,288\r\n"), std::string::npos);
  EXPECT_NE(sdp.find("a=framerate:10\r\n"), std::string::npos);

  EXPECT_EQ(table.buildSdp("10.0.0.1", 2), "");
  table.clearChannelSdpInfo();
  EXPECT_EQ(table.channelCount(), 0u);
}

// 00 00 00 01 | NAL header | bytes counting up: a parameter set of `size`
// bytes (NAL header included) as the pump hands it over.
std::vector<uint8_t> parameterSet(uint8_t nalHeader, size_t size) {
  std::vector<uint8_t> unit = {0x00, 0x00, 0x00, 0x01, nalHeader};
  for (size_t i = 1; i < size; ++i) unit.push_back(static_cast<uint8_t>(i));
  return unit;
}

// The sets decoded from the description's sprop-parameter-sets.
std::vector<std::vector<uint8_t>> announcedSets(const std::string& sdp) {
  const std::string key = "sprop-parameter-sets=";
  const size_t start = sdp.find(key) + key.size();
  const size_t comma = sdp.find(',', start);
  const size_t end = sdp.find("\r\n", comma);
  return {decodeBase64(sdp.substr(start, comma - start)), decodeBase64(sdp.substr(comma + 1, end - comma - 1))};
}

// The SPS and PPS together up to 400 bytes go into the description whole,
// also at the longest address; longer, both are left out and the description
// stays within its cap. The lengths are the 392 bytes of the description at
// 127.0.0.1 without sets, plus the Base64 texts (4 characters per 3 bytes).
TEST(BuildSdp, LongParameterSetsAreAnnouncedWholeOrNotAtAll) {
  struct Row {
    const char* name;
    const char* address;
    size_t spsSize, ppsSize;
    bool announced;
    size_t length;
  };
  const Row rows[] = {
      // A High-profile stream with explicit quantisation matrices: 36 + 392 characters.
      {"scaling lists in the PPS", "127.0.0.1", 25, 292, true, 820},
      {"together at the cap", "127.0.0.1", 100, 300, true, 928},  // 136 + 400
      {"at the cap at the longest address", "255.255.255.255", 100, 300, true, 934},
      {"one byte over the cap", "127.0.0.1", 100, 301, false, 392},
      {"a PPS longer than the cap alone", "127.0.0.1", 10, 500, false, 392},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ChannelSdpTable table;
    table.addChannelSdpInfo(7, 5, 1, 97, 0, 16000);
    const std::vector<uint8_t> sps = parameterSet(0x67, row.spsSize), pps = parameterSet(0x68, row.ppsSize);
    table.storeSps(0, sps.data(), sps.size());
    table.storePps(0, pps.data(), pps.size());
    EXPECT_TRUE(table.hasPps(0));
    const std::string sdp = table.buildSdp(row.address, 0);
    EXPECT_EQ(sdp.size(), row.length);
    EXPECT_LE(sdp.size(), kMaxSdpLength);
    EXPECT_EQ(sdp.substr(sdp.size() - 23), "a=rtpmap:97 L16/16000\r\n");
    if (row.announced) {
      EXPECT_EQ(announcedSets(sdp), (std::vector<std::vector<uint8_t>>{{sps.begin() + 4, sps.end()},
                                                                        {pps.begin() + 4, pps.end()}}));
    } else {
      EXPECT_NE(sdp.find("; sprop-parameter-sets=,\r\n"), std::string::npos);
    }
  }
  // A short PPS after one over the cap: announced again.
  ChannelSdpTable table;
  table.addChannelSdpInfo(7, 5, 1, 97, 0, 16000);
  const std::vector<uint8_t> longPps = parameterSet(0x68, 500);
  table.storeSps(0, kSps, sizeof kSps);
  table.storePps(0, longPps.data(), longPps.size());
  table.storePps(0, kPps, sizeof kPps);
  EXPECT_NE(table.buildSdp("127.0.0.1", 0).find("sprop-parameter-sets=Z0IAKQ==,aM48gA==\r\n"), std::string::npos);
}

// A client that requires the backchannel gets the two sections marked
// receive-only and a third it sends on; with the keys of an encrypted
// connection the whole answer still fits, long parameter sets giving way.
TEST(BuildSdp, TheBackchannelSection) {
  ChannelSdpTable table;
  table.addChannelSdpInfo(7, 5, 1, 8, 1, 8000);
  table.storeSps(0, kSps, sizeof kSps);
  table.storePps(0, kPps, sizeof kPps);
  const std::string plain = table.buildSdp("192.168.1.20", 0);
  const std::string sdp = table.buildSdp("192.168.1.20", 0, true, kMaxResponseBody);
  const size_t audio = plain.find("m=audio");
  EXPECT_EQ(sdp, plain.substr(0, audio) + "a=recvonly\r\n" + plain.substr(audio) +
                     "a=recvonly\r\n"
                     "m=audio 0 RTP/AVP 0 8 97\r\n"
                     "a=control:track=2\r\n"
                     "a=rtpmap:0 PCMU/8000\r\n"
                     "a=rtpmap:8 PCMA/8000\r\n"
                     "a=rtpmap:97 L16/16000\r\n"
                     "a=sendonly\r\n");
  const std::string keys[3] = {"a=k0\r\n", "a=k1\r\n", "a=k2\r\n"};
  const std::string secured = withSrtpKeys(sdp, keys, 3);
  EXPECT_NE(secured.find("a=sendonly\r\na=k2\r\n"), std::string::npos);
  EXPECT_NE(secured.find("m=audio 0 RTP/SAVP 0 8 97\r\n"), std::string::npos);
  EXPECT_NE(secured.find("a=recvonly\r\na=k1\r\nm=audio 0 RTP/SAVP 0 8 97"), std::string::npos);

  // Sets at their cap fit a plain answer with the backchannel, not one with
  // three sections' keys beside it.
  const std::vector<uint8_t> sps = parameterSet(0x67, 100), pps = parameterSet(0x68, 300);
  table.storeSps(0, sps.data(), sps.size());
  table.storePps(0, pps.data(), pps.size());
  EXPECT_EQ(announcedSets(table.buildSdp("255.255.255.255", 0, true, kMaxResponseBody)).at(1).size(), 300u);
  const size_t secureRoom = kMaxResponseBody - 3 * kSdpSectionKeysLength;
  const std::string tight = table.buildSdp("255.255.255.255", 0, true, secureRoom);
  EXPECT_LE(tight.size(), secureRoom);
  EXPECT_NE(tight.find("; sprop-parameter-sets=,\r\n"), std::string::npos);
  EXPECT_NE(tight.find("a=sendonly\r\n"), std::string::npos);
}

}  // namespace
