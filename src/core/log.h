// Levelled, structured log events with a target (the module path, e.g.
// "varu_core::http"). Call sites use the level functions below:
//   log::warn("varu_core::http", "cache write failed for {}: {}", url, err);
#pragma once

#include <fmt/format.h>

#include <string_view>
#include <utility>

namespace varu::core::log {

enum class Level { Trace, Debug, Info, Warn, Error };

// True when an event of this level and target passes the active filter.
bool enabled(Level level, std::string_view target);
// Writes one event (already formatted) through the active sinks, after the
// redaction pass.
void write(Level level, std::string_view target, std::string_view message);

template <class... A>
void event(Level level, std::string_view target, fmt::format_string<A...> f, A&&... args) {
  if (!enabled(level, target)) return;
  write(level, target, fmt::format(f, std::forward<A>(args)...));
}

template <class... A>
void trace(std::string_view target, fmt::format_string<A...> f, A&&... args) {
  event(Level::Trace, target, f, std::forward<A>(args)...);
}
template <class... A>
void debug(std::string_view target, fmt::format_string<A...> f, A&&... args) {
  event(Level::Debug, target, f, std::forward<A>(args)...);
}
template <class... A>
void info(std::string_view target, fmt::format_string<A...> f, A&&... args) {
  event(Level::Info, target, f, std::forward<A>(args)...);
}
template <class... A>
void warn(std::string_view target, fmt::format_string<A...> f, A&&... args) {
  event(Level::Warn, target, f, std::forward<A>(args)...);
}
template <class... A>
void error(std::string_view target, fmt::format_string<A...> f, A&&... args) {
  event(Level::Error, target, f, std::forward<A>(args)...);
}

}  // namespace varu::core::log
