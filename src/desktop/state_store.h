// Managed state: at most one value per type for the whole run. Registering a
// type a second time keeps the first value and drops the new one. Safe to use
// from any thread. Each type goes by a name made from its own (`state_name`)
// where a missing one is reported.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>

namespace varu::desktop {

namespace state_detail {
// The compiler's spelling of T, namespaces and all ("varu::game::Game").
template <class T>
constexpr std::string_view qualified_name() {
  constexpr std::string_view pretty = __PRETTY_FUNCTION__;  // "... [with T = NAME; ...]" or "... [with T = NAME]"
  constexpr std::string_view lead = "T = ";
  constexpr auto from = pretty.find(lead) + lead.size();
  constexpr auto to = pretty.find_first_of(";]", from);
  return pretty.substr(from, to - from);
}

// The name without namespaces, in snake case: "CoreState" -> "core_state".
std::string snake_name(std::string_view qualified);
}  // namespace state_detail

// The name a managed type goes by: its own, without namespaces, in snake
// case (`game::Game` "game", `CoreState` "core_state").
template <class T>
std::string state_name() {
  return state_detail::snake_name(state_detail::qualified_name<T>());
}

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
      std::fprintf(stderr, "state not managed: %s\n", state_name<T>().c_str());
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
