// The per-instance pack lock: keeps apart the runs that change an instance's
// pack records and the mods they own (a pack apply started on its own, the
// managed mods sync, a retarget and its undo). Only the outermost of them
// takes it; what they call inside (a retarget's pack apply, the sync's
// dependency pack) receives the held guard and never locks again. It is never
// taken while a content lock is held: the content lock is the inner one
// (checked where checks run).
#pragma once

#include <filesystem>

#include "core/async/mutex.h"
#include "core/async/wait.h"
#include "core/error.h"

namespace varu::content {

struct PackLockState {};
using PackLockGuard = core::async::MutexGuard<PackLockState>;

// Waits, in arrival order, for the lock of the instance whose ".varu" folder
// is `meta_dir` (one lock per normalised path, kept for the process's life).
// `Cancelled` when `until` ends the wait first (its token or deadline).
core::Result<PackLockGuard> pack_lock(const std::filesystem::path& meta_dir, const core::async::Until& until);

}  // namespace varu::content
