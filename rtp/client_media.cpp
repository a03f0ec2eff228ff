#include "rtp/client_media.h"

#include <string.h>

#include <cstring>

#include "rtp/backchannel.h"
#include "rtp/srtp_sender.h"

namespace {
// SSRCs of the next connection: video, then audio. Loop thread only.
uint32_t nextSsrc = 0;

uint32_t takeSsrcs() {
  const uint32_t first = nextSsrc;
  nextSsrc += 2;
  return first;
}

// The SSRC of our reports on a client's talk-back track: its video's with the
// top bit flipped, which the counter of the other clients never reaches.
constexpr uint32_t kTalkSsrcFlip = 0x80000000u;
}  // namespace

ClientMedia::Track::Track(uint32_t ssrc) : state(ssrc) {}

ClientMedia::Track::~Track() = default;

ClientMedia::ClientMedia()
    : video_(takeSsrcs()), audio_(video_.state.ssrc() + 1), talk_(video_.state.ssrc() ^ kTalkSsrcFlip) {}

ClientMedia::ClientMedia(uint32_t videoSsrc, uint32_t audioSsrc)
    : video_(videoSsrc), audio_(audioSsrc), talk_(videoSsrc ^ kTalkSsrcFlip) {}

void ClientMedia::secureWith(const uint8_t (&masterKey)[kSrtpMasterKeySize]) {
  std::memcpy(masterKey_, masterKey, sizeof masterKey_);
  video_.srtp = std::make_unique<SrtpSender>(masterKey_);
  audio_.srtp = std::make_unique<SrtpSender>(masterKey_);
}

SrtpSender* ClientMedia::talkSrtp() {
  if (!talk_.srtp && masterKey() != nullptr) talk_.srtp = std::make_unique<SrtpSender>(masterKey_);
  return talk_.srtp.get();
}

void ClientMedia::startTalk(std::unique_ptr<Backchannel> backchannel) {
  endTalk("set up again");
  backchannel_ = std::move(backchannel);
  if (backchannel_) backchannel_->start();
}

void ClientMedia::endTalk(const char* why) {
  if (!backchannel_) return;
  backchannel_->stop(why);
  backchannel_.reset();
}

ClientMedia::~ClientMedia() {
  backchannel_.reset();  // it uses the talk track's SRTP
  explicit_bzero(masterKey_, sizeof masterKey_);
}
