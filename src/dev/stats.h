// Statistics of dev servers and of the machine.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>

namespace varu::dev {

// Busy and total CPU time of the whole machine, in clock ticks.
struct CpuTimes {
  std::uint64_t busy = 0;
  std::uint64_t total = 0;
  bool operator==(const CpuTimes&) const = default;
};

// The machine-wide CPU reading kept between budget checks: none at first,
// then the last reading.
struct HostCpuSample {
  std::mutex mutex;
  std::optional<CpuTimes> last;
};

}  // namespace varu::dev
