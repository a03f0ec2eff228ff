// Fixed values of the service entry, and the limits of lines a remote peer triggers.
#pragma once

#include <cstddef>
#include <cstdint>

// Lines a remote peer can trigger. A peer that floods requests or RTCP must
// not flood the log (or stall the loop writing it): each call site writes at
// most its own few lines per window, and all of them together at most this many.
constexpr unsigned kRemoteLogLinesPerSecond = 5;
// The window both limits count over, in milliseconds.
constexpr uint32_t kLogWindowMs = 1000;
// Bytes of a remote value (header, document) quoted in one line: a whole
// digest Authorization value fits (about 200 bytes from the usual clients).
constexpr size_t kMaxLoggedValue = 256;
// Room for one formatted remote line: a quoted value escapes to at most 4
// characters a byte, plus "...", plus the line's own text.
constexpr size_t kMaxRemoteLogLine = 4 * kMaxLoggedValue + 256;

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
