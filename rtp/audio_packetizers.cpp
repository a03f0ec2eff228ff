#include "rtp/audio_packetizers.h"

#include <cstring>

#include "common/byte_order.h"
#include "rtp/g711.h"
#include "rtp/rtp_constants.h"
#include "rtp/rtp_header.h"

namespace {
constexpr unsigned kBytesPerSample = 2;

template <typename Encode>
unsigned encodeSamples(const unsigned char* samples, unsigned char* out, unsigned int size, Encode encode) {
  const unsigned count = size / kBytesPerSample;
  for (unsigned i = 0; i < count; ++i)
    out[i] = encode(static_cast<int16_t>(readLe16(samples + i * kBytesPerSample)));
  return count;
}
}  // namespace

MediaStatus PCM16RTP::sendFrame(const unsigned char* data, unsigned int size, unsigned long long timestampUs) {
  const unsigned payloadSize = size - size % kBytesPerSample;
  if (payloadSize > kMaxAudioPayload) return MediaStatus::EmptyUnit;
  unsigned char scratch[kAudioScratchSize];  // written before it is sent
  unsigned char* packet = packetBuffer(scratch + kRtpHeadroom);
  writeHeader(packet, kPayloadType, toRtpTimestamp(timestampUs));
  // Audio uses the current number and then advances: its first packet carries 0.
  setSequence(packet, sequence_++);
  // L16 is big-endian on the wire; the broker delivers host (little-endian) samples.
  unsigned char* payload = packet + kRtpHeaderSize;
  for (unsigned i = 0; i < payloadSize; i += kBytesPerSample) writeBe16(payload + i, readLe16(data + i));
  return isOk(sendPacket(packet, kRtpHeaderSize + payloadSize, timestampUs)) ? MediaStatus::Ok : MediaStatus::Failed;
}

MediaStatus ReencodedRTP::sendFrame(const unsigned char* data, unsigned int size, unsigned long long timestampUs) {
  // One code byte per sample.
  if (size / kBytesPerSample > kMaxAudioPayload) return MediaStatus::EmptyUnit;
  unsigned char scratch[kAudioScratchSize];  // written before it is sent
  unsigned char* packet = packetBuffer(scratch + kRtpHeadroom);
  writeHeader(packet, payloadType(), toRtpTimestamp(timestampUs));
  setSequence(packet, sequence_++);
  const unsigned payloadSize = encode(data, packet + kRtpHeaderSize, size);
  return isOk(sendPacket(packet, kRtpHeaderSize + payloadSize, timestampUs)) ? MediaStatus::Ok : MediaStatus::Failed;
}

unsigned int G711ARTP::encode(const unsigned char* samples, unsigned char* out, unsigned int size) {
  return encodeSamples(samples, out, size, linearToAlaw);
}

unsigned int G711URTP::encode(const unsigned char* samples, unsigned char* out, unsigned int size) {
  return encodeSamples(samples, out, size, linearToUlaw);
}
