#include "tests/support/srtp_receiver.h"

#include <string.h>

#include <limits>
#include <stdexcept>

#include "common/base64.h"

namespace {
// Master key (16 bytes) and master salt (14 bytes) of AES_CM_128_HMAC_SHA1_80.
constexpr size_t kKeyAndSaltBytes = 30;
// Packets the replay check remembers (libsrtp's default: 128).
constexpr unsigned long kReplayWindow = 1024;
}  // namespace

SrtpReceiver::SrtpReceiver(std::string_view inlineKey) {
  // Once per process: later calls would run libsrtp's self-tests again.
  static const srtp_err_status_t initialised = srtp_init();
  if (initialised != srtp_err_status_ok) throw std::runtime_error("srtp_init");
  uint8_t key[kKeyAndSaltBytes];
  size_t length = 0;
  if (!b64decode(inlineKey, key, sizeof key, length) || length != kKeyAndSaltBytes)
    throw std::runtime_error("the a=crypto key is not 30 bytes of base64");
  srtp_policy_t policy{};
  srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtp);
  srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtcp);
  policy.ssrc.type = ssrc_any_inbound;
  policy.key = key;
  policy.window_size = kReplayWindow;
  const srtp_err_status_t status = srtp_create(&session_, &policy);
  explicit_bzero(key, sizeof key);  // libsrtp keeps its own copy
  if (status != srtp_err_status_ok) throw std::runtime_error("srtp_create");
}

SrtpReceiver::~SrtpReceiver() { srtp_dealloc(session_); }

bool SrtpReceiver::unprotect(uint8_t* packet, size_t& length, bool rtcp) {
  if (length > static_cast<size_t>(std::numeric_limits<int>::max())) return false;
  int size = static_cast<int>(length);
  const srtp_err_status_t status =
      rtcp ? srtp_unprotect_rtcp(session_, packet, &size) : srtp_unprotect(session_, packet, &size);
  if (status != srtp_err_status_ok) return false;
  length = static_cast<size_t>(size);
  return true;
}

bool SrtpReceiver::unprotect(std::vector<uint8_t>& packet, bool rtcp) {
  size_t length = packet.size();
  if (!unprotect(packet.data(), length, rtcp)) return false;
  packet.resize(length);
  return true;
}
