// Tuning numbers of the RTSP control plane.
#pragma once

#include <cstdint>

// Pending connections the kernel queues while the loop is busy.
constexpr int kListenBacklog = 15;
// One dispatch pass waits at most this long, so stop() is seen within a second.
constexpr uint32_t kRunOnceLimitUs = 1000000;
// Pace of run() while no socket is registered (nothing for select to wait on).
constexpr unsigned kIdlePollUs = 100000;
// A peer that leaves data unacknowledged this long has its connection failed.
constexpr int kTcpUserTimeoutMs = 20000;
