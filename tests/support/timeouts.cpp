/*
 * Works out how long tests may wait and does the waiting. Each named bound passes through
 * `scaled`, which multiplies it by the build's factor and the environment's, read again at each
 * call. `eventually` polls a condition, while `Event` sleeps on a condition variable until its
 * mutex-guarded count is high enough.
 */
#include "tests/support/timeouts.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>

namespace varu::testing {

namespace timeouts {

std::chrono::milliseconds event() { return scaled(std::chrono::seconds(10)); }
std::chrono::milliseconds process() { return scaled(std::chrono::seconds(20)); }
std::chrono::milliseconds launcher() { return scaled(std::chrono::seconds(30)); }

std::chrono::milliseconds scaled(std::chrono::milliseconds base) {
  // Rounded up, so a small scale can't make a bound zero: 1 ms at 0.5 stays 1 ms.
  return std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(std::ceil(base.count() * scale())));
}

double build_scale() {
#if defined(__SANITIZE_THREAD__)
  return 5;
#elif defined(__SANITIZE_ADDRESS__)
  return 2;
#else
  return 1;
#endif
}

std::optional<double> parse_scale(std::string_view text) {
  double value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character it can't use: "2x" reads 2 but leaves `end` at the x.
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (!std::isfinite(value) || value <= 0 || value > 1000) return std::nullopt;
  return value;
}

double scale() {
  const char* env = std::getenv("VARU_TEST_TIMEOUT_SCALE");
  return build_scale() * (env ? parse_scale(env).value_or(1.0) : 1.0);
}

}  // namespace timeouts

bool eventually(const std::function<bool()>& cond, std::chrono::milliseconds bound) {
  auto end = std::chrono::steady_clock::now() + bound;
  auto pause = std::chrono::microseconds(100);
  for (;;) {
    if (cond()) return true;
    // A last check, for a condition that came true just after the one above.
    if (std::chrono::steady_clock::now() >= end) return cond();
    std::this_thread::sleep_for(pause);
    // Doubles from 100 µs; 12.8 ms is followed by 20 ms, not 25.6.
    pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(20));
  }
}

void Event::signal() {
  std::lock_guard lock(mutex_);
  ++count_;
  cv_.notify_all();
}

std::size_t Event::count() const {
  std::lock_guard lock(mutex_);
  return count_;
}

bool Event::wait_count(std::size_t n, std::chrono::milliseconds bound) const {
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, bound, [&] { return count_ >= n; });
}

}  // namespace varu::testing
