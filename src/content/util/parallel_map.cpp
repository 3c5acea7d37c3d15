/*
 * Bounds the worker count by processors, items and the caller's bound, never below one.
 */
#include "content/util/parallel_map.h"

#include <algorithm>

#include "core/sys.h"

namespace varu::content {

std::size_t parallel_workers(std::size_t items, std::size_t bound) {
  return std::max<std::size_t>(1, std::min({std::size_t{core::cpu_count()}, std::max<std::size_t>(items, 1), bound}));
}

}  // namespace varu::content
