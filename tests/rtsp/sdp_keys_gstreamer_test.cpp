// GStreamer as the reader of the SDP keys: its MIKEY parser (libgstsdp), the
// SDP-to-caps path its RTSP client takes for a media section, and its SRTP
// decoder fed with what that path yields.
#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gst/sdp/gstmikey.h>
#include <gst/sdp/gstsdpmessage.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/byte_order.h"
#include "rtp/srtp_sender.h"
#include "sdp_keys_test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct MikeyUnref {
  void operator()(GstMIKEYMessage* m) const { gst_mikey_message_unref(m); }
};
struct CapsUnref {
  void operator()(GstCaps* c) const { gst_caps_unref(c); }
};
using Mikey = std::unique_ptr<GstMIKEYMessage, MikeyUnref>;
using Caps = std::unique_ptr<GstCaps, CapsUnref>;

void initGstreamer() {
  static const bool done = [] {
    gst_init(nullptr, nullptr);
    return true;
  }();
  (void)done;
}

Mikey parse(const MikeyParams& params) {
  initGstreamer();
  const Bytes message = mikeyMessage(params);
  GError* error = nullptr;
  Mikey parsed(gst_mikey_message_new_from_data(message.data(), message.size(), nullptr, &error));
  EXPECT_TRUE(parsed != nullptr) << (error != nullptr ? error->message : "no message");
  if (error != nullptr) g_error_free(error);
  return parsed;
}

Bytes bufferBytes(const GstStructure* s, const char* field) {
  GstBuffer* buffer = nullptr;
  if (!gst_structure_get(s, field, GST_TYPE_BUFFER, &buffer, nullptr) || buffer == nullptr) return {};
  Bytes bytes(gst_buffer_get_size(buffer));
  gst_buffer_extract(buffer, 0, bytes.data(), bytes.size());
  gst_buffer_unref(buffer);
  return bytes;
}

// The SRTP fields a caps structure carries, as the SRTP decoder reads them.
void expectSrtpCaps(const GstStructure* s, const uint8_t (&masterKey)[kSrtpMasterKeySize]) {
  EXPECT_EQ(bufferBytes(s, "srtp-key"), Bytes(masterKey, masterKey + kSrtpMasterKeySize));
  for (const char* field : {"srtp-cipher", "srtcp-cipher"}) EXPECT_STREQ(gst_structure_get_string(s, field), "aes-128-icm");
  for (const char* field : {"srtp-auth", "srtcp-auth"}) EXPECT_STREQ(gst_structure_get_string(s, field), "hmac-sha1-80");
}

TEST(GstreamerMikey, ParsesHeaderCryptoSessionsPolicyAndKey) {
  const MikeyParams params = sampleMikeyParams({0x11223344, 0});
  const Mikey message = parse(params);
  ASSERT_TRUE(message != nullptr);
  EXPECT_EQ(message->version, 1);
  EXPECT_EQ(message->type, GST_MIKEY_TYPE_PSK_INIT);
  EXPECT_FALSE(message->V);
  EXPECT_EQ(message->prf_func, GST_MIKEY_PRF_MIKEY_1);
  EXPECT_EQ(message->CSB_id, params.csbId);
  EXPECT_EQ(message->map_type, GST_MIKEY_MAP_TYPE_SRTP);
  ASSERT_EQ(gst_mikey_message_get_n_cs(message.get()), 2u);
  for (guint i = 0; i < 2; ++i) {
    const GstMIKEYMapSRTP* cs = gst_mikey_message_get_cs_srtp(message.get(), i);
    EXPECT_EQ(cs->policy, 0);
    EXPECT_EQ(cs->ssrc, params.ssrcs[i]);
    EXPECT_EQ(cs->roc, 0u);
  }

  const auto* t = reinterpret_cast<const GstMIKEYPayloadT*>(gst_mikey_message_find_payload(message.get(), GST_MIKEY_PT_T, 0));
  ASSERT_TRUE(t != nullptr);
  EXPECT_EQ(t->type, GST_MIKEY_TS_TYPE_NTP_UTC);
  EXPECT_EQ(readBe64(t->ts_value), params.ntpUtc);
  const auto* rand =
      reinterpret_cast<const GstMIKEYPayloadRAND*>(gst_mikey_message_find_payload(message.get(), GST_MIKEY_PT_RAND, 0));
  ASSERT_TRUE(rand != nullptr);
  EXPECT_EQ(Bytes(rand->rand, rand->rand + rand->len), Bytes(params.rand, params.rand + kMikeyRandSize));

  const GstMIKEYPayload* sp = gst_mikey_message_find_payload(message.get(), GST_MIKEY_PT_SP, 0);
  ASSERT_TRUE(sp != nullptr);
  EXPECT_EQ(reinterpret_cast<const GstMIKEYPayloadSP*>(sp)->proto, GST_MIKEY_SEC_PROTO_SRTP);
  EXPECT_EQ(reinterpret_cast<const GstMIKEYPayloadSP*>(sp)->policy, 0u);
  std::map<int, int> policy;
  for (guint i = 0; i < gst_mikey_payload_sp_get_n_params(sp); ++i) {
    const GstMIKEYPayloadSPParam* param = gst_mikey_payload_sp_get_param(sp, i);
    ASSERT_EQ(param->len, 1);
    policy[param->type] = param->val[0];
  }
  const std::map<int, int> expectedPolicy = {
      {GST_MIKEY_SP_SRTP_ENC_ALG, GST_MIKEY_ENC_AES_CM_128},
      {GST_MIKEY_SP_SRTP_ENC_KEY_LEN, 16},
      {GST_MIKEY_SP_SRTP_AUTH_ALG, GST_MIKEY_MAC_HMAC_SHA_1_160},
      {GST_MIKEY_SP_SRTP_AUTH_KEY_LEN, 20},
      {GST_MIKEY_SP_SRTP_SALT_KEY_LEN, 14},
      {GST_MIKEY_SP_SRTP_SRTP_ENC, 1},
      {GST_MIKEY_SP_SRTP_SRTCP_ENC, 1},
      {GST_MIKEY_SP_SRTP_SRTP_AUTH, 1},
      {GST_MIKEY_SP_SRTP_AUTH_TAG_LEN, 10},
  };
  EXPECT_EQ(policy, expectedPolicy);

  const GstMIKEYPayload* kemac = gst_mikey_message_find_payload(message.get(), GST_MIKEY_PT_KEMAC, 0);
  ASSERT_TRUE(kemac != nullptr);
  EXPECT_EQ(reinterpret_cast<const GstMIKEYPayloadKEMAC*>(kemac)->enc_alg, GST_MIKEY_ENC_NULL);
  EXPECT_EQ(reinterpret_cast<const GstMIKEYPayloadKEMAC*>(kemac)->mac_alg, GST_MIKEY_MAC_NULL);
  ASSERT_EQ(gst_mikey_payload_kemac_get_n_sub(kemac), 1u);
  const auto* key = reinterpret_cast<const GstMIKEYPayloadKeyData*>(gst_mikey_payload_kemac_get_sub(kemac, 0));
  ASSERT_EQ(key->pt.type, GST_MIKEY_PT_KEY_DATA);
  EXPECT_EQ(key->key_type, GST_MIKEY_KD_TEK);
  EXPECT_EQ(key->kv_type, GST_MIKEY_KV_NULL);
  // The key data is the master key, then the master salt.
  const Bytes keyData(key->key_data, key->key_data + key->key_len);
  EXPECT_EQ(Bytes(keyData.begin(), keyData.begin() + 16), Bytes(params.masterKey, params.masterKey + 16));
  EXPECT_EQ(Bytes(keyData.begin() + 16, keyData.end()), Bytes(params.masterKey + 16, params.masterKey + 30));

  Caps caps(gst_caps_new_empty_simple("application/x-srtp"));
  ASSERT_TRUE(gst_mikey_message_to_caps(message.get(), caps.get()));
  expectSrtpCaps(gst_caps_get_structure(caps.get(), 0), params.masterKey);
}

// The path of an RTSP client: the media section of the SDP, with both key
// attributes, to the caps of its SRTP decoder.
TEST(GstreamerMikey, MediaSectionGivesTheSrtpCaps) {
  initGstreamer();
  const MikeyParams params = sampleMikeyParams({0x5EED0001});
  const std::string sdp = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=door\r\nt=0 0\r\n"
                          "m=video 0 RTP/SAVP 96\r\na=rtpmap:96 H264/90000\r\na=control:track1\r\n" +
                          sdpCryptoAttribute(params.masterKey) + sdpKeyMgmtAttribute(params);
  GstSDPMessage* message = nullptr;
  ASSERT_EQ(gst_sdp_message_new_from_text(sdp.c_str(), &message), GST_SDP_OK);
  const GstSDPMedia* media = gst_sdp_message_get_media(message, 0);
  ASSERT_TRUE(media != nullptr);
  EXPECT_STREQ(gst_sdp_media_get_proto(media), "RTP/SAVP");
  // GStreamer 1.22 hands on its parser's TRUE here, which reads as
  // GST_SDP_EINVAL: the message tells the outcome.
  GstMIKEYMessage* mikey = nullptr;
  gst_sdp_media_parse_keymgmt(media, &mikey);
  ASSERT_TRUE(mikey != nullptr);
  EXPECT_EQ(gst_mikey_message_get_cs_srtp(mikey, 0)->ssrc, 0x5EED0001u);
  gst_mikey_message_unref(mikey);
  Caps caps(gst_caps_new_empty_simple("application/x-unknown"));
  EXPECT_EQ(gst_sdp_media_attributes_to_caps(media, caps.get()), GST_SDP_OK);
  expectSrtpCaps(gst_caps_get_structure(caps.get(), 0), params.masterKey);
  gst_sdp_message_free(message);
}

// GStreamer's SRTP decoder, keyed by what the MIKEY message gives, turns our
// SRTP back into the RTP packets, across the sequence number wrap.
TEST(GstreamerMikey, SrtpDecoderReadsOurPacketsWithTheMikeyKey) {
  initGstreamer();
  constexpr uint32_t kSsrc = 0x5EED0001;
  const MikeyParams params = sampleMikeyParams({kSsrc});
  const Mikey mikey = parse(params);
  ASSERT_TRUE(mikey != nullptr);
  Caps caps(gst_caps_new_simple("application/x-srtp", "ssrc", G_TYPE_UINT, kSsrc, "roc", G_TYPE_UINT, 0u, nullptr));
  ASSERT_TRUE(gst_mikey_message_to_caps(mikey.get(), caps.get()));

  GError* error = nullptr;
  GstElement* pipeline = gst_parse_launch("appsrc name=in format=time ! srtpdec ! appsink name=out sync=false", &error);
  ASSERT_TRUE(pipeline != nullptr) << (error != nullptr ? error->message : "");
  GstElement* in = gst_bin_get_by_name(GST_BIN(pipeline), "in");
  GstElement* out = gst_bin_get_by_name(GST_BIN(pipeline), "out");
  gst_app_src_set_caps(GST_APP_SRC(in), caps.get());
  ASSERT_NE(gst_element_set_state(pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);

  SrtpSender sender(params.masterKey);
  for (unsigned i = 0; i < 6; ++i) {
    Bytes packet(12 + 100 + kSrtpAuthTagSize);
    packet[0] = 0x80;
    packet[1] = 96;
    writeBe16(&packet[2], static_cast<uint16_t>(65533 + i));
    writeBe32(&packet[4], 90000 * i);
    writeBe32(&packet[8], kSsrc);
    for (unsigned b = 12; b < 112; ++b) packet[b] = static_cast<uint8_t>(b + i);
    const Bytes clear(packet.begin(), packet.begin() + 112);
    ASSERT_EQ(sender.protectRtp(packet.data(), 112, static_cast<unsigned>(packet.size())), packet.size());
    ASSERT_EQ(gst_app_src_push_buffer(GST_APP_SRC(in), gst_buffer_new_memdup(packet.data(), packet.size())), GST_FLOW_OK);
    GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(out), 5 * GST_SECOND);
    ASSERT_TRUE(sample != nullptr) << "packet " << i;
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    Bytes decoded(gst_buffer_get_size(buffer));
    gst_buffer_extract(buffer, 0, decoded.data(), decoded.size());
    gst_sample_unref(sample);
    EXPECT_EQ(decoded, clear) << "packet " << i;
  }
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(in);
  gst_object_unref(out);
  gst_object_unref(pipeline);
}

}  // namespace
