// The bounds of every wait in the tests, and the two ways a test waits.
//
// A bound only decides how long a broken run takes to fail: a test never
// passes because something was fast, and never asserts an upper bound on
// elapsed time (that is a benchmark's job). Each bound is scaled by the
// build (sanitizers slow everything down) and by VARU_TEST_TIMEOUT_SCALE
// (a positive number; a loaded or slow machine sets it above 1).
//
// `eventually(cond, bound)` checks a condition that has no event of its own
// until it holds; `Event` is what a callback signals and the test waits on.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>

namespace varu::testing {

namespace timeouts {

// Something inside this process answers: a thread, a task, a loopback
// server, a file watch.
std::chrono::milliseconds event();
// A child process (a fake game, a peer, a dev host) starts, answers or ends.
std::chrono::milliseconds process();
// The whole launcher or a WebKitGTK window starts, loads a page or quits.
std::chrono::milliseconds launcher();

// `base` times the scale below.
std::chrono::milliseconds scaled(std::chrono::milliseconds base);
// The build's factor times the environment's.
double scale();
// 1, 2 under AddressSanitizer, 5 under ThreadSanitizer.
double build_scale();
// VARU_TEST_TIMEOUT_SCALE's value read as a scale: a positive finite number,
// else nothing (an unset, empty or bad value counts as 1).
std::optional<double> parse_scale(std::string_view text);

}  // namespace timeouts

// Checks `cond` until it holds or `bound` (real time) passed; gives whether
// it held. Checks often at first, then every 20 ms.
[[nodiscard]] bool eventually(const std::function<bool()>& cond, std::chrono::milliseconds bound = timeouts::event());

// A count of signals a test waits on: `signal` from any thread, `wait` until
// the count reaches `n` or the bound passed.
class Event {
 public:
  void signal();
  std::size_t count() const;
  [[nodiscard]] bool wait(std::chrono::milliseconds bound = timeouts::event()) const { return wait_count(1, bound); }
  [[nodiscard]] bool wait_count(std::size_t n, std::chrono::milliseconds bound = timeouts::event()) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  std::size_t count_ = 0;
};

}  // namespace varu::testing
