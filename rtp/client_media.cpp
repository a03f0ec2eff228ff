#include "rtp/client_media.h"

#include <string.h>

#include <cstring>

#include "rtp/srtp_sender.h"

namespace {
// SSRCs of the next connection: video, then audio. Loop thread only.
uint32_t nextSsrc = 0;

uint32_t takeSsrcs() {
  const uint32_t first = nextSsrc;
  nextSsrc += 2;
  return first;
}
}  // namespace

ClientMedia::Track::Track(uint32_t ssrc) : state(ssrc) {}

ClientMedia::Track::~Track() = default;

ClientMedia::ClientMedia() : video_(takeSsrcs()), audio_(video_.state.ssrc() + 1) {}

ClientMedia::ClientMedia(uint32_t videoSsrc, uint32_t audioSsrc) : video_(videoSsrc), audio_(audioSsrc) {}

void ClientMedia::secureWith(const uint8_t (&masterKey)[kSrtpMasterKeySize]) {
  std::memcpy(masterKey_, masterKey, sizeof masterKey_);
  video_.srtp = std::make_unique<SrtpSender>(masterKey_);
  audio_.srtp = std::make_unique<SrtpSender>(masterKey_);
}

ClientMedia::~ClientMedia() { explicit_bzero(masterKey_, sizeof masterKey_); }
