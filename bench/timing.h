// Wall-clock timing shared by the benchmarks: the time since a start, the
// best of several runs and the median of a set of samples, all in
// milliseconds on the steady clock.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <vector>

namespace varu::bench {

using Clock = std::chrono::steady_clock;

// Milliseconds from `start` to now.
inline double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The shortest of `runs` timed calls of `run` (at least one).
template <class F>
double best_ms(int runs, F&& run) {
  double best = 0;
  for (int i = 0; i < std::max(runs, 1); ++i) {
    const auto start = Clock::now();
    run();
    const double ms = ms_since(start);
    if (i == 0 || ms < best) best = ms;
  }
  return best;
}

// Runs `first` then `second` in even rounds and the other way round in odd
// ones, so that a drift of the machine's load falls on both sides alike.
template <class A, class B>
void in_turns(int round, A&& first, B&& second) {
  if (round % 2 == 0) {
    first();
    second();
  } else {
    second();
    first();
  }
}

// The middle sample (the upper one of an even count); 0 for none.
template <class T>
T median(std::vector<T> samples) {
  if (samples.empty()) return T{};
  const auto mid = samples.begin() + static_cast<std::ptrdiff_t>(samples.size() / 2);
  std::nth_element(samples.begin(), mid, samples.end());
  return *mid;
}

}  // namespace varu::bench
