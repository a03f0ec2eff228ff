// Backchannel: the transport of what one client sends us on its talk-back
// track, from its PLAY to its TEARDOWN (or the end of its connection). The
// client's RTP comes in on the two server sockets of its UDP SETUP (only from
// its own address; the first port seen on each is then the only one taken)
// or as frames on the channels of its interleaved SETUP (inside TLS also as
// plain RTP, as some clients send it there); each packet goes to its
// TalkReceiver, whose frames go to the speaker while this client holds
// it. Receiver reports go back the same way, as SRTCP on an encrypted
// connection.
//
// Thread: the event-loop thread.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <memory>
#include <string>

#include "rtp/speaker_output.h"
#include "rtp/talk_receiver.h"
#include "rtp/udp_ports.h"

class ClientLink;
class EventLoop;
class Loudspeaker;
class SrtpSender;

// Where the backchannel's packets come in and its reports go out.
struct TalkTarget {
  bool interleaved = false;
  uint8_t rtpChannel = 0;  // interleaved
  uint8_t rtcpChannel = 0;
  uint16_t clientRtcpPort = 0;  // UDP: where the reports go
  std::shared_ptr<bindedSocket> rtpSocket;  // UDP: where the client's packets come in
  std::shared_ptr<bindedSocket> rtcpSocket;
};

class Backchannel : private SpeakerOutput {
 public:
  // `ssrc` is the SSRC of our reports; `srtp` (null on a plain connection)
  // the track's SRTP, whose inbound key is the client's. `who` names the
  // talker in the log (user and address, escaped). Everything but `target`
  // must outlive the object.
  Backchannel(EventLoop& loop, Loudspeaker& speaker, ClientLink& link, uint32_t ssrc, SrtpSender* srtp,
              const std::string& clientAddress, const TalkTarget& target, std::string who);
  ~Backchannel() override;
  Backchannel(const Backchannel&) = delete;
  Backchannel& operator=(const Backchannel&) = delete;

  // The client played the track: it takes the speaker if nobody holds it.
  void start();
  // The talk ends (`why` goes into the speaker's log line).
  void stop(const char* why);

  // Interleaved: whether frames on `channel` are the backchannel's, and one such frame.
  bool ownsChannel(uint8_t channel) const;
  void onFrame(uint8_t channel, uint8_t* data, unsigned length);

  const TalkReceiver& receiver() const { return receiver_; }

 private:
  void playFrame(const int16_t* samples) override;
  // UDP: the datagrams waiting on socket `k` (0 RTP, 1 RTCP).
  void readSocket(int k);
  void onPacket(uint8_t* data, unsigned length);
  void onReport(uint8_t* data, unsigned length);
  // Plays the frames due and arms the timer for the next one.
  void playDue();
  void sendReport();
  // Gives the speaker up once the client has been silent for
  // kTalkSilenceReleaseUs, or arms the timer that checks again then.
  void releaseWhenSilent();
  void noteDrop(TalkPacket result);

  EventLoop& loop_;
  Loudspeaker& speaker_;
  ClientLink& link_;
  SrtpSender* srtp_;
  TalkTarget target_;
  TalkReceiver receiver_;
  std::string who_;
  in_addr client_{};
  uint16_t lockedPorts_[2] = {};  // UDP: the client's ports, once seen (network order); 0 before
  // Interleaved on an encrypted connection, before the first packet taken:
  // the client may send its RTP in the clear inside TLS.
  bool plainInside_;
  bool stopped_ = false;  // stopped, or cut for sending too fast
  uint64_t heardUs_ = 0;  // the PLAY or the last packet taken (monotonic)
  uint64_t playTimer_ = 0;
  uint64_t releaseTimer_ = 0;
  uint64_t reportTimer_ = 0;
};
