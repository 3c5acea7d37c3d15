// A bounded map whose entries are served for a time to live after their
// insert. Expired entries stay until an insert into a full cache sweeps them
// out; a full cache of fresh entries then drops its oldest. One mutex per
// cache, held only inside one operation.
//
// Shared records are held as `std::shared_ptr<const T>`: a hit hands out
// another reference, never a copy.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "base/thread_annotations.h"
#include "content/modrinth/limiter.h"
#include "core/async/clock.h"

namespace varu::content {

template <class V>
class TtlCache {
 public:
  // Reads `clock`, or the calling thread's clock when it is null.
  TtlCache(const core::async::Clock* clock, std::size_t max_entries, MonoDuration ttl)
      : clock_(clock), max_entries_(max_entries), ttl_(ttl) {}

  std::optional<V> get(std::string_view key) const {
    const MonoInstant now = this->now();
    base::MutexLock lock(mutex_);
    auto it = map_.find(std::string(key));
    if (it == map_.end() || age(it->second, now) >= ttl_) return std::nullopt;
    return it->second.value;
  }

  void insert(std::string key, V value) {
    const MonoInstant now = this->now();
    base::MutexLock lock(mutex_);
    auto it = map_.find(key);
    if (it != map_.end()) {
      it->second = Entry{now, std::move(value)};
      return;
    }
    if (map_.size() >= max_entries_) {
      std::erase_if(map_, [&](const auto& kv) { return age(kv.second, now) >= ttl_; });
      if (map_.size() >= max_entries_) {
        auto oldest = map_.begin();
        for (auto i = map_.begin(); i != map_.end(); ++i)
          if (i->second.stored_at < oldest->second.stored_at) oldest = i;
        map_.erase(oldest);
      }
    }
    map_.emplace(std::move(key), Entry{now, std::move(value)});
  }

  void clear() {
    base::MutexLock lock(mutex_);
    map_.clear();
  }

  std::size_t size() const {
    base::MutexLock lock(mutex_);
    return map_.size();
  }

 private:
  struct Entry {
    MonoInstant stored_at;
    V value;
  };
  MonoInstant now() const { return clock_ ? clock_->read() : core::async::Clock::now(); }
  static MonoDuration age(const Entry& e, MonoInstant now) {
    return now > e.stored_at ? now - e.stored_at : MonoDuration::zero();
  }

  const core::async::Clock* clock_;
  std::size_t max_entries_;
  MonoDuration ttl_;
  mutable base::Mutex mutex_;
  std::unordered_map<std::string, Entry> map_ VARU_GUARDED_BY(mutex_);
};

}  // namespace varu::content
