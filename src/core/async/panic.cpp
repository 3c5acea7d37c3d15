/*
 * Turns an escaped exception into a log line and a call of the process-wide hook, which is kept
 * behind a mutex and created on first use.
 */
#include "core/async/panic.h"

#include <pthread.h>

#include <exception>
#include <mutex>
#include <utility>

#include "core/log.h"

namespace varu::core::async {

namespace {

std::mutex& hook_mutex() {
  static std::mutex m;
  return m;
}

PanicHook& hook() {
  static PanicHook h;
  return h;
}

}  // namespace

PanicHook set_panic_hook(PanicHook h) {
  std::lock_guard lock(hook_mutex());
  return std::exchange(hook(), std::move(h));
}

void report_panic(std::string_view message) {
  char name[32] = {};
  if (pthread_getname_np(pthread_self(), name, sizeof name) != 0) name[0] = '\0';
  PanicReport report{name, std::string(message)};
  log::error("varu_core::panic", "task panicked in thread {}: {}", report.thread, report.message);
  // The hook is copied under the lock and called without it, so a hook may itself call
  // `set_panic_hook` without deadlock.
  PanicHook h;
  {
    std::lock_guard lock(hook_mutex());
    h = hook();
  }
  if (h) h(report);
}

std::string current_exception_text() {
  try {
    // Rethrowing with no exception in hand would end the process.
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

}  // namespace varu::core::async
