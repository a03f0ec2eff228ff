// Fixed values of the service core.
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
