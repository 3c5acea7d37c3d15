#include "desktop/log.h"

#include <cstdio>
#include <mutex>

namespace varu::desktop::log {
namespace {

std::mutex& sink_mutex() {
  static std::mutex m;
  return m;
}
Sink& sink() {
  static Sink s;
  return s;
}

const char* level_name(Level level) {
  switch (level) {
    case Level::Debug: return "DEBUG";
    case Level::Info: return "INFO";
    case Level::Warn: return "WARN";
    case Level::Error: return "ERROR";
  }
  return "INFO";
}

}  // namespace

void set_sink(Sink s) {
  std::lock_guard lock(sink_mutex());
  sink() = std::move(s);
}

void write(Level level, std::string_view message) {
  Sink copy;
  {
    std::lock_guard lock(sink_mutex());
    copy = sink();
  }
  if (copy) {
    copy(level, kTarget, message);
    return;
  }
  fmt::print(stderr, "{:>5} {}: {}\n", level_name(level), kTarget, message);
}

}  // namespace varu::desktop::log
