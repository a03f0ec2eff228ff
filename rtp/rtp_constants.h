// Tuning numbers and fixed sizes of the media plane.
#pragma once

#include <cstdint>

#include "rtp/rtp_header.h"

// Bytes in front of every packet that a transport may overwrite (the interleaved "$" header).
constexpr unsigned kRtpHeadroom = 4;
// SSRC written by the packetizers; each session stamps its own over it.
constexpr uint32_t kSsrcPlaceholder = 0x000001CA;

// Video scratch buffer: headroom + at most 1478 bytes of FU-A packet (12 + 2 + 1464).
constexpr unsigned kVideoScratchSize = 1500;
// Audio scratch buffer: headroom + header + at most 1488 payload bytes.
constexpr unsigned kAudioScratchSize = 1504;
// Largest audio payload the scratch buffer holds (1504 - 4 - 12).
constexpr unsigned kMaxAudioPayload = kAudioScratchSize - kRtpHeadroom - kRtpHeaderSize;
// Largest RTP packet any packetizer writes: the audio buffer without its headroom
// (video packets end at 1478 bytes).
constexpr unsigned kMaxRtpPacketSize = kAudioScratchSize - kRtpHeadroom;

// Packets the sink cuts before it hands them to the sessions, and the most one
// session gives the kernel in one call (one sendmmsg, or one gathered write of
// interleaved frames). A P frame of the 1080p 4 Mbit/s stream is about 12
// packets and a key frame 40 to 100, so nearly every unit leaves in one call per
// client; a larger one (the broker allows 1 MiB, some 750 packets) takes a call
// per 64 packets. The sink's video batch is 64 slots of 14 bytes (the payload
// stays in the unit); a session's headers and message arrays for one call stay
// on the pump's stack (about 7 KiB).
constexpr unsigned kBatchPackets = 64;
// UDP segmentation: the kernel cuts one message into datagrams of one size
// (the last may be shorter). At most 64 per message (the kernel's limit), of
// at most 1472 bytes (an Ethernet MTU less the IPv4 and UDP headers; where the
// path MTU is smaller the kernel refuses and the sink sends single datagrams),
// 65507 bytes in all (the largest UDP payload).
constexpr unsigned kUdpMaxSegments = 64;
constexpr unsigned kUdpMaxSegmentSize = 1472;
constexpr unsigned kUdpMaxSegmentedBytes = 65507;
// Every audio unit is one packet.
constexpr unsigned kAudioBatchPackets = 1;

// NAL payloads up to this size go out as one single NAL unit packet (13 + 1464 = 1477 bytes).
constexpr unsigned kMaxSingleNalPayload = 1464;
// Payload bytes of a full FU-A fragment (packet of 14 + 1400 = 1414 bytes).
constexpr unsigned kFuFragmentPayload = 1400;
// A tail of up to this many bytes rides on the last full fragment instead of its own packet.
constexpr unsigned kFuMaxMergedTail = 64;
// Let the other pumps run every this many fragments of a large key frame.
constexpr unsigned kFuYieldEvery = 20;

// RTCP report buffer: headroom + the largest compound we build (SR + one TMMBN fits easily).
constexpr unsigned kRtcpReportBufferSize = 1468;
// First report interval, and the interval while no RTP packet was counted (RFC 3550 minimum).
constexpr uint64_t kRtcpInitialIntervalUs = 5000000;
// RFC 3550 minimum deterministic report interval.
constexpr double kRtcpMinIntervalS = 5.0;
// Ceiling of the deterministic interval: a client that inflates the average RTCP
// size (huge compounds) must not silence our reports or overflow the timer delay.
constexpr double kRtcpMaxIntervalS = 60.0;
// Share of the bandwidth given to RTCP (RFC 3550 section 6.2).
constexpr double kRtcpBandwidthFraction = 0.05;
// e - 3/2: compensates the randomisation of the interval (RFC 3550 section 6.3.1).
constexpr double kRtcpCompensation = 1.21828;

// Server UDP ports are taken upwards from here...
constexpr uint16_t kFirstUdpPort = 10505;
// ...and the counter starts over once it has passed this one.
constexpr uint16_t kLastUdpPort = 60000;
// Binds that may fail in one allocation before it gives up (ports held by others).
constexpr int kMaxBindFailures = 100;
// Largest datagram taken from a client (RTCP reports are far smaller).
constexpr unsigned kMaxReceivedDatagram = 2048;
// A send slower than this (microseconds) is logged as a slow network.
constexpr int32_t kSlowSendUs = 50000;

// Audio from the broker: 20 ms frames of 320 samples at 16000 Hz.
constexpr uint32_t kBrokerAudioRate = 16000;
constexpr unsigned kBrokerAudioFrameSamples = 320;
// Highest accepted RTP audio clock.
constexpr uint32_t kMaxAudioClockRate = 65500;
// Samples one broker frame becomes at the highest clock, plus the one or two
// the resampler may add while its fractional position catches up.
constexpr unsigned kMaxConvertedFrameSamples =
    (kBrokerAudioFrameSamples * kMaxAudioClockRate + kBrokerAudioRate - 1) / kBrokerAudioRate + 8;
// speexdsp quality 3 ("VoIP"): alias-free for speech and tones at a few percent
// of one core on the device; higher levels cost far more for no audible gain.
constexpr int kResamplerQuality = 3;

// Stream manager. A pump that saw no event for this long re-issues its resume
// (the broker may have lost track of a restarted producer).
constexpr uint32_t kPumpResumeAfterMs = 3000;
// First "No ... stream!" report after this much silence; the interval doubles
// every kPumpReportsPerScale reports, up to kPumpMaxTimeoutScale times.
constexpr uint32_t kPumpNoDataReportMs = 2000;
constexpr uint32_t kPumpReportsPerScale = 5;
constexpr uint32_t kPumpMaxTimeoutScale = 256;
// A channel nobody plays needs no batch delivered at once. Once the broker's
// waits have found nothing for this long, its pumps rest between waits until
// the next report or resume is due, instead of asking again at once (between
// two frames of a running stream they keep asking, so they take each batch
// when it comes); a pump of a watched channel rests only once its stream is
// reported lost, and at most kPumpWatchedSilentRestMs at a time, so a stream
// that comes back reaches the viewers within that;
constexpr uint32_t kPumpSilentRestMs = 500;
constexpr uint32_t kPumpWatchedSilentRestMs = 1000;
// and, while its stream runs, suspend the subscription and take just one batch
// this often, so that a dead stream is still reported within kPumpNoDataReportMs
// (a resumed subscription delivers its next batch within one frame interval, at
// most 500 ms at the slowest frame rate: 1500 + 500 = 2000). A viewer that
// joins ends either rest.
constexpr uint32_t kPumpUnwatchedCheckMs = 1500;
// A silent pump's report and resume due within this of each other are taken
// in one wake (the earlier one comes up to this much late).
constexpr uint32_t kPumpDueTogetherMs = 250;

// Instant start: a viewer's PLAY gets the channel's last key frame at once.
// The cache holds one access unit up to the broker's access-unit caps (128 NAL
// units, 1 MiB); its buffer grows to the largest key frame seen, no further.
constexpr unsigned kKeyFrameMaxUnits = 128;
constexpr unsigned kKeyFrameMaxBytes = 1u << 20;
// Packets cut per send while the key frame goes to one viewer (loop thread,
// not the hot path), for all channels.
constexpr unsigned kKeyFrameReplayPackets = 16;
// Key-frame intervals up to this long are learnt and followed. While the
// interval is unknown, an unwatched channel takes every batch this long after
// its last key frame to learn it; a longer interval is left to the sampling
// every kPumpUnwatchedCheckMs.
constexpr uint32_t kKeyFrameFollowMaxMs = 2000;
// The pump of an unwatched channel takes batches again this long before the
// next key frame is due (covers the frame timing's jitter and a resumed
// subscription that starts at the next batch), or kKeyFrameWakeFrames frame
// intervals when that is sooner (3 at 30 fps: 100 ms, the key frame and the
// two batches before it). A cached key frame whose successor is overdue by
// kKeyFrameWakeMarginMs is not sent: the next one is on its way.
constexpr uint32_t kKeyFrameWakeMarginMs = 150;
constexpr uint32_t kKeyFrameWakeFrames = 3;

// SRTP of RTSPS clients (AES_CM_128_HMAC_SHA1_80).
constexpr unsigned kSrtpMasterKeySize = 30;  // 16 bytes AES key, then 14 bytes salt
constexpr unsigned kSrtpAuthTagSize = 10;    // HMAC-SHA1-80 tag behind each SRTP packet
constexpr unsigned kSrtcpTrailerSize = 14;   // E flag and SRTCP index (4 bytes), then the tag
constexpr unsigned kSrtpMaxSsrcs = 4;        // SSRCs per object and direction
// The longest master key identifier a client may ask for; it travels in
// every packet under that key, in front of the tag.
constexpr unsigned kSrtpMaxMkiSize = 4;
// The most an SRTP packet grows by (MKI and tag); SRTCP adds the E flag and
// index word (kSrtcpTrailerSize without an MKI).
constexpr unsigned kSrtpMaxOverhead = kSrtpMaxMkiSize + kSrtpAuthTagSize;
constexpr unsigned kSrtcpMaxTrailer = 4 + kSrtpMaxOverhead;

// Talk-back: the audio a client sends to the door's loudspeaker (TalkReceiver,
// JitterBuffer).
// Largest RTP or SRTP packet taken from a talker, SRTP trailer included: an
// Ethernet MTU. 20 ms of the largest codec (L16/16000) is 12 + 640 bytes.
constexpr unsigned kTalkMaxPacketSize = 1500;
// Packets and bytes one talker may send in one second. 200 packets is twice
// one per 10 ms, the shortest packet time clients use (a burst after a stall
// must not cut a talker at that pace); 64000 bytes is twice L16/16000 (32000
// bytes of samples, plus headers and SRTP trailers at 100 packets).
constexpr unsigned kTalkMaxPacketsPerSecond = 200;
constexpr unsigned kTalkMaxBytesPerSecond = 64000;
constexpr uint64_t kTalkRateWindowUs = 1000000;
// A talker that sent nothing for this long has ended its talk spurt: playing
// stops once the buffer is empty, and another SSRC may take over. Longer than
// the largest playout delay plus a packet time, so that a packet held up by
// the network as long as the buffer can absorb still finds the spurt running.
constexpr uint64_t kTalkSpurtEndUs = 300000;
// RTP clocks of the offered payloads: G.711 at 8000 Hz, L16 at the speaker's 16000 Hz.
constexpr uint32_t kTalkG711Rate = 8000;
constexpr uint32_t kTalkL16Rate = 16000;
// Frames leave the jitter buffer every 20 ms, the speaker's frame time.
constexpr uint64_t kJitterFrameUs = 20000;
// Span of the jitter buffer: a ring of decoded samples at the codec clock
// (8000 samples at 16 kHz, 16 KiB). A packet further ahead or behind than this
// is a jump of the talker's clock: the buffer starts over at it.
constexpr unsigned kJitterMaxMs = 500;
constexpr unsigned kJitterMaxSamples = kTalkL16Rate / 1000 * kJitterMaxMs;
// Playout delay: starts at kJitterMinDelayUs behind the first packet's
// arrival, grows by kJitterDelayStepUs (one silent frame) for a packet that
// comes too late, up to kJitterMaxDelayUs, and shrinks by a step (one frame
// skipped) after kJitterShrinkAfterUs in which every packet came at least
// a step plus kJitterShrinkMarginUs before it was due.
constexpr uint64_t kJitterMinDelayUs = 20000;
constexpr uint64_t kJitterDelayStepUs = kJitterFrameUs;
constexpr uint64_t kJitterMaxDelayUs = 200000;
constexpr uint64_t kJitterShrinkAfterUs = 4000000;
constexpr uint64_t kJitterShrinkMarginUs = 10000;
// Sequence numbers remembered behind the newest to tell duplicates (64
// packets of 10 ms exceed the buffer's span).
constexpr unsigned kJitterSequenceWindow = 64;
static_assert(kJitterMaxDelayUs + kJitterFrameUs < kTalkSpurtEndUs, "a delayed packet must find its spurt running");
static_assert(kJitterMaxDelayUs < kJitterMaxMs * 1000, "the buffer holds the largest delay");
// Most samples one talk-back packet decodes to: a G.711 payload filling
// kTalkMaxPacketSize behind the fixed header (L16 gives half as many).
constexpr unsigned kTalkMaxPacketSamples = kTalkMaxPacketSize - kRtpHeaderSize;
static_assert(kTalkMaxPacketSamples < kTalkG711Rate / 1000 * kJitterMaxMs, "a packet fits the buffer");
// RFC 3550 appendix A.1: a sequence number up to kTalkMaxDropout ahead of the
// highest is taken as it comes, one up to kTalkMaxMisorder behind as
// reordered or duplicated; between the two it is a jump, which restarts the
// statistics when the next packet follows on from it.
constexpr uint16_t kTalkMaxDropout = 3000;
constexpr uint16_t kTalkMaxMisorder = 100;
// Talk-back (the audio backchannel). A talker that sent nothing for this long
// gives the speaker up; the next client that talks gets it at once.
constexpr uint64_t kTalkSilenceReleaseUs = 3000000;
// Receiver reports on the talk-back track, one this often (RFC 3550's minimum).
constexpr uint64_t kTalkReportIntervalUs = 5000000;
// Datagrams taken from a talk-back socket per readiness: a talker sends one
// every 20 ms or so, and a burst must not hold the loop.
constexpr unsigned kTalkDatagramsPerRead = 8;
