// drop_later: frees a large value on the blocking pool.
//
// A list of thousands of items with strings of their own takes a while to
// destroy; handing it to a pool thread lets the caller go on at once. The
// value is destroyed even when the job never runs (runtime shut down).
#pragma once

#include <type_traits>
#include <utility>

#include "core/async/runtime.h"

namespace varu::core::async {

template <class T>
  requires(!std::is_lvalue_reference_v<T>)
void drop_later(T&& value) {
  spawn_blocking([v = std::move(value)]() mutable {
    [[maybe_unused]] auto gone = std::move(v);
    return true;
  }).detach();  // ends once the value is destroyed
}

}  // namespace varu::core::async
