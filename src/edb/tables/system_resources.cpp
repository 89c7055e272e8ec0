/*
 * Supplies the process-wide machine readings: a millisecond tick from the coarse monotonic clock,
 * and available memory taken from the MemAvailable line of /proc/meminfo, else free RAM from
 * sysinfo, else a fixed 64 MiB. MachineResources returns one function-local static instance, built
 * on first use.
 */
#include "edb/tables/system_resources.h"

#include <sys/sysinfo.h>

#include <cstdio>
#include <cstring>
#include <ctime>

namespace gl::edb {
namespace {

class MachineReadings : public TSystemResources {
 public:
  uint32_t TickCount() override {
    timespec ts{};
    // Millisecond ages only: the coarse clock is enough and costs far less.
    clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    // The milliseconds are computed in 64 bits and then cut to 32 bits, so the tick wraps about
    // every 49.7 days; for example, 5 s and 250000000 ns give 5250.
    return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u);
  }

  uint64_t AvailablePhysicalMemory() override {
    if (FILE* f = std::fopen("/proc/meminfo", "r")) {
      char line[256];
      unsigned long long kb = 0;
      bool found = false;
      while (std::fgets(line, sizeof line, f)) {
        if (std::sscanf(line, "MemAvailable: %llu kB", &kb) == 1) {
          found = true;
          break;
        }
      }
      std::fclose(f);
      if (found) return static_cast<uint64_t>(kb) * 1024u;
    }
    struct sysinfo si{};
    if (sysinfo(&si) == 0) return static_cast<uint64_t>(si.freeram) * si.mem_unit;
    return 64u << 20;  // a modest guess keeps the cache small
  }
};

}  // namespace

TSystemResources& MachineResources() {
  static MachineReadings readings;
  return readings;
}

}  // namespace gl::edb
