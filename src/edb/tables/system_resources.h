// The two machine readings the record cache and the write log are sized and
// timed by: available physical memory and a millisecond tick. Behind an
// interface so tests can drive them.
#pragma once

#include <cstdint>

namespace gl::edb {

class TSystemResources {
 public:
  virtual ~TSystemResources() = default;
  // Milliseconds from a monotonic clock; wraps like a 32-bit tick count.
  virtual uint32_t TickCount() = 0;
  virtual uint64_t AvailablePhysicalMemory() = 0;
};

// The machine's own readings: CLOCK_MONOTONIC and MemAvailable from
// /proc/meminfo (free RAM from sysinfo when that is unreadable).
TSystemResources& MachineResources();

// Milliseconds elapsed from `since` to `now`, correct across a wrap.
inline uint32_t TicksSince(uint32_t since, uint32_t now) { return now - since; }

}  // namespace gl::edb
