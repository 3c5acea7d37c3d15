/*
 * Finds a line and column by binary search over the sorted line starts.
 */
#include "core/json/tape.h"

#include <algorithm>

#include "core/json/read_error.h"

namespace varu::core::json::internal {

std::optional<Position> Tape::position(std::size_t at) const {
  if (!from_text) return std::nullopt;
  if (at == 0) return Position{1, 0};
  const std::size_t idx = at - 1;
  auto it = std::upper_bound(line_starts.begin(), line_starts.end(), idx);
  const std::size_t line = static_cast<std::size_t>(it - line_starts.begin());
  return Position{line, idx - line_starts[line - 1] + 1};
}

}  // namespace varu::core::json::internal
