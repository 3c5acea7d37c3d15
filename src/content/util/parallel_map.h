// Per-item work over many files (metadata reads, hashing, declaration
// scans) on a few threads, with the results in input order.
//
// The worker count is the smallest of the processors available to the
// process (4 when that can't be told), the number of items and 8 (or the
// caller's bound). With one worker every item is handled in order on the
// calling thread. Otherwise the caller takes items itself while helpers on
// the blocking pool take others, one item at a time from a shared counter;
// every helper has ended before the call returns. Called from blocking
// work, never on a worker of the async pool. An exception from the
// operation is passed on once every item has ended.
#pragma once

#include <algorithm>
#include <cstddef>
#include <optional>
#include <span>
#include <type_traits>
#include <vector>

#include "core/async/chunks.h"

namespace varu::content {

inline constexpr std::size_t kParallelWorkers = 8;

// The workers `parallel_map` uses for `items` items.
std::size_t parallel_workers(std::size_t items, std::size_t bound = kParallelWorkers);

template <class T, class F>
auto parallel_map(std::span<const T> items, F&& op, std::size_t bound = kParallelWorkers)
    -> std::vector<std::invoke_result_t<F&, const T&>> {
  using R = std::invoke_result_t<F&, const T&>;
  std::vector<R> out;
  out.reserve(items.size());
  const std::size_t workers = parallel_workers(items.size(), bound);
  if (workers <= 1) {
    for (const T& item : items) out.push_back(op(item));
    return out;
  }
  std::vector<std::optional<R>> slots(items.size());
  core::async::for_each_chunk_bounded(items.size(), 1, workers - 1, [&](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) slots[i].emplace(op(items[i]));
  });
  for (auto& slot : slots) out.push_back(std::move(*slot));
  return out;
}

template <class T, class F>
auto parallel_map(const std::vector<T>& items, F&& op, std::size_t bound = kParallelWorkers) {
  return parallel_map(std::span<const T>(items), std::forward<F>(op), bound);
}

}  // namespace varu::content
