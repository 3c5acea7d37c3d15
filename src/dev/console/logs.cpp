/*
 * Reads meaning out of server and client log text: a line's level, whether it belongs to an
 * exception, which plugin is to blame, and whether a client connected or was disconnected. Most
 * functions work on views into the caller's text and return views or copies of it, so a text must
 * outlive the views taken from it. The header, exception and white space helpers are shared by the
 * console line builder and the disconnect search, and a change to one affects both. The client
 * functions read the log files anew on each call.
 */
#include "dev/console/logs.h"

#include <nlohmann/json.hpp>
#include <re2/re2.h>

#include <algorithm>
#include <limits>

#include "base/ascii.h"
#include "core/json/record_fields.h"
#include "core/util/blank.h"
#include "core/util/fs.h"
#include "core/util/split.h"
#include "core/util/utf8.h"

namespace varu::dev {

namespace fs = std::filesystem;

namespace {

// Compiled once, on the first call, and kept for later ones. The three endings are repeated in
// `may_head_exception`, which runs first; an ending added only here would never be reached.
const re2::RE2& exception_head() {
  static const re2::RE2 re(R"(^(?:[a-zA-Z_$][\w$]*\.)+[\w$]*(?:Exception|Error|Throwable)(?::|$))");
  return re;
}
// The server messages that name the plugin an exception belongs to, one
// named group per message.
const re2::RE2& plugin_blame() {
  // The last alternative needs a letter after the bracket, so the time in "[12:00:01 INFO]" isn't
  // taken for a plugin. The group names are looked up in `blame_plugin`, and a new group has to be
  // added to its list too.
  static const re2::RE2 re(
      R"((?:Could not pass event \S+ to (?P<a>[^\s]+) v))"
      R"(|(?:Error occurred while (?:enabling|disabling|loading) (?P<b>[^\s]+)))"
      R"(|(?:Plugin (?P<c>[^\s]+) v\S+ generated an exception))"
      R"(|(?:Task #\d+ for (?P<d>[^\s]+) v))"
      R"(|(?:in plugin (?P<e>[^\s]+) v))"
      R"(|(?:^\[(?P<f>[A-Za-z][\w.-]*)\] ))");
  return re;
}

std::string_view trim_leading_space(std::string_view s) {
  while (!s.empty()) {
    // Steps by code point, so white space of several bytes is removed whole. Stops at bytes that
    // don't decode.
    core::Utf8Step step = core::utf8_decode_at(s, 0);
    if (!step.ok || !core::unicode_space(step.code_point)) break;
    s.remove_prefix(step.length);
  }
  return s;
}

// The file as text; none when it can't be read or isn't UTF-8.
std::optional<std::string> read_text(const fs::path& path) {
  auto bytes = core::read_whole_file(path, std::numeric_limits<std::uint64_t>::max());
  // Checked here because the callers walk the text as UTF-8; one bad byte makes the whole file
  // count as unreadable.
  if (!bytes || !core::utf8_valid(*bytes)) return std::nullopt;
  return std::move(*bytes);
}

std::string join_lines(std::span<const std::string_view> lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // Puts a newline between lines only, so there is none at the end.
    if (i) out += '\n';
    out.append(lines[i]);
  }
  return out;
}

}  // namespace

std::string_view log_level_name(LogLevel level) {
  switch (level) {
    case LogLevel::Debug: return "debug";
    case LogLevel::Info: return "info";
    case LogLevel::Warn: return "warn";
    case LogLevel::Error: return "error";
    case LogLevel::Fatal: return "fatal";
  }
  // Reached only by a value outside the enumerators.
  return "info";
}

namespace {

bool two_digits(std::string_view s, std::size_t at) {
  // The bounds test comes first, so a line that ends too early gives false instead of a read past
  // its end.
  return at + 2 <= s.size() && s[at] >= '0' && s[at] <= '9' && s[at + 1] >= '0' && s[at + 1] <= '9';
}

// "[hh:mm:ss" with an optional ".fraction"; the position after it, or none.
std::optional<std::size_t> header_time(std::string_view s) {
  // The size test stands before the fixed positions 3 and 6 are read.
  if (s.empty() || s[0] != '[' || !two_digits(s, 1) || s.size() < 9 || s[3] != ':' || !two_digits(s, 4) ||
      s[6] != ':' || !two_digits(s, 7)) {
    return std::nullopt;
  }
  std::size_t at = 9;
  if (at < s.size() && s[at] == '.') {
    std::size_t digits = at + 1;
    while (digits < s.size() && s[digits] >= '0' && s[digits] <= '9') ++digits;
    // A dot counts only with digits after it. "[12:00:01.123" ends at 13; for "[12:00:01." the
    // position stays 9, the dot is left over and the caller finds no level.
    if (digits > at + 1) at = digits;
  }
  return at;
}

// Exact upper-case names only. An unknown word gives none rather than a default, so callers can
// tell "no level" from info.
std::optional<LogLevel> level_named(std::string_view name) {
  if (name == "TRACE" || name == "DEBUG") return LogLevel::Debug;
  if (name == "INFO") return LogLevel::Info;
  if (name == "WARN" || name == "WARNING") return LogLevel::Warn;
  if (name == "ERROR" || name == "SEVERE") return LogLevel::Error;
  if (name == "FATAL") return LogLevel::Fatal;
  return std::nullopt;
}

}  // namespace

// The two header forms, read by hand for speed: "[12:00:01 WARN]" and
// "[12:00:01] [Server thread/WARN]".
std::optional<LogLevel> log_line_level(std::string_view line) {
  const auto at = header_time(line);
  if (!at) return std::nullopt;
  std::string_view rest = line.substr(*at);
  if (rest.starts_with(' ')) {
    // For "[12:00:01 WARN]: x" the rest is " WARN]: x", the bracket is at 5 and the name is the 4
    // characters from 1.
    const auto close = rest.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    return level_named(rest.substr(1, close - 1));
  }
  if (!rest.starts_with("] [")) return std::nullopt;
  rest.remove_prefix(3);
  const auto close = rest.find(']');
  if (close == std::string_view::npos) return std::nullopt;
  const std::string_view inside = rest.substr(0, close);
  // The last slash is used, since a thread name may hold slashes itself: "pool/2/WARN" gives
  // "WARN".
  const auto slash = inside.rfind('/');
  if (slash == std::string_view::npos) return std::nullopt;
  return level_named(inside.substr(slash + 1));
}

ConsoleLine make_console_line(std::uint64_t seq, std::uint64_t t, std::string_view raw, bool err) {
  // The level is read from the parsed text, because a colour code before the header would keep the
  // time from being found.
  ParsedConsoleLine parsed = console_line_parse(last_carriage_piece(raw));
  ConsoleLine line{.seq = seq, .t = t, .text = std::move(parsed.text), .segments = std::move(parsed.segments), .err = err};
  line.level = log_line_level(line.text);
  // Stack traces written to the error stream have no header of their own. Only there do they
  // become errors; the same text with `err` false stays without a level.
  if (!line.level && err && (is_stack_frame_line(line.text) || is_exception_line(line.text))) line.level = LogLevel::Error;
  return line;
}

namespace {

bool name_byte(char c) { return base::is_ascii_alnum(c) || c == '_' || c == '$' || c == '.'; }

// Whether `text` can start an exception head at all: a first word of name
// bytes and dots, holding a dot, ending in one of the three names, and
// followed by ':' or the end. Only such a line is worth the expression, and
// telling most lines apart takes a look at their first word.
bool may_head_exception(std::string_view text) {
  std::size_t end = 0;
  bool dotted = false;
  for (; end < text.size() && name_byte(text[end]); ++end)
    if (text[end] == '.') dotted = true;
  // Examples: "java.io.IOException: x" passes, "Error: x" has no dot, and "a.FooError happened" is
  // followed by a space.
  if (!dotted || (end < text.size() && text[end] != ':')) return false;
  const std::string_view word = text.substr(0, end);
  return word.ends_with("Exception") || word.ends_with("Error") || word.ends_with("Throwable");
}

}  // namespace

std::string_view after_log_header(std::string_view line) {
  if (line.starts_with('[')) {
    // The first "]: " ends the header, so one inside the message is left alone. A line without it
    // comes back whole.
    if (auto at = line.find("]: "); at != std::string_view::npos) return line.substr(at + 3);
  }
  return line;
}

bool is_exception_line(std::string_view line) {
  const std::string_view text = trim_leading_space(after_log_header(line));
  // The cheap test spares most lines the expression. The expression is still needed, as it refuses
  // words such as "a..FooError" or "1a.FooError".
  return may_head_exception(text) && re2::RE2::PartialMatch(text, exception_head());
}

bool is_stack_frame_line(std::string_view line) {
  const std::string_view t = trim_leading_space(line);
  // The size differs only when white space was trimmed. "at " and "..." must be indented, since a
  // normal message may begin with them; the two prefixes below count without indentation.
  if (t.size() != line.size() && t.size() >= 3 && (t.starts_with("at ") || t.starts_with("..."))) return true;
  return t.starts_with("Caused by: ") || t.starts_with("Suppressed: ");
}

// Goes from the surest source to the weakest: a plugin named in the message, then a known package
// that holds the frame, then the frame's own package name. None when there is no usable frame
// either.
std::optional<std::string> blame_plugin(std::string_view text, std::optional<std::string_view> frame,
                                        std::span<const PluginPackage> packages) {
  const re2::RE2& re = plugin_blame();
  const int groups = re.NumberOfCapturingGroups();
  // One more than the groups, because entry 0 is the whole match.
  std::vector<re2::StringPiece> sub(static_cast<std::size_t>(groups) + 1);
  if (re.Match(text, 0, text.size(), re2::RE2::UNANCHORED, sub.data(), groups + 1)) {
    const auto& names = re.NamedCapturingGroups();
    for (const char* name : {"a", "b", "c", "d", "e", "f"}) {
      auto it = names.find(name);
      if (it == names.end()) continue;
      const re2::StringPiece piece = sub[static_cast<std::size_t>(it->second)];
      // A group that took no part in the match has null data, which tells it from one that
      // matched.
      if (piece.data() == nullptr) continue;
      std::string_view g(piece.data(), piece.size());
      while (!g.empty() && g.back() == ':') g.remove_suffix(1);
      return std::string(g);
    }
  }
  if (!frame) return std::nullopt;
  std::string_view method = frame->substr(0, frame->find('('));
  for (const PluginPackage& p : packages) {
    // The dot test keeps "com.foo" from claiming "com.foobar.Main.run". The first package that
    // fits wins, so the order of `packages` matters when one contains another.
    if (method.size() > p.package.size() && method.starts_with(p.package) && method[p.package.size()] == '.')
      return p.plugin;
  }
  std::vector<std::string_view> pieces = core::split(method, '.');
  // The last two pieces are the class and the method: "com.foo.Main.run" leaves "com.foo", while
  // "Main.run" leaves nothing to name.
  if (pieces.size() <= 2) return std::nullopt;
  pieces.resize(pieces.size() - 2);
  std::string out;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i) out += '.';
    out.append(pieces[i]);
  }
  return out;
}

std::string strip_format_codes(std::string_view text) {
  static constexpr std::string_view kSection = "\xC2\xA7";
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t at = text.find(kSection, i);
    if (at == std::string_view::npos) {
      out.append(text.substr(i));
      break;
    }
    out.append(text.substr(i, at - i));
    i = at + kSection.size();
    // Drops the whole character after the sign, even one of several bytes. A sign at the very end
    // is dropped alone, and of two signs in a row the second is taken as the first one's code.
    if (i < text.size()) i += core::utf8_decode_at(text, i).length;
  }
  return out;
}

std::vector<std::string_view> visible_log_lines(std::string_view text, std::span<const HideRule> rules,
                                                HiddenCounts& counts) {
  // Gives each rule a counter, even when it hides nothing. Counts already present are kept, so
  // several texts can be added up.
  if (counts.per_rule.size() < rules.size()) counts.per_rule.resize(rules.size(), 0);
  std::vector<std::string_view> out;
  for (std::string_view line : core::split(text, '\n')) {
    // Rules and level see the raw line here, escape sequences included, unlike in `next_log_line`.
    if (auto rule = hiding_rule(rules, line)) {
      count_hidden(counts, *rule, log_line_level(line));
      continue;
    }
    out.push_back(line);
  }
  return out;
}

namespace {

bool word_char(char c) { return base::is_ascii_alnum(c) || c == '_'; }

// The game's own words in a log line: its message (after the log header) up
// to the first ": ", after which the game puts what isn't its own (the
// player's name in "Setting user: {}", a reason, a chat line's text); for an
// exception, or a "Caused by: " line, the first clause of the exception's own
// message. Nothing from a chat marker on.
std::string_view game_words(std::string_view line) {
  // "[12:00:01] [main/INFO]: Setting user: Kicked" becomes "Setting user", so the player's name
  // can't pass for a disconnect. "java.net.ConnectException: Connection refused: x" becomes
  // "Connection refused".
  std::string_view text = trim_leading_space(after_log_header(line));
  if (text.starts_with("Caused by: ")) text.remove_prefix(11);
  if (may_head_exception(text) && re2::RE2::PartialMatch(text, exception_head())) {
    const std::size_t colon = text.find(": ");
    // An exception without a message has no words, so its class name is never searched for
    // phrases.
    text = colon == std::string_view::npos ? std::string_view() : text.substr(colon + 2);
  }
  text = text.substr(0, text.find(": "));
  return text.substr(0, text.find("[CHAT]"));
}

// The message as the game words it, past the bracketed and parenthesised
// groups some log formats put before it ("[x] ", "(Minecraft) ").
std::string_view without_leading_groups(std::string_view text) {
  while (!text.empty() && (text.front() == '[' || text.front() == '(')) {
    const std::size_t close = text.find(text.front() == '[' ? ']' : ')');
    // An unclosed group is part of the message and stays. Otherwise each round removes at least
    // the closing bracket, so the loop ends.
    if (close == std::string_view::npos) break;
    text = trim_leading_space(text.substr(close + 1));
  }
  return text;
}

// The beginnings of the game's own disconnect messages, in lower case.
// Each counts only as a whole phrase at the start of the message: a
// player's name comes later in the game's messages ("Joined {} as {}"),
// and a name that begins with one ("KickedBob") runs on with letters.
constexpr std::string_view kDisconnectPhrases[] = {
    "disconnect",         "disconnected",     "disconnecting",     "client disconnected", "kicked",
    "connection refused", "couldn't connect", "failed to connect", "lost connection"};

bool begins_with_phrase(std::string_view words, std::string_view phrase) {
  if (words.size() < phrase.size()) return false;
  // Only the line's words are lowered, so a phrase in the list must be lower case to match at all.
  if (base::lower_ascii(words.substr(0, phrase.size())) != phrase) return false;
  // This whole-word test is why "disconnected" is listed beside "disconnect": the shorter phrase
  // fails on the "ed" that follows.
  return words.size() == phrase.size() || !word_char(words[phrase.size()]);
}

}  // namespace

std::vector<std::string_view> classify_disconnect_line(std::string_view text) {
  std::vector<std::string_view> out;
  for (std::string_view line : core::split(text, '\n')) {
    const std::string_view words = without_leading_groups(game_words(line));
    // The words only decide; the line is returned whole, header included.
    if (std::any_of(std::begin(kDisconnectPhrases), std::end(kDisconnectPhrases),
                    [&](std::string_view p) { return begins_with_phrase(words, p); }))
      out.push_back(line);
  }
  return out;
}

std::optional<std::string> client_disconnect_summary(const fs::path& client_dir) {
  auto text = read_text(client_dir / "logs" / "latest.log");
  if (!text) return std::nullopt;
  std::vector<std::string_view> lines = classify_disconnect_line(*text);
  if (lines.empty()) return std::nullopt;
  // Keeps the last five, in file order: with 7 lines it starts at 2.
  const std::size_t from = lines.size() > 5 ? lines.size() - 5 : 0;
  // The joined copy is made while `text` still lives, as the lines are views into it.
  return join_lines(std::span(lines).subspan(from));
}

bool client_log_shows_connect(const fs::path& client_dir) {
  static constexpr std::string_view kConnecting = "Connecting to ";
  auto text = read_text(client_dir / "logs" / "latest.log");
  if (!text) return false;
  for (std::string_view line : core::split(*text, '\n')) {
    // A return left at the end would fail the digit test on the port.
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = after_log_header(line);
    if (!line.starts_with(kConnecting)) continue;
    // Searches from the end, so the port is what follows the last comma. In "Connecting to ,
    // 25565" the comma sits at 14, right after the prefix, and the line is refused for having no
    // host.
    const std::size_t comma = line.rfind(", ");
    if (comma == std::string_view::npos || comma <= kConnecting.size()) continue;
    const std::string_view port = line.substr(comma + 2);
    // `all_of` is true for an empty range, hence the separate test.
    if (!port.empty() && std::all_of(port.begin(), port.end(), base::is_ascii_digit))
      return true;
  }
  return false;
}

std::string read_client_log_tail(const fs::path& client_dir, std::size_t n) {
  std::optional<std::string> text = read_text(client_dir / "logs" / "latest.log");
  // The console output stands in when the log is missing, unreadable or blank.
  if (!text || core::is_unicode_blank(*text)) text = read_text(client_dir / "console.log");
  if (!text) return {};
  std::vector<std::string_view> kept;
  std::vector<std::string_view> lines = core::split(*text, '\n');
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  for (std::string_view line : lines) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    // Blank lines go before counting, so `n` is a number of lines with content. With `n` 0 the
    // result is empty.
    if (!core::is_unicode_blank(line)) kept.push_back(line);
  }
  const std::size_t from = kept.size() > n ? kept.size() - n : 0;
  return join_lines(std::span(kept).subspan(from));
}

nlohmann::ordered_json write_exception_group(const ExceptionGroup& g) {
  namespace rows = core::json::rows;
  // The JSON keys are spelled here apart from the members (`first_seq` is "firstSeq"), so renaming
  // a member leaves the output as it is. Only `fresh` is given an omit rule.
  return core::json::WriteFields{
      rows::field("key", g.key),
      rows::field("title", g.title),
      rows::field("exception", g.exception),
      rows::field("frame", g.frame),
      rows::field("plugin", g.plugin),
      rows::field("count", g.count),
      rows::field("firstSeq", g.first_seq),
      rows::field("lastSeq", g.last_seq),
      rows::field("lastT", g.last_t),
      rows::field("sample", g.sample),
      rows::field("fresh", g.fresh, rows::Omit::Default),
  }
      .write();
}

}  // namespace varu::dev
