// Packets and the master key of the SRTP tests (srtp_sender_test.cpp and, on
// the host, srtp_interop_test.cpp).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

#include "common/byte_order.h"
#include "rtp/rtp_header.h"
#include "rtp/srtp_sender.h"
#include "rtp_test_support.h"

namespace srtp_test {

// The master key and salt of the published key derivation vectors.
constexpr uint8_t kKey[kSrtpMasterKeySize] = {0xE1, 0xF9, 0x7A, 0x0D, 0x3E, 0x01, 0x8B, 0xE0, 0xD6, 0x4F,
                                              0xA3, 0x2C, 0x06, 0xDE, 0x41, 0x39, 0x0E, 0xC6, 0x75, 0xAD,
                                              0x49, 0x8A, 0xFE, 0xEB, 0xB6, 0x96, 0x0B, 0x3A, 0xAB, 0xE6};
constexpr uint32_t kSsrc = 0x5EED0001;
constexpr unsigned kPayloadSize = 200;
constexpr unsigned kRoom = 64;  // buffer space behind each packet

// The payload bytes count up by 7 from 3: no eight of them repeat in 200.
inline Bytes payloadBytes() {
  Bytes payload(kPayloadSize);
  for (unsigned i = 0; i < kPayloadSize; ++i) payload[i] = static_cast<uint8_t>(i * 7 + 3);
  return payload;
}

// The fixed header, then `csrcs` CSRCs and, when extensionWords is not 0, a
// header extension of that many words, then the payload.
inline Bytes rtpPacket(uint16_t sequence, uint32_t ssrc = kSsrc, unsigned csrcs = 0, unsigned extensionWords = 0) {
  Bytes packet(kRtpHeaderSize);
  packet[0] = static_cast<uint8_t>(0x80 | (extensionWords != 0 ? 0x10 : 0) | csrcs);
  packet[1] = 96;
  writeBe16(&packet[2], sequence);
  writeBe32(&packet[4], sequence * 3600u);
  writeBe32(&packet[8], ssrc);
  for (unsigned i = 0; i < csrcs; ++i) packet.insert(packet.end(), {0xC5, 0xC5, 0x00, static_cast<uint8_t>(i)});
  if (extensionWords != 0) {
    packet.insert(packet.end(), {0xBE, 0xDE, 0x00, static_cast<uint8_t>(extensionWords)});
    for (unsigned i = 0; i < 4 * extensionWords; ++i) packet.push_back(static_cast<uint8_t>(0xE0 + i));
  }
  const Bytes payload = payloadBytes();
  packet.insert(packet.end(), payload.begin(), payload.end());
  return packet;
}

// A sender (200) or receiver (201) report header with 20 bytes behind it,
// followed by the payload as an APP packet's data.
inline Bytes rtcpCompound(uint8_t packetType) {
  Bytes packet(8 + 20);
  packet[0] = 0x80;
  packet[1] = packetType;
  writeBe16(&packet[2], 6);
  writeBe32(&packet[4], kSsrc);
  for (unsigned i = 8; i < packet.size(); ++i) packet[i] = static_cast<uint8_t>(0xA0 + i);
  const Bytes payload = payloadBytes();
  Bytes app = {0x80, 204, 0, 0};
  writeBe16(&app[2], static_cast<uint16_t>((8 + payload.size()) / 4 - 1));
  app.insert(app.end(), {0x5E, 0xED, 0x00, 0x01, 'T', 'E', 'S', 'T'});
  app.insert(app.end(), payload.begin(), payload.end());
  packet.insert(packet.end(), app.begin(), app.end());
  return packet;
}

// True when some 8 bytes of the clear payload still stand in `bytes`.
inline bool holdsClearRun(const Bytes& bytes) {
  const Bytes payload = payloadBytes();
  for (size_t i = 0; i + 8 <= payload.size(); ++i) {
    if (std::search(bytes.begin(), bytes.end(), payload.begin() + i, payload.begin() + i + 8) != bytes.end()) return true;
  }
  return false;
}

// Protects `clear` in place in a buffer with kRoom bytes of room behind it
// and checks that nothing is written behind the protected packet. Returns the
// protected packet, empty when refused.
inline Bytes protectInBuffer(SrtpSender& sender, unsigned (SrtpSender::*protect)(uint8_t*, unsigned, unsigned),
                             const Bytes& clear) {
  Bytes buffer(clear);
  buffer.resize(clear.size() + kRoom, 0xCC);
  const unsigned length =
      (sender.*protect)(buffer.data(), static_cast<unsigned>(clear.size()), static_cast<unsigned>(buffer.size()));
  if (length == 0) {
    EXPECT_TRUE(std::equal(clear.begin(), clear.end(), buffer.begin()));  // a refusal leaves the packet
    return Bytes();
  }
  EXPECT_TRUE(std::all_of(buffer.begin() + length, buffer.end(), [](uint8_t b) { return b == 0xCC; }));
  buffer.resize(length);
  return buffer;
}

}  // namespace srtp_test
