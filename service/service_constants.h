// Fixed values of the service entry.
#pragma once

#include <cstdint>

#include "platform/system_availability.h"

// Attempts per series before "[I] waiting for system ready" is logged (21 x 200 ms).
constexpr int kReadinessAttemptsPerLog = 21;
constexpr unsigned kReadinessPollUs = 200000;
// RTSP TCP port.
constexpr uint16_t kRtspPort = 554;
// RTSP over TLS (RTSPS), beside the plain port.
constexpr uint16_t kRtspsPort = 322;
// A listening socket that cannot be opened is retried this often...
constexpr unsigned kListenRetryUs = 1000000;
// ...and the unchanged error is logged again after this many attempts (one a minute).
constexpr unsigned kListenErrorRelogAttempts = 60;
// A termination request ends the process within this long: an orderly
// shutdown that takes longer is cut short.
constexpr int kShutdownDeadlineMs = 900;
// Pace of the waits of the shutdown path.
constexpr unsigned kShutdownPollUs = 10000;
