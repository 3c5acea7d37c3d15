#include "content/pack/lock.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace varu::content {

core::Result<PackLockGuard> pack_lock(const std::filesystem::path& meta_dir, const core::async::Until& until) {
  using PackMutex = core::async::Mutex<PackLockState>;
  static std::mutex registry_mutex;
  static auto* registry = new std::map<std::string, std::shared_ptr<PackMutex>>();
  std::shared_ptr<PackMutex> mutex;
  {
    std::lock_guard lock(registry_mutex);
    std::string key = meta_dir.lexically_normal().string();
    while (key.size() > 1 && key.ends_with('/')) key.pop_back();
    auto& slot = (*registry)[key];
    if (!slot) slot = std::make_shared<PackMutex>();
    mutex = slot;
  }
  auto guard = mutex->lock(until);
  if (!guard) return core::fail(core::CoreError::cancelled());
  return std::move(*guard);
}

}  // namespace varu::content
