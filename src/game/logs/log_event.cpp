/*
 * Turns console lines into items, and items into display rows. `parse_xml_event` takes one line
 * per call and keeps an unfinished event in the caller's `pending` slot, whose `state`, `in_cdata`
 * and `text` are all that the parser remembers between lines. `release_pending` must follow the
 * last line, or an event still open is lost. `format_line` then makes rows that own their text,
 * while `plain_text_view` gives a plain line as views; both find the prefix through
 * `split_prefix`.
 */
#include "game/logs/log_event.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <array>
#include <bit>
#include <cstring>
#include <limits>

#include "base/ascii.h"
#include "base/hex_digit.h"
#include "core/util/utf8.h"

namespace varu::game::logs {

namespace {

// `decode_entities` of `text`, appended to `out`.
void append_decoded(std::string& out, std::string_view text);

// The C locale's white space (space, tab, line feed, vertical tab, form feed,
// carriage return), tested in place: these trims run on every console line,
// where a search of the set for each byte costs more than the line's work.
constexpr bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::string_view ltrim(std::string_view s) {
  std::size_t p = 0;
  while (p < s.size() && is_space(s[p])) ++p;
  return s.substr(p);
}
std::string_view rtrim(std::string_view s) {
  std::size_t p = s.size();
  while (p > 0 && is_space(s[p - 1])) --p;
  return s.substr(0, p);
}
std::string_view trim(std::string_view s) { return rtrim(ltrim(s)); }

// Whether `s` starts with the literal `p`: its length known here, the
// comparison is a few loads rather than a call, on every tag of every event.
template <std::size_t N>
bool starts(std::string_view s, const char (&p)[N]) {
  // N counts the literal's closing null, hence N - 1. The size is tested first so that the
  // comparison stays within `s`.
  return s.size() >= N - 1 && std::memcmp(s.data(), p, N - 1) == 0;
}

// Digits with an optional leading "+": "+5" reads as 5. Empty, non-digit or overflowing input
// gives 0, which `format_line` takes as no time.
std::uint64_t read_timestamp(std::string_view v) {
  if (starts(v, "+")) v.remove_prefix(1);
  if (v.empty()) return 0;
  std::uint64_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return 0;
    auto d = static_cast<std::uint64_t>(c - '0');
    // Tested before the multiplication, which would wrap silently. For a last digit of 5 the
    // largest n let through is 1844674407370955161, so 18446744073709551615 is read and
    // 18446744073709551616 gives 0.
    if (n > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return 0;
    n = n * 10 + d;
  }
  return n;
}

// Takes one name="value" pair per round off the front of `r`, and stops at the first value that
// has no closing quote. When a name comes twice, the later value stays.
void read_attributes(LogEvent& e, std::string_view r) {
  for (;;) {
    auto eq = r.find("=\"");
    if (eq == std::string_view::npos) return;
    std::string_view name = trim(r.substr(0, eq));
    auto close = r.find('"', eq + 2);
    if (close == std::string_view::npos) return;
    // Only the attributes read are decoded, and only when they hold an entity.
    const std::string_view raw = r.substr(eq + 2, close - eq - 2);
    const bool plain = raw.find('&') == std::string_view::npos;
    if (name == "level") {
      e.level = plain ? parse_level(raw) : parse_level(decode_entities(raw));
    } else if (name == "thread") {
      e.thread = plain ? std::string(raw) : decode_entities(raw);
    } else if (name == "timestamp" || name == "timeMillis") {
      e.timestamp = plain ? read_timestamp(raw) : read_timestamp(decode_entities(raw));
    }
    r.remove_prefix(close + 1);
  }
}

// The earlier of two closing tags: position and length, or npos.
std::pair<std::size_t, std::size_t> first_of(std::string_view s, std::string_view a, std::string_view b) {
  auto pa = s.find(a), pb = s.find(b);
  if (pa == std::string_view::npos && pb == std::string_view::npos) return {std::string_view::npos, 0};
  if (pb == std::string_view::npos || (pa != std::string_view::npos && pa <= pb)) return {pa, a.size()};
  return {pb, b.size()};
}

}  // namespace

std::string_view level_label(LogLevel level) {
  // Indexed by the enumerator's value, so the order must follow `LogLevel`, with None last.
  static constexpr std::array<std::string_view, 6> kLabels = {"DEBUG", "INFO", "WARN", "ERROR", "FATAL", ""};
  return kLabels[static_cast<std::size_t>(level)];
}

LogLevel parse_level(std::string_view text) {
  const std::string_view t = trim(text);
  // Every console line's level comes here: the length picks the words to
  // compare, and clearing bit 5 upper-cases a letter (a byte that isn't
  // one can't turn into the upper-case letter of a word that way).
  auto is = [&](std::string_view word) {
    // No bounds check here: a word may only be compared in the `case` of its own length. As for
    // the mask, 'o' (0x6F) becomes 'O' (0x4F), while the digit '0' (0x30) becomes 0x10 and matches
    // no letter.
    for (std::size_t i = 0; i < word.size(); ++i)
      if ((static_cast<unsigned char>(t[i]) & 0xDF) != static_cast<unsigned char>(word[i])) return false;
    return true;
  };
  switch (t.size()) {
    case 4:
      if (is("INFO")) return LogLevel::Info;
      if (is("WARN")) return LogLevel::Warn;
      break;
    case 5:
      if (is("TRACE") || is("DEBUG")) return LogLevel::Debug;
      if (is("ERROR")) return LogLevel::Error;
      if (is("FATAL")) return LogLevel::Fatal;
      break;
    case 6:
      if (is("SEVERE")) return LogLevel::Error;
      break;
    case 7:
      if (is("WARNING")) return LogLevel::Warn;
      break;
    default: break;
  }
  return LogLevel::None;
}

std::string decode_entities(std::string_view text) {
  std::string out;
  append_decoded(out, text);
  return out;
}

namespace {

void append_decoded(std::string& out, std::string_view text) {
  if (text.find('&') == std::string_view::npos) {
    out.append(text);
    return;
  }
  // One reservation is enough, as decoding never lengthens the text: even the shortest reference
  // to a two-byte character, such as "&#128;", is six bytes itself.
  if (out.empty()) out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c != '&') {
      out.push_back(c);
      ++i;
      continue;
    }
    // `semi` counts from the byte after the "&". For "&lt;" it is 2, the name is the two bytes
    // before it, and the step below skips semi + 2 = 4 bytes, the "&" and ";" included.
    auto semi = text.substr(i + 1, 10).find(';');
    if (semi != std::string_view::npos) {
      std::string_view name = text.substr(i + 1, semi);
      std::optional<char32_t> cp;
      if (name == "lt") cp = U'<';
      else if (name == "gt") cp = U'>';
      else if (name == "amp") cp = U'&';
      else if (name == "quot") cp = U'"';
      else if (name == "apos") cp = U'\'';
      else if (starts(name, "#")) {
        std::string_view digits = name.substr(1);
        int base = 10;
        if (starts(digits, "x")) {
          base = 16;
          digits.remove_prefix(1);
        }
        if (starts(digits, "+")) digits.remove_prefix(1);
        std::uint64_t n = 0;
        bool ok = !digits.empty();
        for (char d : digits) {
          const int v = base == 16 ? varu::base::hex_digit_value(d) : varu::base::is_ascii_digit(d) ? d - '0' : -1;
          // The limit is tested before each digit is added, so `n` can't overflow. The last digit
          // may still pass it, which the test after the loop catches: 111411 becomes 1114112, one
          // more than 0x10FFFF.
          if (v < 0 || n > 0x10FFFF) {
            ok = false;
            break;
          }
          n = n * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(v);
        }
        // 0xD800 to 0xDFFF are surrogates, which aren't characters and have no UTF-8 form.
        if (ok && n <= 0x10FFFF && !(n >= 0xD800 && n <= 0xDFFF)) cp = static_cast<char32_t>(n);
      }
      if (cp) {
        core::utf8_append(out, *cp);
        i += semi + 2;
        continue;
      }
    }
    // Only the "&" is written and the scan goes on right after it, so a reference further on is
    // still found: "&x&lt;" gives "&x<".
    out.push_back('&');
    ++i;
  }
}

// Reads element text of an event from `s`; true when the event's closing tag
// was reached.
bool parse_event_body(LogEvent& e, std::string_view s) {
  using State = LogEvent::State;
  // Each round takes something off the front of `s`, changes the state or returns. On false the
  // line is used up, and `e` holds the state in which the next line is to be read.
  for (;;) {
    // White space is dropped only here, between elements; within one it belongs to the text.
    if (e.state == State::Between) {
      s = ltrim(s);
      if (s.empty()) return false;
      if (starts(s, "</log4j:Event>") || starts(s, "</Event>")) return true;
      if (starts(s, "<log4j:Message>") || starts(s, "<Message>")) {
        e.state = State::Message;
        e.in_cdata = false;
        s.remove_prefix(starts(s, "<Message>") ? 9 : 15);
      } else if (starts(s, "<log4j:Throwable>") || starts(s, "<Thrown>")) {
        e.state = State::Throwable;
        e.in_cdata = false;
        s.remove_prefix(starts(s, "<Thrown>") ? 8 : 17);
      } else {
        // Other tags are passed over one at a time, so a message nested in an unknown element is
        // still found. Without a ">" the rest of the line is dropped.
        auto gt = s.find('>');
        if (gt == std::string_view::npos) return false;
        s.remove_prefix(gt + 1);
      }
      continue;
    }
    // Comes before the search for a closing tag, so a "</Message>" inside CDATA stays text. CDATA
    // is also appended as it stands, without decoding entities.
    if (e.in_cdata) {
      auto end = s.find("]]>");
      if (end == std::string_view::npos) {
        e.text.append(s);
        // Puts back the line feed that the caller cut off, as the element goes on in the next
        // line.
        e.text.push_back('\n');
        return false;
      }
      e.text.append(s.substr(0, end));
      s.remove_prefix(end + 3);
      // A section that follows directly continues the same text: "line two]]><![CDATA[ joined]]>"
      // gives "line two joined".
      if (starts(s, "<![CDATA[")) {
        s.remove_prefix(9);
      } else {
        e.in_cdata = false;
      }
      continue;
    }
    if (starts(s, "<![CDATA[")) {
      e.in_cdata = true;
      s.remove_prefix(9);
      continue;
    }
    // Either spelling of the closing tag ends the element, whichever one opened it.
    auto [pos, len] = e.state == State::Message ? first_of(s, "</log4j:Message>", "</Message>")
                                                : first_of(s, "</log4j:Throwable>", "</Thrown>");
    if (pos == std::string_view::npos) {
      append_decoded(e.text, s);
      e.text.push_back('\n');
      return false;
    }
    append_decoded(e.text, s.substr(0, pos));
    if (e.state == State::Message)
      e.message = std::move(e.text);
    else
      e.throwable = std::move(e.text);
    // A moved-from string has unspecified contents, so it is cleared before the next element
    // collects into it.
    e.text.clear();
    e.state = State::Between;
    s.remove_prefix(pos + len);
  }
}

}  // namespace

void parse_xml_event(std::optional<LogEvent>& pending, std::string_view line, std::vector<LogItem>& out) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (!pending) {
    std::string_view t = ltrim(line);
    // The space is part of the prefix, so a longer name such as "<Events" doesn't match.
    std::string_view prefix = starts(t, "<log4j:Event ") ? "<log4j:Event " : starts(t, "<Event ") ? "<Event " : "";
    if (prefix.empty()) {
      out.emplace_back(PlainLine{std::string(line)});
      return;
    }
    std::string_view r = t.substr(prefix.size());
    LogEvent e;
    read_attributes(e, r);
    // A self-closed event is finished with its attributes alone and has an empty message.
    if (rtrim(r).ends_with("/>")) {
      out.emplace_back(std::move(e));
      return;
    }
    auto gt = r.find('>');
    std::string_view body = gt == std::string_view::npos ? std::string_view() : r.substr(gt + 1);
    if (!body.empty() && parse_event_body(e, body)) {
      out.emplace_back(std::move(e));
      return;
    }
    pending = std::move(e);
    return;
  }
  // Between elements, a line that doesn't start a tag is other output that got in between. It goes
  // out at once, and so comes before the event it interrupted. Within an element the same line
  // would be part of the text.
  if (pending->state == LogEvent::State::Between) {
    std::string_view t = ltrim(line);
    if (t.empty() || t.front() != '<') {
      out.emplace_back(PlainLine{std::string(line)});
      return;
    }
  }
  if (parse_event_body(*pending, line)) {
    out.emplace_back(std::move(*pending));
    // Moving the value out leaves the optional engaged, so without the reset the next line would
    // be read as part of this event.
    pending.reset();
  }
}

void release_pending(std::optional<LogEvent>& pending, std::vector<LogItem>& out) {
  if (!pending) return;
  LogEvent e = std::move(*pending);
  pending.reset();
  if (e.state == LogEvent::State::Message)
    e.message = std::move(e.text);
  else if (e.state == LogEvent::State::Throwable)
    e.throwable = std::move(e.text);
  // These three fields take part in the defaulted `==`, so they go back to the values that an
  // event has after its closing tag.
  e.text.clear();
  e.state = LogEvent::State::Between;
  e.in_cdata = false;
  out.emplace_back(std::move(e));
}

namespace {

// Drops ESC "[" and all that follows up to and including the first letter, or to the end if there
// is none. An ESC without "[" is dropped alone: "a", ESC, "z" gives "az".
std::string strip_escapes(std::string_view l) {
  std::string out;
  out.reserve(l.size());
  for (std::size_t i = 0; i < l.size(); ++i) {
    if (l[i] != '\x1b') {
      out.push_back(l[i]);
      continue;
    }
    if (i + 1 < l.size() && l[i + 1] == '[') {
      std::size_t j = i + 2;
      while (j < l.size() && !base::is_ascii_alpha(l[j])) ++j;
      i = j;  // the letter (or the end) is consumed by the loop step
    }
  }
  return out;
}

// Where the "[time] [thread/LEVEL]: message" prefix splits a line: the
// message and the thread, or nothing when the line has no such prefix.
struct PrefixSplit {
  // Both views point into the text given to `split_prefix` and last no longer than it does.
  std::string_view message;
  std::string_view thread;
  LogLevel level;
};
// Where the line's brackets close, in order: the time's bracket ends at the
// first "] [", and the thread's at the first "]: " after it; the thread and
// level are in the bracket that a "] [" before that ends, if there is one.
// Sixteen bytes at a time: the prefix is a few dozen bytes of every line.
std::optional<PrefixSplit> split_prefix(std::string_view text) {
  if (text.empty() || text.front() != '[') return std::nullopt;
  constexpr std::size_t npos = std::string_view::npos;
  // Positions of the three brackets looked for. In "[12:00:01] [main/INFO] [mod/]: x" time_end is
  // 9, cut is 21 and colon is 28, so the head is the 9 bytes from 12, "main/INFO", and the message
  // starts at 31.
  std::size_t time_end = npos, cut = npos, colon = npos;
  // Looks at the "]" at `i`; true once nothing after it can matter.
  auto close_at = [&](std::size_t i) {
    // Both patterns need two bytes after the "]", and later brackets have even fewer.
    if (i + 2 >= text.size()) return true;
    const char a = text[i + 1], b = text[i + 2];
    if (time_end == npos) {
      if (a == ' ' && b == '[') time_end = i;
      return false;
    }
    if (i < time_end + 3) return false;
    if (a == ':' && b == ' ') {
      colon = i;
      return true;
    }
    if (cut == npos && a == ' ' && b == '[') cut = i;
    return false;
  };
  std::size_t i = 0;
  bool done = false;
#if defined(__SSE2__)
  const __m128i close = _mm_set1_epi8(']');
  for (; !done && i + 16 <= text.size(); i += 16) {
    auto found = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i)), close)));
    // Bit k stands for byte i + k. Taking the lowest bit first keeps text order, which `close_at`
    // relies on, as it builds on the brackets seen before. It reads on from `text` itself, so a
    // pattern may cross into the next block.
    for (; found && !done; found &= found - 1) done = close_at(i + static_cast<std::size_t>(std::countr_zero(found)));
  }
#endif
  // The last bytes that don't fill a block, or the whole text without SSE2.
  for (; !done && i < text.size(); ++i)
    if (text[i] == ']') done = close_at(i);
  if (colon == npos) return std::nullopt;
  // npos is the largest value, so the minimum is `colon` when there is no cut. `colon` is only set
  // after `time_end`, so testing it alone was enough.
  const std::string_view head = text.substr(time_end + 3, std::min(colon, cut) - (time_end + 3));
  const std::string_view message = text.substr(colon + 3);
  // The last slash, since a thread's name may hold others: "a/b/ERROR" is thread "a/b" at level
  // Error.
  auto slash = head.rfind('/');
  if (slash == std::string_view::npos) return std::nullopt;
  LogLevel level = parse_level(head.substr(slash + 1));
  if (level == LogLevel::None) return std::nullopt;
  return PrefixSplit{message, head.substr(0, slash), level};
}

// `split` views `text`, so its parts are copied out; `text` is moved only when there was no split.
LogLine plain_row(std::string text, std::uint64_t now_ms) {
  if (auto split = split_prefix(text))
    return {std::string(split->message), std::string(split->thread), now_ms, split->level};
  return {std::move(text), std::nullopt, now_ms, LogLevel::None};
}

}  // namespace

std::vector<LogLine> format_line(const LogItem& item, std::uint64_t now_ms) {
  std::vector<LogLine> rows;
  if (const auto* plain = std::get_if<PlainLine>(&item)) {
    std::string text = plain->text.find('\x1b') == std::string::npos ? plain->text : strip_escapes(plain->text);
    rows.push_back(plain_row(std::move(text), now_ms));
  } else {
    const auto& e = std::get<LogEvent>(item);
    std::uint64_t time = e.timestamp ? e.timestamp : now_ms;
    std::string text = e.message;
    if (e.throwable) text += "\n" + *e.throwable;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    std::string_view rest = text;
    // Runs at least once, so an event without any text still gives one empty row. Each row repeats
    // the event's thread, time and level.
    for (;;) {
      auto nl = rest.find('\n');
      std::string_view piece = rest.substr(0, nl);
      while (!piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
      rows.push_back({std::string(piece), e.thread, time, e.level});
      if (nl == std::string_view::npos) break;
      rest.remove_prefix(nl + 1);
    }
  }
  for (auto& row : rows)
    if (row.text.find("Session ID is token:") != std::string::npos) row.text = redact_session_id(row.text);
  return rows;
}

LogLineView plain_text_view(std::string_view text, std::uint64_t now_ms) {
  if (auto split = split_prefix(text)) return {split->message, split->thread, now_ms, split->level};
  return {text, std::nullopt, now_ms, LogLevel::None};
}

std::string redact_session_id(std::string_view text) {
  constexpr std::string_view kMarker = "Session ID is token:";
  auto at = text.find(kMarker);
  if (at == std::string_view::npos) return std::string(text);
  std::size_t from = at + kMarker.size();
  std::string_view rest = text.substr(from);
  // The token ends at the first ":" after the marker, or without one at the first ")" or space, or
  // else at the end of the text. The character that ends it is kept: "abc.def:uuid)" becomes
  // "<redacted>:uuid)".
  std::size_t end = rest.find(':');
  if (end == std::string_view::npos) end = rest.find_first_of(") ");
  std::string out(text.substr(0, from));
  out += "<redacted>";
  if (end != std::string_view::npos) out += rest.substr(end);
  return out;
}

std::string_view strip_line_prefix(std::string_view line) {
  if (!starts(line, "[")) return line;
  std::string_view after = line.substr(1);
  auto sep = after.find("] [");
  // Stricter about the time than `split_prefix`: 1 to 32 characters, the first a digit. The
  // level's name isn't checked, only that a slash comes before the "]: ". `after[0]` is read last,
  // once a separator is known to exist.
  if (sep == std::string_view::npos || sep == 0 || sep > 32 || after[0] < '0' || after[0] > '9') return line;
  std::string_view rest = after.substr(sep + 3);
  auto colon = rest.find("]: ");
  if (colon == std::string_view::npos || rest.substr(0, colon).find('/') == std::string_view::npos) return line;
  return rest.substr(colon + 3);
}

}  // namespace varu::game::logs
