// The Linux process table under /proc: the process behind an id (none for a
// zombie), and the walk over every live process, each read with
// core/util/proc.h. A process is known by its id together with its start
// time, since an id the system hands out again comes with another start
// time. Nothing here fails: unreadable entries, vanished processes and
// malformed lines are left out.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/util/proc.h"

namespace varu::dev {

// The process with this id, from /proc/{pid}/stat; none when it can't be read
// or parsed, or the process is a zombie.
std::optional<core::proc::Stat> process_start_time(std::uint32_t pid);

// The walk over /proc lives with the other /proc readers.
using core::proc::list_pids;
using core::proc::ProcessScan;

}  // namespace varu::dev
