/*
 * Narrows the shared stat reader so that a zombie counts as no process.
 */
#include "dev/machine/procscan.h"

namespace varu::dev {

std::optional<core::proc::Stat> process_start_time(std::uint32_t pid) {
  auto st = core::proc::stat_of(pid);
  if (!st || st->state == 'Z') return std::nullopt;
  return st;
}

}  // namespace varu::dev
