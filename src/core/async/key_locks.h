// `KeyLocks`: one lock per text key (a folder, a runtime's name), made on the
// key's first use and kept for the owner's life, so that work on the same
// thing queues while work on different things runs side by side. The locks
// are the runtime's `Mutex`: served in arrival order, waited on with an Until
// by a task or a plain thread alike.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "base/thread_annotations.h"
#include "core/async/mutex.h"

namespace varu::core::async {

class KeyLocks {
 public:
  using Guard = MutexGuard<std::monostate>;

  // Locks `key`, waiting until `until` at most.
  Waited<Guard> lock(std::string_view key, const Until& until) { return lock_of(key)->lock(until); }
  // Locks `key`, waiting as long as it takes (such a wait can't fail).
  Guard lock(std::string_view key) { return std::move(*lock(key, Until::forever())); }

  // The lock requests waiting on `key` now.
  std::size_t waiting(std::string_view key) const {
    base::MutexLock hold(mutex_);
    const auto it = locks_.find(key);
    return it == locks_.end() ? 0 : it->second->waiting();
  }

 private:
  std::shared_ptr<Mutex<std::monostate>> lock_of(std::string_view key) {
    base::MutexLock hold(mutex_);
    auto it = locks_.find(key);
    if (it == locks_.end()) it = locks_.emplace(std::string(key), std::make_shared<Mutex<std::monostate>>()).first;
    return it->second;
  }

  mutable base::Mutex mutex_;  // held for one lookup only, never across a wait
  std::map<std::string, std::shared_ptr<Mutex<std::monostate>>, std::less<>> locks_ VARU_GUARDED_BY(mutex_);
};

}  // namespace varu::core::async
