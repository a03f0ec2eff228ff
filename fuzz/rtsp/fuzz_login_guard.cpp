// The failed-login table under any sequence of tries, failures and logins
// from any addresses at any times (the clock wrapping included): it never
// holds more addresses than its bound, and an address it has just locked is
// refused.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "rtsp/login_guard.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  LoginGuardPolicy policy;
  policy.maxAddresses = 16;
  policy.firstLockMs = 3000;
  policy.maxLockMs = 20000;
  policy.deviceBurst = 8;
  LoginGuard guard(policy);
  uint32_t now = 0xFFFF0000u;
  for (size_t at = 0; at + 3 <= size; at += 3) {
    const std::string address = "10.0." + std::to_string(data[at + 1] >> 4) + "." + std::to_string(data[at + 1] & 15);
    now += uint32_t{data[at + 2]} * 997u;
    switch (data[at] % 3) {
      case 0:
        guard.mayTry(address, now);
        break;
      case 1: {
        const LoginGuard::Failure failure = guard.recordFailure(address, now);
        if (failure.lockMs > policy.maxLockMs) std::abort();
        if (failure.lockMs != 0 && guard.mayTry(address, now)) std::abort();
        break;
      }
      default:
        guard.recordSuccess(address, now);
        if (!guard.mayTry(address, now)) std::abort();  // a trusted, unlocked address
        break;
    }
    if (guard.addressCount() > policy.maxAddresses) std::abort();
  }
  return 0;
}
