// Log lines of the desktop layer. The layer doesn't own the process's logging:
// the application installs a sink (its own logger); until then lines go to
// standard error.
#pragma once

#include <functional>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace varu::desktop::log {

enum class Level { Debug, Info, Warn, Error };

using Sink = std::function<void(Level, std::string_view target, std::string_view message)>;

// Replaces the sink; an empty one restores standard error.
void set_sink(Sink sink);
void write(Level level, std::string_view message);

inline constexpr std::string_view kTarget = "varu_desktop";

template <class... A>
void info(fmt::format_string<A...> f, A&&... args) {
  write(Level::Info, fmt::format(f, std::forward<A>(args)...));
}
template <class... A>
void warn(fmt::format_string<A...> f, A&&... args) {
  write(Level::Warn, fmt::format(f, std::forward<A>(args)...));
}
template <class... A>
void error(fmt::format_string<A...> f, A&&... args) {
  write(Level::Error, fmt::format(f, std::forward<A>(args)...));
}

}  // namespace varu::desktop::log
