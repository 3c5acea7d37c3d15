/*
 * Hands out one mutex per instance folder from a process-wide registry; the registry is held just
 * for the lookup, so waiting for one folder's lock doesn't block another's.
 */
#include "content/pack/lock.h"

#include <map>
#include <memory>
#include <string>

#include "base/check.h"
#include "base/guarded.h"
#include "content/content/store.h"

namespace varu::content {

core::Result<PackLockGuard> pack_lock(const std::filesystem::path& meta_dir, const core::async::Until& until) {
  VARU_DCHECK(!content_lock_taken_here());
  using PackMutex = core::async::Mutex<PackLockState>;
  static auto* registry = new base::Guarded<std::map<std::string, std::shared_ptr<PackMutex>>>();
  // `i/./.varu/` and `i/.varu` must give one key: normalising keeps a trailing slash, which the
  // loop strips.
  std::string key = meta_dir.lexically_normal().string();
  while (key.size() > 1 && key.ends_with('/')) key.pop_back();
  std::shared_ptr<PackMutex> mutex = registry->with([&](auto& locks) {
    auto& slot = locks[key];
    if (!slot) slot = std::make_shared<PackMutex>();
    return slot;
  });
  auto guard = mutex->lock(until);
  if (!guard) return core::fail(core::CoreError::cancelled());
  return std::move(*guard);
}

}  // namespace varu::content
