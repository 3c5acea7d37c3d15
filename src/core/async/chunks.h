// for_each_chunk: short work over a long list, spread over threads.
//
// [0, count) is cut into runs of `chunk` indices; `fn(from, to)` is called
// once per run, the first on the calling thread and the others on the
// blocking pool, and the call returns when every run has ended. Meant for
// thousands of small blocking or CPU steps (file stats, item builds) where
// one thread would wait on each in turn.
//
// A run whose job was dropped or threw is run again on the calling thread,
// so `fn` must write only the slots of its own run. An exception from the
// calling thread's run is passed on after the other runs have ended.
#pragma once

#include <algorithm>
#include <cstddef>
#include <exception>
#include <utility>
#include <vector>

#include "core/async/runtime.h"

namespace varu::core::async {

template <class F>
void for_each_chunk(std::size_t count, std::size_t chunk, F&& fn) {
  chunk = std::max<std::size_t>(chunk, 1);
  auto end_of = [&](std::size_t from) { return std::min(from + chunk, count); };
  std::vector<std::pair<std::size_t, JoinHandle<bool>>> helpers;
  for (std::size_t from = chunk; from < count; from += chunk) {
    const std::size_t to = end_of(from);
    helpers.emplace_back(from, spawn_blocking([&fn, from, to] {
                           fn(from, to);
                           return true;
                         }));
  }
  std::exception_ptr failed;
  try {
    if (count > 0) fn(std::size_t{0}, end_of(0));
  } catch (...) {
    failed = std::current_exception();
  }
  // Every helper refers to `fn`: all are joined before leaving.
  for (auto& [from, helper] : helpers) {
    if (!helper.join(Until::forever()) && !failed) fn(from, end_of(from));
  }
  if (failed) std::rethrow_exception(failed);
}

}  // namespace varu::core::async
