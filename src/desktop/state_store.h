// Managed state: at most one value per type for the whole run. Registering a
// type a second time keeps the first value and drops the new one. Safe to use
// from any thread.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

namespace varu::desktop {

class StateStore {
 public:
  // Registers `value` under its type; false (and the value dropped) when
  // that type already holds one.
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    return values_.try_emplace(std::type_index(typeid(T)), std::static_pointer_cast<void>(std::move(value)))
        .second;
  }
  template <class T>
  bool manage(T value) {
    return manage(std::make_shared<T>(std::move(value)));
  }

  // The value of type T, or null when none was registered.
  template <class T>
  std::shared_ptr<T> try_get() const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(std::type_index(typeid(T)));
    if (it == values_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

  // The value of type T. Asking for a type that was never registered is a
  // programming error: the program stops.
  template <class T>
  std::shared_ptr<T> get() const {
    auto v = try_get<T>();
    if (!v) {
      std::fprintf(stderr, "state not managed: %s\n", typeid(T).name());
      std::abort();
    }
    return v;
  }

  template <class T>
  bool has() const {
    return try_get<T>() != nullptr;
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> values_;
};

}  // namespace varu::desktop
