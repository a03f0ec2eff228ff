#include "rtp/srtp_sender.h"

#include <srtp2/srtp.h>
#include <string.h>

#include <climits>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>

namespace {

// Initialises libsrtp once per process and returns what srtp_init said. When
// another part of the process (a media framework, a test) initialised the
// library first, srtp_init refuses to register its debug module a second time,
// yet the library works: a real failure shows when the sessions are created.
srtp_err_status_t initLibrary() {
  static std::once_flag once;
  static srtp_err_status_t status = srtp_err_status_ok;
  std::call_once(once, [] { status = srtp_init(); });
  return status;
}

// One session whose single template stream takes every SSRC of its direction.
srtp_t createSession(srtp_ssrc_type_t direction, uint8_t (&key)[kSrtpMasterKeySize]) {
  srtp_policy_t policy;
  std::memset(&policy, 0, sizeof policy);
  srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtp);
  srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtcp);
  policy.ssrc.type = direction;
  policy.key = key;
  policy.window_size = 128;
  policy.allow_repeat_tx = 0;  // the same sequence number twice would reuse key stream
  srtp_t session = nullptr;
  const srtp_err_status_t status = srtp_create(&session, &policy);
  if (status != srtp_err_status_ok) {
    throw std::runtime_error("srtp_create() failed: " + std::to_string(status) +
                             " (srtp_init: " + std::to_string(initLibrary()) + ")");
  }
  return session;
}

// Shortest packets libsrtp reads: an RTP fixed header, an RTCP header with
// its SSRC, and that with the SRTCP trailer behind it.
constexpr unsigned kMinRtp = 12;
constexpr unsigned kMinRtcp = 8;
constexpr unsigned kMinSrtcp = kMinRtcp + kSrtcpTrailerSize;

// The protected length when libsrtp accepts the packet and it fits, else 0.
template <typename Protect>
unsigned protectInPlace(Protect protect, srtp_t session, uint8_t* packet, unsigned length, unsigned capacity,
                        unsigned minimum, unsigned growth) {
  if (length < minimum || length > INT_MAX - growth || capacity < length + growth) return 0;
  int protectedLength = static_cast<int>(length);
  if (protect(session, packet, &protectedLength) != srtp_err_status_ok) return 0;
  // libsrtp's documentation reserves room for an MKI and a longer tag; with
  // this profile and no MKI it appends exactly `growth` bytes (the tests watch
  // the bytes behind). Any other length is refused.
  if (protectedLength != static_cast<int>(length + growth)) return 0;
  return static_cast<unsigned>(protectedLength);
}

}  // namespace

SrtpSender::SrtpSender(const uint8_t (&masterKey)[kSrtpMasterKeySize]) {
  initLibrary();
  // libsrtp takes a writable key; it derives its session keys from a copy that
  // is wiped as soon as the sessions exist.
  uint8_t key[kSrtpMasterKeySize];
  std::memcpy(key, masterKey, sizeof key);
  try {
    outbound_ = createSession(ssrc_any_outbound, key);
    inbound_ = createSession(ssrc_any_inbound, key);
  } catch (...) {
    explicit_bzero(key, sizeof key);
    if (outbound_ != nullptr) srtp_dealloc(outbound_);
    throw;
  }
  explicit_bzero(key, sizeof key);
}

SrtpSender::~SrtpSender() {
  srtp_dealloc(inbound_);
  srtp_dealloc(outbound_);
}

unsigned SrtpSender::protectRtp(uint8_t* packet, unsigned length, unsigned capacity) {
  return protectInPlace(srtp_protect, outbound_, packet, length, capacity, kMinRtp, kSrtpAuthTagSize);
}

unsigned SrtpSender::protectRtcp(uint8_t* packet, unsigned length, unsigned capacity) {
  return protectInPlace(srtp_protect_rtcp, outbound_, packet, length, capacity, kMinRtcp, kSrtcpTrailerSize);
}

bool SrtpSender::unprotectRtcp(uint8_t* packet, unsigned& length) {
  if (length < kMinSrtcp || length > INT_MAX) return false;
  int clearLength = static_cast<int>(length);
  if (srtp_unprotect_rtcp(inbound_, packet, &clearLength) != srtp_err_status_ok) return false;
  length = static_cast<unsigned>(clearLength);
  return true;
}
