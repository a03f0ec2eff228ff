// A talker's packets: TalkReceiver must survive any bytes, let nothing that
// does not authenticate through on an encrypted connection, hand the speaker
// whole frames at their time, and write a valid report.
//
// Input: one byte of mode (bit 0: an encrypted connection), then records of
// one step byte and two bytes of length (big-endian) followed by that many
// bytes (cut at the end of the input). The step byte's low 6 bits advance the
// clock in milliseconds; bit 6 makes the record an RTCP compound rather than
// an RTP packet; bit 7, on an encrypted connection, has the client protect it
// under the shared key first (else it arrives as it is, a forgery).
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "common/byte_order.h"
#include "rtp/rtcp_packet.h"
#include "rtp/srtp_sender.h"
#include "rtp/talk_receiver.h"

namespace {
constexpr uint8_t kKey[kSrtpMasterKeySize] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,
                                              16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30};
constexpr unsigned kRecordHeader = 3;
constexpr uint8_t kStepMask = 0x3F;
constexpr uint8_t kRtcpBit = 0x40;
constexpr uint8_t kProtectBit = 0x80;
// A report: the receiver report with its block, then the SDES of an 8-byte CNAME.
constexpr unsigned kReportSize = kReceiverReportSize + 20;

struct Speaker : SpeakerOutput {
  void playFrame(const int16_t* samples) override {
    // Reading every sample finds a short frame under the sanitizers.
    int sum = 0;
    for (unsigned i = 0; i < kSpeakerFrameSamples; ++i) sum += samples[i];
    total += sum != 0 ? 1 : 0;
    ++frames;
  }
  unsigned frames = 0;
  unsigned total = 0;
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool encrypted = (data[0] & 1) != 0;
  SrtpSender server(kKey);
  SrtpSender client(kKey);
  TalkReceiver receiver(0x5EED0007, encrypted ? &server : nullptr);
  Speaker speaker;
  uint8_t packet[kTalkMaxPacketSize + 64];
  uint8_t report[kReportSize + 16];
  uint64_t nowUs = 1000000;
  uint32_t received = 0;
  size_t position = 1;
  while (position + kRecordHeader <= size) {
    const uint8_t step = data[position];
    size_t length = readBe16(data + position + 1);
    position += kRecordHeader;
    if (length > size - position) length = size - position;
    const uint8_t* record = data + position;
    position += length;
    nowUs += (step & kStepMask) * 1000u;
    const bool protect = encrypted && (step & kProtectBit) != 0;
    if (length > kTalkMaxPacketSize) continue;
    std::memcpy(packet, record, length);
    unsigned packetLength = static_cast<unsigned>(length);

    if ((step & kRtcpBit) != 0) {
      if (protect) {
        packetLength = client.protectRtcp(packet, packetLength, sizeof packet);
        if (packetLength == 0) continue;
      }
      const bool taken = receiver.receiveReport(packet, packetLength, nowUs);
      if (encrypted && !protect && taken) abort();  // a forgery
      if (taken && validateRtcpCompound(packet, packetLength) != RtcpCompoundStatus::kValid) abort();
    } else {
      if (protect) {
        packetLength = client.protectRtp(packet, packetLength, sizeof packet);
        if (packetLength == 0) continue;
      }
      const TalkPacket result = receiver.receive(packet, packetLength, nowUs);
      ++received;
      if (encrypted && !protect && result != TalkPacket::Oversize && result != TalkPacket::NotAuthentic) abort();
      if (result == TalkPacket::Taken && receiver.lastPacketUs() != nowUs) abort();
    }

    const unsigned before = speaker.frames;
    const uint64_t dueUs = receiver.play(nowUs, speaker);
    if (dueUs != 0 && dueUs <= nowUs) abort();  // everything due was played
    // No more frames than the buffer's span and the silence before a spurt ends.
    if (speaker.frames - before > (kJitterMaxMs * 1000 + kTalkSpurtEndUs) / kJitterFrameUs + 2) abort();
    const unsigned written = receiver.writeReport(report, sizeof report, nowUs);
    if (written != 0 && (written != kReportSize || validateRtcpCompound(report, written) != RtcpCompoundStatus::kValid))
      abort();
  }
  const TalkStats& stats = receiver.stats();
  if (stats.taken + stats.dropped != received || stats.frames != speaker.frames || stats.concealed > stats.frames)
    abort();
  return 0;
}
