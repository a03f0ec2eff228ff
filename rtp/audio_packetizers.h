// The audio payload formats: L16 (PCM16RTP) and G.711 A-law / µ-law
// (ReencodedRTP around a per-sample encoder). Each takes one frame of signed
// 16-bit little-endian mono samples and sends it as exactly one RTP packet,
// never with the marker bit. The clock is the configured sample rate.
//
// Thread: the channel's audio pump (inside the sink's read lock).
#pragma once

#include "rtp/rtp_packetizer.h"

// sendFrame of every audio packetizer: MediaStatus::EmptyUnit (nothing sent,
// counter unchanged) for a frame whose payload would not fit the 1488 bytes of
// the packet buffer; otherwise MediaStatus::Failed if the send reported
// failure, else MediaStatus::Ok. A trailing odd byte is not a sample and is
// not sent.

class PCM16RTP : public RTP {
 public:
  explicit PCM16RTP(uint32_t sampleRate) : RTP(sampleRate) {}
  MediaStatus sendFrame(const unsigned char* data, unsigned int size, unsigned long long timestampUs) override;
  uint8_t payloadType() const override { return kPayloadType; }

  static constexpr uint8_t kPayloadType = 97;
};

class ReencodedRTP : public RTP {
 public:
  using RTP::RTP;
  MediaStatus sendFrame(const unsigned char* data, unsigned int size, unsigned long long timestampUs) override;
  // Encodes size / 2 little-endian samples into `out`; returns the payload bytes written.
  virtual unsigned int encode(const unsigned char* samples, unsigned char* out, unsigned int size) = 0;
};

class G711ARTP : public ReencodedRTP {
 public:
  explicit G711ARTP(uint32_t sampleRate) : ReencodedRTP(sampleRate) {}
  uint8_t payloadType() const override { return kPayloadType; }
  unsigned int encode(const unsigned char* samples, unsigned char* out, unsigned int size) override;

  static constexpr uint8_t kPayloadType = 8;  // PCMA
};

class G711URTP : public ReencodedRTP {
 public:
  explicit G711URTP(uint32_t sampleRate) : ReencodedRTP(sampleRate) {}
  uint8_t payloadType() const override { return kPayloadType; }
  unsigned int encode(const unsigned char* samples, unsigned char* out, unsigned int size) override;

  static constexpr uint8_t kPayloadType = 0;  // PCMU
};
