/*
 * Keeps one start instant for the whole process in an atomic.
 */
#include "app/start_clock.h"

#include <atomic>
#include <chrono>

namespace varu::app {

namespace {
// Nanoseconds of the steady clock; 0 while unset.
std::atomic<long long> g_start{0};
}  // namespace

void mark_process_start() {
  long long expected = 0;
  const long long now = std::chrono::steady_clock::now().time_since_epoch().count();
  // Succeeds only while the value is still 0, so the first call wins; a clock reading of 0 is
  // stored as 1, since 0 means unset.
  g_start.compare_exchange_strong(expected, now == 0 ? 1 : now);
}

double ms_since_start() {
  const long long start = g_start.load();
  if (start == 0) return 0;
  const long long now = std::chrono::steady_clock::now().time_since_epoch().count();
  if (now <= start) return 0;
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::duration(now - start)).count();
}

}  // namespace varu::app
