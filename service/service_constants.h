// Fixed values of the service entry.
#pragma once

#include <cstdint>

// Shared-memory segment the supervisor writes when the system is available.
constexpr char kAvailabilitySegment[] = "SystemAvailability";
// Marker agreed with the supervisor: 32 upper-case hex digits.
constexpr char kReadinessMarker[] = "5C1E7B90D24F4A6B8E3D0F71A9C2B6E4";
// Open size of the segment: the marker and its NUL.
constexpr int kAvailabilityOpenSize = 33;
// Attempts per series before "[I] waiting for system ready" is logged (21 x 200 ms).
constexpr int kReadinessAttemptsPerLog = 21;
constexpr unsigned kReadinessPollUs = 200000;
// RTSP TCP port.
constexpr uint16_t kRtspPort = 554;
// A listening socket that cannot be opened is retried this often...
constexpr unsigned kListenRetryUs = 1000000;
// ...and the unchanged error is logged again after this many attempts (one a minute).
constexpr unsigned kListenErrorRelogAttempts = 60;
