// The supervisor's announcement that the system is available: the shared-memory
// segment it writes and the marker agreed with the services.
#pragma once

// Shared-memory segment the supervisor writes when the system is available.
constexpr char kAvailabilitySegment[] = "SystemAvailability";
// Marker agreed with the supervisor: 32 upper-case hex digits.
constexpr char kReadinessMarker[] = "5C1E7B90D24F4A6B8E3D0F71A9C2B6E4";
// Open size of the segment: the marker and its NUL.
constexpr int kAvailabilityOpenSize = 33;
