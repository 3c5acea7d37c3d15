// `Registry<V>`: a map from a text key (an instance id, a lock name) to a
// value, behind its own plain mutex. The mutex is held for one lookup, copy,
// insert or removal and nothing else: never across a wait and never together
// with another registry's, and values leave it by copy. So two registries
// can't deadlock against each other.
#pragma once

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/thread_annotations.h"

namespace varu::game {

template <class V>
class Registry {
 public:
  using Map = std::map<std::string, V, std::less<>>;

  // A copy of the key's value, if any.
  std::optional<V> find(std::string_view key) const {
    base::MutexLock lock(mutex_);
    auto it = map_.find(key);
    if (it == map_.end()) return std::nullopt;
    return it->second;
  }
  bool contains(std::string_view key) const {
    base::MutexLock lock(mutex_);
    return map_.contains(key);
  }
  // True when some value satisfies `pred` (called under the lock: keep it a
  // plain test of the value).
  template <class Pred>
  bool any_of(Pred pred) const {
    base::MutexLock lock(mutex_);
    return std::ranges::any_of(map_, [&](const auto& entry) { return pred(entry.second); });
  }
  std::vector<V> values() const {
    base::MutexLock lock(mutex_);
    std::vector<V> out;
    out.reserve(map_.size());
    for (const auto& [key, value] : map_) out.push_back(value);
    return out;
  }

  // Adds the key unless it is there; false when it was.
  bool emplace(std::string_view key, V value) {
    base::MutexLock lock(mutex_);
    return map_.emplace(std::string(key), std::move(value)).second;
  }
  void insert_or_assign(std::string_view key, V value) {
    base::MutexLock lock(mutex_);
    map_.insert_or_assign(std::string(key), std::move(value));
  }
  void erase(std::string_view key) {
    base::MutexLock lock(mutex_);
    if (auto it = map_.find(key); it != map_.end()) map_.erase(it);
  }
  // Removes the key's entry only while its value is `value`.
  void erase_if_equal(std::string_view key, const V& value) {
    base::MutexLock lock(mutex_);
    if (auto it = map_.find(key); it != map_.end() && it->second == value) map_.erase(it);
  }

  // Runs `f` on the map under the lock, for a find-or-insert that must be
  // one step. `f` follows the rules above: no wait, no other registry.
  template <class F>
  decltype(auto) update(F&& f) {
    base::MutexLock lock(mutex_);
    return std::forward<F>(f)(map_);
  }

 private:
  mutable base::Mutex mutex_;
  Map map_ VARU_GUARDED_BY(mutex_);
};

}  // namespace varu::game
