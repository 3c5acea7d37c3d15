// Levelled, structured log events with a target (the module path, e.g.
// "varu_core::http"). Call sites use the level functions below:
//   log::warn("varu_core::http", "cache write failed for {}: {}", url, err);
//
// One line per event:
//   2026-05-01T10:00:00.123456Z  WARN install{instance=abc}: varu_core::http: text key=value
// (UTC time with microseconds, the level right-aligned in five characters,
// the spans the event lies in, the target, the message, the event's fields).
//
// Before `configure` (or one of the install calls) runs, warnings and errors
// go to standard error without colour. Everything here is thread-safe.
#pragma once

#include <fmt/format.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"

namespace varu::core::log {

enum class Level { Trace, Debug, Info, Warn, Error };

// Name=value pairs of an event or a span, written after the message.
using Fields = std::vector<std::pair<std::string, std::string>>;

// True when an event of this level and target passes the active filter.
bool enabled(Level level, std::string_view target);
// Writes one event (already formatted) through the active outputs, after the
// redaction passes. Does not check the filter (see `enabled`).
void write(Level level, std::string_view target, std::string_view message);
void write(Level level, std::string_view target, std::string_view message, const Fields& fields);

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

// A span on the current thread: every event written on this thread while it
// lives carries "name{field=value,...}:" before its target. Spans nest.
class Span {
 public:
  explicit Span(std::string_view name, const Fields& fields = {});
  ~Span();
  Span(const Span&) = delete;
  Span& operator=(const Span&) = delete;
};

// ---- filter ----

// A filter of comma-separated directives: a bare level ("warn") sets the
// default; "target=level" sets the level of that target and of the targets
// below it ("varu_core" covers "varu_core::http", not "varu_core_x"); the
// longest matching target wins; a bare target means trace. Levels: trace,
// debug, info, warn, error, off (any case). Without a bare level, events
// that no directive matches are off.
class Filter {
 public:
  // Gives nothing when the text is blank or any directive doesn't parse.
  static std::optional<Filter> parse(std::string_view text);
  // The filter in the environment variable `variable`, or `fallback` when it
  // is unset, blank or invalid (silently). `fallback` must parse.
  static Filter from_env(const char* variable, std::string_view fallback);

  bool enabled(Level level, std::string_view target) const;
  // The most verbose level any directive lets through; nothing when all off.
  std::optional<Level> most_verbose() const;

 private:
  std::optional<Level> default_;  // nothing: off
  struct Directive {
    std::string target;
    std::optional<Level> level;
  };
  std::vector<Directive> directives_;  // longest target first
  void set(std::string_view target, std::optional<Level> level);
};

// ---- outputs ----

struct Config {
  Filter filter = *Filter::parse("warn");
  // A file appended to (created if missing, never with colour codes).
  std::optional<std::filesystem::path> file;
  bool to_stderr = true;
  bool stderr_colour = false;
};

// Replaces the active filter and outputs. When the file can't be opened,
// nothing changes and the `Io` error is returned.
Status configure(const Config& config);
// Back to the state before any configuration.
void reset();

// ---- redaction ----

// A pass that rewrites a text in place (a message, a field value, a span's
// field value) before it is written, to hide tokens and secrets.
using Redaction = std::function<void(std::string&)>;
// Adds a process-wide pass; passes run in the order they were added. Gives an
// id for `remove_redaction`.
std::uint64_t add_redaction(Redaction pass);
void remove_redaction(std::uint64_t id);

// ---- the application's and the dev host's set-up ----

inline constexpr std::string_view kAppDefaultFilter = "warn,varu_launcher_lib=info,varu_content::import=info";
// Info for everything but the HTTP transfer library and the file watcher.
inline constexpr std::string_view kDevHostDefaultFilter = "info,curl=warn,inotify=warn";
inline constexpr std::uint64_t kLogRotateSize = 5 * 1024 * 1024;

// True unless NO_COLOR is set to a non-empty value.
bool colour_allowed();

// When `file` is larger than 5 MiB (exactly 5 MiB stays), moves it to
// `aside`, replacing an older one. A failed move is ignored.
void rotate_log(const std::filesystem::path& file, const std::filesystem::path& aside);
// `rotate_log` of `logs_dir`/"launcher.log" to "launcher.old.log".
void rotate_log_file(const std::filesystem::path& logs_dir);

// The application's logging: filter from VARU_LOG (default
// kAppDefaultFilter); the log file `data_root`/logs/launcher.log (folder
// created, file rotated, opened for appending) when `data_root` is given and
// that works; standard error when there is no log file or it is a terminal,
// coloured unless NO_COLOR. Installs only once per process: a later call (or
// one after `install_dev_host_logging`) changes nothing. Gives the log file
// path, which `log_file_path` gives from then on.
std::optional<std::filesystem::path> install_app_logging(const std::optional<std::filesystem::path>& data_root);

// The dev host's logging: filter from VARU_LOG (default
// kDevHostDefaultFilter), standard error only, no colour. Once per process.
void install_dev_host_logging();

// The log file opened by `install_app_logging`, if any.
std::optional<std::filesystem::path> log_file_path();

// The line of one event as the outputs write it (exposed for tests).
std::string format_line(Level level, std::string_view target, std::string_view message, const Fields& fields,
                        bool colour);

}  // namespace varu::core::log
