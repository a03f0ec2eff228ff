// Shared helpers of the rtp tests: units and broker batches built by hand and
// a recorder of sent packets.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

#include "platform/media_broker.h"
#include "rtp/client_media.h"
#include "rtp/media_status.h"

using Bytes = std::vector<uint8_t>;

// The client a test transport stands for: a first base of the transport, so
// that it is built before the transport's MediaSession takes it.
struct TestClient {
  explicit TestClient(uint32_t videoSsrc = 0, uint32_t audioSsrc = 1) : clientMedia(videoSsrc, audioSsrc) {}
  ClientMedia clientMedia;
};

// 00 00 00 01 | NAL header | payloadSize bytes counting up from 0 (mod 256).
inline Bytes makeNalUnit(uint8_t nalHeader, unsigned payloadSize) {
  Bytes unit = {0x00, 0x00, 0x00, 0x01, nalHeader};
  for (unsigned i = 0; i < payloadSize; ++i) unit.push_back(static_cast<uint8_t>(i * 7 + 3));
  return unit;
}

// One broker batch of video: the unit records (each NAL unit with its type,
// all captured at `captureUs`) and their bytes back to back.
struct BrokerBatch {
  BrokerBatch(std::initializer_list<std::pair<Bytes, uint32_t>> nals, uint64_t captureUs) {
    for (const auto& nal : nals) {
      TVideoFrameUnit unit{};
      unit.size = static_cast<uint32_t>(nal.first.size());
      unit.offset = static_cast<uint32_t>(data.size());
      unit.timestampUs = captureUs;
      unit.type = nal.second;
      units.push_back(unit);
      data.insert(data.end(), nal.first.begin(), nal.first.end());
    }
  }
  std::vector<TVideoFrameUnit> units;
  Bytes data;
};

// Copies every packet handed to its callback; `failAt` packets (0-based) report
// MediaStatus::SendFailed.
struct PacketRecorder {
  std::vector<Bytes> packets;
  std::vector<unsigned long long> times;
  std::vector<size_t> failAt;

  SendCallback callback() {
    return [this](unsigned char* packet, unsigned int length, unsigned long long timestampUs) {
      packets.emplace_back(packet, packet + length);
      times.push_back(timestampUs);
      for (size_t index : failAt)
        if (index == packets.size() - 1) return MediaStatus::SendFailed;
      return MediaStatus::Ok;
    };
  }
};
