// The text analysis run over the Java log lines of dev servers and test
// clients: the level of a line, the console line record, Java exception
// heads and stack-trace lines, the plugin to blame for an exception, groups
// of like exceptions, Minecraft formatting codes, hiding lines by a
// workspace's rules, and a test client's log tail and disconnect reasons.
// Everything is a pure function of its input except the two client log
// readers, which read files (blocking); nothing here fails.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dev/console/console_line.h"
#include "dev/console/hide_rules.h"

namespace varu::dev {

enum class LogLevel { Debug, Info, Warn, Error, Fatal };

// "debug", "info", "warn", "error", "fatal".
std::string_view log_level_name(LogLevel level);

// One line a dev server printed, as the console buffer keeps it.
struct ConsoleLine {
  std::uint64_t seq = 0;
  std::uint64_t t = 0;  // Unix milliseconds
  std::string text;     // plain text, escape sequences removed
  std::optional<std::vector<Segment>> segments;
  bool err = false;  // from standard error
  std::optional<LogLevel> level;
  bool operator==(const ConsoleLine&) const = default;
};

// The level of a line by its log header ("[12:00:01 WARN]" or
// "[12:00:01] [Server thread/SEVERE]"); none without one.
std::optional<LogLevel> log_line_level(std::string_view line);

// The record of one raw line: what a terminal shows after its carriage
// returns, parsed for escape sequences; the level by the header, or, for a
// header-less line of standard error that is a stack-frame or exception
// line, error.
ConsoleLine make_console_line(std::uint64_t seq, std::uint64_t t, std::string_view raw, bool err);

// The line (after its log header, when it has one) names a Java exception,
// error or throwable: "java.lang.IllegalStateException: boom".
bool is_exception_line(std::string_view line);

// The line continues a stack trace: an indented "at " or "..." line, or a
// "Caused by: " or "Suppressed: " line.
bool is_stack_frame_line(std::string_view line);

// A plugin's package prefix and its name, as the caller knows them.
struct PluginPackage {
  std::string package;
  std::string plugin;
};

// The plugin to blame for an exception: named by the server's message in
// `text`, else found by `frame`'s package among `packages`, else that
// package itself (all but the last two dotted parts of the method path).
std::optional<std::string> blame_plugin(std::string_view text, std::optional<std::string_view> frame,
                                        std::span<const PluginPackage> packages);

// The text without Minecraft formatting codes (each section sign and the
// character after it).
std::string strip_format_codes(std::string_view text);

// The lines of `text` (split at every line feed) that no rule hides; `counts`
// grows by what was hidden, by the first rule that matched each.
std::vector<std::string_view> visible_log_lines(std::string_view text, std::span<const HideRule> rules,
                                                HiddenCounts& counts);

// The lines of `text` that speak of a disconnection, as they are: those
// whose message begins with one of the game's disconnect phrases
// ("Disconnected", "Kicked", "Connection refused", "Couldn't connect",
// "Failed to connect", "Lost connection", ...) as a whole phrase, an
// exception's by its own message; a chat line never.
std::vector<std::string_view> classify_disconnect_line(std::string_view text);

// The last five disconnect lines of a test client's `logs/latest.log`,
// joined with line feeds; none when the log can't be read or has none.
std::optional<std::string> client_disconnect_summary(const std::filesystem::path& client_dir);

// The text after a log line's header: the part after the first "]: " of a
// line that starts with "["; the line itself otherwise.
std::string_view after_log_header(std::string_view line);

// Whether a test client's `logs/latest.log` holds the line the game logs as
// it starts connecting to a server, "Connecting to HOST, PORT" (the message
// after the "[time] [thread/level]: " header, the port in digits). The line
// outlasts the client mod's brief "joining" report, so it shows a join that
// was tried and refused between two reads of the client's connection file.
// False when the log can't be read or has no such line.
bool client_log_shows_connect(const std::filesystem::path& client_dir);

// The last `n` non-blank lines of a test client's `logs/latest.log`, or of
// its `console.log` when that log is missing or blank; empty when neither
// reads.
std::string read_client_log_tail(const std::filesystem::path& client_dir, std::size_t n);

// A group of like exceptions of one server run.
struct ExceptionGroup {
  std::string key;    // title and frame joined by "|"
  std::string title;  // the head line's message after its log header
  std::optional<std::string> exception;
  std::optional<std::string> frame;
  std::optional<std::string> plugin;
  std::uint32_t count = 0;
  std::uint64_t first_seq = 0;
  std::uint64_t last_seq = 0;
  std::uint64_t last_t = 0;
  std::vector<std::string> sample;  // the lines of the first occurrence
  bool fresh = false;               // not seen in the run before
};

nlohmann::ordered_json write_exception_group(const ExceptionGroup& group);

}  // namespace varu::dev
