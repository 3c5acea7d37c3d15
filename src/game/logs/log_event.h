// The game's console output as items: plain text lines and log4j XML events
// (one `<log4j:Event>` or `<Event>` element per event, possibly over several
// lines), and their display rows with level, thread and time.
//
// The reader never fails: invalid numbers read as 0, unknown attributes,
// elements and entities are passed over. An event that spans lines waits in
// a pending slot until its closing tag; at the end of the input it is
// released with what was read (`release_pending`).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace varu::game::logs {

enum class LogLevel : std::uint8_t { Debug, Info, Warn, Error, Fatal, None };

// "DEBUG", "INFO", "WARN", "ERROR", "FATAL", or "" for None.
std::string_view level_label(LogLevel level);

struct LogEvent {
  enum class State : std::uint8_t { Between, Message, Throwable };
  std::string message;
  std::optional<std::string> thread;
  std::optional<std::string> throwable;
  std::uint64_t timestamp = 0;  // Unix ms; 0 when absent or unreadable
  LogLevel level = LogLevel::None;
  std::string text;  // collected for the element being read
  State state = State::Between;
  bool in_cdata = false;
  bool operator==(const LogEvent&) const = default;
};

struct PlainLine {
  std::string text;
  bool operator==(const PlainLine&) const = default;
};

using LogItem = std::variant<PlainLine, LogEvent>;

struct LogLine {
  std::string text;
  std::optional<std::string> thread;
  std::uint64_t time_ms = 0;
  LogLevel level = LogLevel::None;
  bool operator==(const LogLine&) const = default;
};

// A console row whose text and thread lie elsewhere (in a batch, or in the
// text a row is made from).
struct LogLineView {
  std::string_view text;
  std::optional<std::string_view> thread;
  std::uint64_t time_ms = 0;
  LogLevel level = LogLevel::None;
  bool operator==(const LogLineView&) const = default;
};

// Reads one line (without its line feed; one trailing carriage return is
// dropped) and appends finished events and plain lines to `out`.
void parse_xml_event(std::optional<LogEvent>& pending, std::string_view line, std::vector<LogItem>& out);

// Ends a pending event with what was read: collected text becomes the
// message or throwable being read. Appends it to `out`.
void release_pending(std::optional<LogEvent>& pending, std::vector<LogItem>& out);

// lt, gt, amp, quot, apos and numeric references (&#65; &#x41;) within ten
// characters of the "&"; anything else stays as written.
std::string decode_entities(std::string_view text);

// TRACE/DEBUG, INFO, WARN/WARNING, ERROR/SEVERE, FATAL (any case, trimmed).
LogLevel parse_level(std::string_view text);

// The display rows of an item; `now_ms` dates plain lines and undated events.
// Plain lines lose colour escapes and are split into thread and level when
// they carry the game's "[time] [thread/LEVEL]: message" prefix.
std::vector<LogLine> format_line(const LogItem& item, std::uint64_t now_ms);

// The display row of a plain line with no colour escapes, as `format_line`
// gives it before the session id is redacted, as views into `text`.
LogLineView plain_text_view(std::string_view text, std::uint64_t now_ms);

// Replaces the session token after "Session ID is token:" by "<redacted>".
std::string redact_session_id(std::string_view text);

// The message of a "[time] [thread/LEVEL]: message" line; other lines as they are.
std::string_view strip_line_prefix(std::string_view line);

}  // namespace varu::game::logs
