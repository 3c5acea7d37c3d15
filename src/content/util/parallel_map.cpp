#include "content/util/parallel_map.h"

#include <sched.h>

namespace varu::content {

std::size_t available_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<std::size_t>(n);
  }
  return 4;
}

std::size_t parallel_workers(std::size_t items, std::size_t bound) {
  return std::max<std::size_t>(1, std::min({available_processors(), std::max<std::size_t>(items, 1), bound}));
}

}  // namespace varu::content
