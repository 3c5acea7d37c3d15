/*
 * Turns `.properties` text into a list of items and back. Parsing cuts the text into physical
 * lines, joins continuations, splits each joined line into key and value while the escapes still
 * stand, and only then resolves them. Writing prefers an item's raw text and escapes key and value
 * only where the raw text is gone, which is how untouched lines survive an edit. The online-mode
 * lookup reads a server's settings with the same line cutter, and a small strict parser reads
 * ports.
 */
#include "dev/records/props.h"

#include <charconv>
#include <limits>
#include <system_error>

#include "base/ascii.h"
#include "base/hex_digit.h"
#include "core/util/fs.h"
#include "core/util/utf8.h"

namespace varu::dev {

namespace {

// The length of the white-space character at `at`, or 0.
std::size_t space_at(std::string_view s, std::size_t at) {
  if (at >= s.size()) return 0;
  core::Utf8Step step = core::utf8_decode_at(s, at);
  return step.ok && core::unicode_space(step.code_point) ? step.length : 0;
}

// Goes by whole characters, so a white-space character of several bytes, such as U+00A0, is
// removed entirely.
std::string_view strip_leading(std::string_view s) {
  while (std::size_t n = space_at(s, 0)) s.remove_prefix(n);
  return s;
}

// Physical lines as Java's reader cuts them: at a line feed, a carriage
// return, or the two together; no empty line after a final line end.
std::vector<std::string_view> physical_lines(std::string_view text) {
  // The pieces are views into `text`, which has to outlive them.
  std::vector<std::string_view> out;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find_first_of("\r\n", at);
    if (end == std::string_view::npos) {
      out.push_back(text.substr(at));
      break;
    }
    out.push_back(text.substr(at, end - at));
    // "\r\n" counts as one line end; without the step of 2, each such line would be followed by an
    // empty one.
    at = end + (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1);
  }
  return out;
}

// Callers need the parity: in an even run the backslashes escape each other, while an odd run
// leaves one over that continues the line. Three at the end are one escaped backslash and one
// continuation.
std::size_t trailing_backslashes(std::string_view s) {
  std::size_t n = 0;
  while (n < s.size() && s[s.size() - 1 - n] == '\\') ++n;
  return n;
}

// Splits a logical line into its escaped key and value.
std::pair<std::string_view, std::string_view> split_entry(std::string_view line) {
  std::size_t i = 0;
  while (i < line.size()) {
    const char c = line[i];
    if (c == '\\') {
      i += 1;
      // Steps over the escaped character whole, so it can't end the key: `a\=b=c` splits into
      // `a\=b` and `c`.
      if (i < line.size()) i += core::utf8_decode_at(line, i).length;
      continue;
    }
    if (c == '=' || c == ':') return {line.substr(0, i), strip_leading(line.substr(i + 1))};
    if (space_at(line, i)) {
      std::string_view rest = strip_leading(line.substr(i));
      // White space ends the key, and a single separator after it is still part of the gap. "key =
      // = x" therefore gives the value "= x", with the second "=" kept.
      if (!rest.empty() && (rest.front() == '=' || rest.front() == ':')) rest = strip_leading(rest.substr(1));
      return {line.substr(0, i), rest};
    }
    i += core::utf8_decode_at(line, i).length;
  }
  return {line, {}};
}

template <class V>
void set_value(PropertiesDoc& doc, std::string_view key, V&& value) {
  bool found = false;
  for (PropertiesItem& item : doc.items) {
    if (item.kind != PropertiesItem::Kind::Entry || item.key != key) continue;
    found = true;
    // An entry that already holds the value keeps its raw text, and so its spacing and escapes.
    if (item.value != value) {
      // Copied even when the caller gave an rvalue, because a later entry with the same key may
      // need the value too.
      item.value = std::string(value);
      item.raw.reset();
    }
  }
  if (!found)
    doc.items.push_back({PropertiesItem::Kind::Entry, std::string(key), std::string(std::forward<V>(value)), std::nullopt});
}

// None stands both for a file that can't be read and for one that isn't valid UTF-8.
std::optional<std::string> read_text(const std::filesystem::path& path) {
  auto bytes = core::read_whole_file(path);
  if (!bytes || !core::utf8_valid(*bytes)) return std::nullopt;
  return std::move(*bytes);
}

}  // namespace

PropertiesDoc parse_properties(std::string_view text) {
  PropertiesDoc doc;
  const std::vector<std::string_view> lines = physical_lines(text);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string_view stripped = strip_leading(lines[i]);
    // Tested before the continuation loop, so a comment that ends in a backslash doesn't take in
    // the next line.
    if (stripped.empty() || stripped.front() == '#' || stripped.front() == '!') {
      doc.items.push_back({PropertiesItem::Kind::Comment, {}, {}, std::string(lines[i])});
      continue;
    }
    std::string raw(lines[i]);
    std::string logical(stripped);
    while (trailing_backslashes(logical) % 2 == 1) {
      // Drops the continuing backslash from the joined text only; `raw` keeps it. At the end of
      // the text the entry simply ends there.
      logical.pop_back();
      if (i + 1 >= lines.size()) break;
      ++i;
      raw += '\n';
      raw.append(lines[i]);
      // Leading white space of a continuation goes, and a "#" at its start is part of the value,
      // not a comment.
      logical.append(strip_leading(lines[i]));
    }
    // Both are views into `logical`. Splitting comes before unescaping, because afterwards an
    // escaped "=" would look like a separator.
    auto [key, value] = split_entry(logical);
    doc.items.push_back({PropertiesItem::Kind::Entry, unescape_property(key), unescape_property(value), std::move(raw)});
  }
  return doc;
}

void properties_set(PropertiesDoc& doc, std::string_view key, std::string_view value) { set_value(doc, key, value); }
void properties_set(PropertiesDoc& doc, std::string_view key, std::string&& value) { set_value(doc, key, std::move(value)); }

std::optional<std::string> properties_get(const PropertiesDoc& doc, std::string_view key) {
  // Searches from the back, so the last of several entries with one key wins, as when Java loads
  // the file.
  for (auto it = doc.items.rbegin(); it != doc.items.rend(); ++it)
    if (it->kind == PropertiesItem::Kind::Entry && it->key == key) return it->value;
  return std::nullopt;
}

void write_properties(const PropertiesDoc& doc, std::string& out) {
  for (std::size_t i = 0; i < doc.items.size(); ++i) {
    const PropertiesItem& item = doc.items[i];
    if (item.raw) {
      std::string_view raw = *item.raw;
      // A last line that ended in a lone "\\" continued into the file's end;
      // with more lines after it, it would swallow the next one.
      if (item.kind == PropertiesItem::Kind::Entry && i + 1 < doc.items.size() && trailing_backslashes(raw) % 2 == 1)
        raw.remove_suffix(1);
      out += raw;
    } else {
      out += escape_property(item.key, true);
      out += '=';
      out += escape_property(item.value, false);
    }
    out += '\n';
  }
}

std::string write_properties(const PropertiesDoc& doc) {
  std::string out;
  write_properties(doc, out);
  return out;
}

// Goes byte by byte, which is sound for UTF-8: the bytes of longer characters never equal the
// ASCII ones matched here.
std::string escape_property(std::string_view text, bool is_key) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    switch (c) {
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      case '\\': out += "\\\\"; break;
      case '!':
      case '#':
      case ':':
      case '=':
        out += '\\';
        out += c;
        break;
      case ' ':
        // Parsing strips white space before a value, so only its first space needs the escape; in
        // a key any space would end it.
        if (i == 0 || is_key) out += '\\';
        out += ' ';
        break;
      default: out += c;
    }
  }
  return out;
}

std::string unescape_property(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '\\') {
      out += text[i++];
      continue;
    }
    if (++i >= text.size()) break;  // a lone backslash at the end is dropped
    const char c = text[i];
    switch (c) {
      case 't': out += '\t'; ++i; break;
      case 'n': out += '\n'; ++i; break;
      case 'r': out += '\r'; ++i; break;
      case 'f': out += '\f'; ++i; break;
      case 'u': {
        ++i;
        // Up to four characters; a code point when all are hex digits naming a scalar value.
        std::size_t end = i;
        std::size_t taken = 0;
        bool hex = true;
        std::uint32_t cp = 0;
        while (taken < 4 && end < text.size()) {
          // Counts characters, not bytes, so a longer character among the four is taken whole and
          // never cut in the middle.
          const std::size_t len = core::utf8_decode_at(text, end).length;
          const int h = len == 1 ? base::hex_digit_value(text[end]) : -1;
          if (h < 0) hex = false;
          else cp = cp * 16 + static_cast<std::uint32_t>(h);
          end += len;
          ++taken;
        }
        if (taken > 0 && hex && !(cp >= 0xD800 && cp <= 0xDFFF)) core::utf8_append(out, cp);
        else out.append(text.substr(i, end - i));
        i = end;
        break;
      }
      default: {
        // An unknown escape loses its backslash and keeps the character, which also resolves `\=`,
        // `\:`, `\#` and an escaped space.
        const std::size_t len = core::utf8_decode_at(text, i).length;
        out.append(text.substr(i, len));
        i += len;
      }
    }
  }
  return out;
}

std::optional<bool> server_online_mode(const std::filesystem::path& folder, bool proxy) {
  if (proxy) {
    auto text = read_text(folder / "velocity.toml");
    if (!text) return std::nullopt;
    for (std::string_view line : physical_lines(*text)) {
      const std::size_t eq = line.find('=');
      if (eq == std::string_view::npos) continue;
      if (core::trim_unicode(line.substr(0, eq)) != "online-mode") continue;
      // The first "online-mode" line decides here, while in `server.properties` below the last one
      // does.
      return core::trim_unicode(line.substr(eq + 1)).starts_with("true");
    }
    return std::nullopt;
  }
  auto text = read_text(folder / "server.properties");
  if (!text) return std::nullopt;
  auto value = properties_get(parse_properties(*text), "online-mode");
  if (!value) return std::nullopt;
  return base::equal_ignoring_ascii_case(core::trim_unicode(*value), "true");
}

std::optional<std::uint16_t> parse_port(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  // The sign is taken off once, so "+" alone and "++1" fail here, as do spaces and "-1".
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  std::uint16_t port = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  // Digits that don't fit are an error of from_chars: 65535 passes and 65536 gives none. Zero is
  // accepted.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return port;
}

}  // namespace varu::dev
