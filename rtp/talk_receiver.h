// TalkReceiver: the talk-back audio one client sends to the door's speaker
// over the audio backchannel, from its RTP (or SRTP) packets to 20 ms frames
// at kSpeakerRate, and the receiver reports about it.
//
// A packet is checked cheapest first, and the first failing check names its
// refusal: its size (kTalkMaxPacketSize), its SRTP authentication (on an
// encrypted connection), the RTP header (version 2, CSRCs, extension and
// padding within the packet, a payload left), the SSRC (the first accepted
// packet's is locked; another is taken only once the locked one has been
// silent for kTalkSpurtEndUs), the payload type (one of the three offered;
// the first accepted locks it), the talker's rate (kTalkMaxPacketsPerSecond
// and kTalkMaxBytesPerSecond in a window of kTalkRateWindowUs). What passes
// is decoded (G.711 µ-law or A-law, or big-endian L16) into the jitter buffer
// (rtp/jitter_buffer.h: placing, duplicates, late packets, playout delay),
// which can still refuse it as a duplicate or late. Every refusal counts in
// stats().dropped and nothing refused reaches the speaker.
//
// Frames leave the buffer at the codec clock; G.711's 8 kHz goes through a
// speexdsp resampler of this object to 16 kHz, L16/16000 passes unchanged.
//
// The reception statistics follow RFC 3550 appendix A: sequence numbers
// extended over their wrap and lost packets (A.3), interarrival jitter in
// timestamp units with the arrival time read on the codec clock (A.8). A new
// SSRC starts them over.
//
// Nothing is allocated after construction.
//
// Thread: the event-loop thread (one owner, no lock).
#pragma once

#include <cstdint>

#include "rtp/jitter_buffer.h"
#include "rtp/rtp_constants.h"
#include "rtp/speaker_output.h"

class SrtpSender;
struct SpeexResamplerState_;

constexpr uint8_t kTalkPayloadPcmu = 0;   // PCMU/8000
constexpr uint8_t kTalkPayloadPcma = 8;   // PCMA/8000
constexpr uint8_t kTalkPayloadL16 = 97;   // L16/16000 (the speaker's rate), big-endian

// What receive() made of a packet.
enum class TalkPacket {
  Taken,             // into the jitter buffer
  Malformed,         // no RTP packet with a payload (for L16: an odd number of bytes)
  Oversize,          // longer than kTalkMaxPacketSize
  WrongSsrc,         // another source while the locked one talks
  WrongPayloadType,  // none of the offered ones, or not the one taken first
  NotAuthentic,      // SRTP that does not authenticate, or a replay
  Duplicate,         // a sequence number taken already
  Late,              // all its samples were due already
  TooFast,           // the talker exceeds the packet or byte rate: cut it
};

struct TalkStats {
  uint32_t taken = 0;       // packets into the jitter buffer
  uint32_t dropped = 0;     // packets refused, for any reason
  uint32_t duplicates = 0;  // of those, duplicates
  uint32_t late = 0;        // of those, late
  uint32_t lost = 0;        // packets never received (expected less received, RFC 3550 A.3), of all sources
  uint32_t frames = 0;      // frames handed to the speaker
  uint32_t concealed = 0;   // of those, with a gap filled by silence
};

class TalkReceiver {
 public:
  // ownSsrc: the SSRC the server's receiver reports go under. srtp: null on
  // a plain connection; on RTSPS the backchannel track's SrtpSender (not
  // owned, outlives this), whose inbound key is the client's: it decrypts
  // RTP and SRTCP in place. Throws std::runtime_error when the resampler
  // cannot be set up.
  TalkReceiver(uint32_t ownSsrc, SrtpSender* srtp);
  ~TalkReceiver();
  TalkReceiver(const TalkReceiver&) = delete;
  TalkReceiver& operator=(const TalkReceiver&) = delete;

  // One datagram or interleaved frame of RTP or SRTP from the client,
  // decrypted in place. nowUs: monotonic arrival time.
  TalkPacket receive(uint8_t* packet, unsigned length, uint64_t nowUs);

  // One RTCP or SRTCP compound from the client, decrypted in place (length
  // becomes the clear length). The sender report of the current source is
  // kept for the LSR and DLSR of our reports. False when it does not
  // authenticate, replays, or is no valid compound (RFC 3550 A.2).
  bool receiveReport(uint8_t* packet, unsigned& length, uint64_t nowUs);

  // Hands every 20 ms frame due by nowUs to `speaker` (kSpeakerFrameSamples
  // at kSpeakerRate each). Returns when the next frame is due, or 0 when no
  // talk spurt plays (the talker has been silent and nothing is buffered):
  // then nothing is due until receive() takes a packet, which starts the
  // next spurt.
  uint64_t play(uint64_t nowUs, SpeakerOutput& speaker);

  // Writes the server's compound for this track to out[0..capacity) in
  // plain RTCP (the caller protects it): a receiver report with one report
  // block about the current source (fraction and cumulative lost, extended
  // highest sequence number, interarrival jitter, LSR and DLSR), then an
  // SDES with our CNAME (the own SSRC in hex). Returns its length, or 0
  // before the first packet was taken or when capacity is short.
  unsigned writeReport(uint8_t* out, unsigned capacity, uint64_t nowUs);

  // Arrival of the last Taken packet; 0 before the first.
  uint64_t lastPacketUs() const { return lastPacketUs_; }
  const TalkStats& stats() const { return stats_; }
  // The jitter buffer's playout delay now.
  uint32_t delayUs() const { return static_cast<uint32_t>(jitter_.delayUs()); }
  // From now on RTP is taken in the clear (its reports stay SRTCP): for a
  // client that sends it inside the connection's TLS, which protects it
  // already, without encrypting it again.
  void takePlainRtp() { plainRtp_ = true; }

 private:
  // RFC 3550 A.1 and A.8 state of the source being received.
  struct Source {
    bool active = false;
    uint32_t ssrc = 0;
    uint16_t maxSequence = 0;
    uint32_t cycles = 0;  // sequence number wraps, << 16
    uint32_t baseSequence = 0;
    uint32_t badSequence = 0;  // the sequence number that confirms a jump
    uint32_t received = 0;
    uint32_t expectedPrior = 0;
    uint32_t receivedPrior = 0;
    uint32_t transit = 0;
    uint32_t jitter = 0;  // in timestamp units, times 16
    // Its last sender report: the middle of its NTP time, and when it came.
    bool reported = false;
    uint32_t lastSenderReport = 0;
    uint64_t senderReportUs = 0;
  };

  TalkPacket refuse(TalkPacket reason);
  void startSource(uint32_t ssrc, uint16_t sequence);
  void restartSequence(uint16_t sequence);
  void countSequence(uint16_t sequence);
  void noteArrival(uint32_t timestamp, uint64_t nowUs);
  int64_t expectedOfSource() const;
  void updateLost();

  const uint32_t ownSsrc_;
  SrtpSender* const srtp_;
  bool plainRtp_ = false;  // RTP taken in the clear despite srtp_ (see takePlainRtp)
  SpeexResamplerState_* resampler_ = nullptr;
  char cname_[8] = {};
  bool payloadLocked_ = false;
  uint8_t payloadType_ = 0;
  Source source_;
  uint32_t lostOfEarlierSources_ = 0;
  uint64_t lastPacketUs_ = 0;
  // The rate window: when it started, and the packets and bytes in it.
  uint64_t rateWindowUs_ = 0;
  unsigned rateWindowPackets_ = 0;
  unsigned rateWindowBytes_ = 0;
  TalkStats stats_;
  JitterBuffer jitter_;
  int16_t decoded_[kTalkMaxPacketSamples] = {};
  int16_t frame_[kSpeakerFrameSamples] = {};      // one frame at the codec clock
  int16_t resampled_[kSpeakerFrameSamples] = {};  // the same at kSpeakerRate
};
