/*
 * Turns the text of an INI file into a map of decoded values and offers typed lookups on it. parse
 * walks the lines, keeps those of the general section and passes each wanted value to
 * decode_value. The lookups treat a missing key and an unusable value alike, so callers need no
 * error handling.
 */
#include "content/import/qt_ini.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <system_error>
#include <vector>

#include "base/ascii.h"
#include "core/util/decimal.h"
#include "core/util/utf8.h"

namespace varu::content::qt_ini {

std::optional<std::string> decode_value(std::string_view raw) {
  if (raw.starts_with('@')) return std::nullopt;
  std::vector<std::string> pieces;
  std::string piece;
  bool quoted = false;
  bool listed = false;
  for (std::size_t i = 0; i < raw.size();) {
    const char c = raw[i++];
    if (c == '"') {
      // Quotes only switch the state and are dropped; they may open in the middle of a value. `a,
      // "b,c" ,d` gives the pieces a / b,c / d and the result "a, b,c, d".
      quoted = !quoted;
    } else if (c == ',' && !quoted) {
      pieces.emplace_back(core::trim_unicode(piece));
      piece.clear();
      listed = true;
    } else if (c == '\\') {
      // A lone backslash at the end is dropped.
      if (i >= raw.size()) break;
      const char e = raw[i++];
      switch (e) {
        case 'a': piece += '\a'; break;
        case 'b': piece += '\b'; break;
        case 'f': piece += '\f'; break;
        case 'n': piece += '\n'; break;
        case 'r': piece += '\r'; break;
        case 't': piece += '\t'; break;
        case 'v': piece += '\v'; break;
        case 'x': {
          // Up to four hexadecimal digits; the character after them is read as usual.
          std::uint32_t value = 0;
          const char* first = raw.data() + i;
          const auto [last, ec] = std::from_chars(first, first + std::min<std::size_t>(4, raw.size() - i), value, 16);
          // Surrogates can't be encoded in UTF-8 and are left out, though their digits are still
          // skipped. Without any digit, `last` equals `first` and nothing is consumed.
          if (ec == std::errc() && (value < 0xD800 || value > 0xDFFF)) core::utf8_append(piece, value);
          i += static_cast<std::size_t>(last - first);
          break;
        }
        default: piece += e; break;
      }
    } else {
      piece += c;
    }
  }
  // A value that isn't a list is returned untrimmed, so blanks inside quotes survive.
  if (!listed) return piece;
  pieces.emplace_back(core::trim_unicode(piece));
  std::string joined;
  for (std::size_t k = 0; k < pieces.size(); ++k) {
    if (k > 0) joined += ", ";
    joined += pieces[k];
  }
  return joined;
}

Settings parse(std::string_view text, const KeyFilter& keep) {
  Settings out;
  bool general = true;
  std::size_t pos = 0;
  // `pos` may equal the size, which reads one empty last line; after that it is size + 1 and the
  // loop ends before substr could throw.
  while (pos <= text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = core::trim_unicode(text.substr(pos, end - pos));
    pos = end + 1;
    if (line.empty() || line.front() == '#' || line.front() == ';') continue;
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      // Any other header switches storing off until a general header returns.
      general = base::equal_ignoring_ascii_case(core::trim_unicode(line.substr(1, line.size() - 2)), "general");
      continue;
    }
    if (!general) continue;
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = core::trim_unicode(line.substr(0, eq));
    if (key.empty() || (keep && !keep(key))) continue;
    std::optional<std::string> value = decode_value(core::trim_unicode(line.substr(eq + 1)));
    // An "@" value is skipped, so an earlier value of the same key stays.
    if (!value) continue;
    out.insert_or_assign(std::string(key), std::move(*value));
  }
  return out;
}

bool ini_flag(const Settings& settings, std::string_view key) {
  const auto it = settings.find(key);
  return it != settings.end() && it->second.size() == 4 && base::equal_ignoring_ascii_case(it->second, "true");
}

std::optional<std::uint64_t> ini_u64(const Settings& settings, std::string_view key) {
  const auto it = settings.find(key);
  if (it == settings.end()) return std::nullopt;
  // Trimmed again, because blanks inside quotes outlast decoding.
  return core::parse_decimal<std::uint64_t>(core::trim_unicode(it->second));
}

std::optional<std::string> ini_text(const Settings& settings, std::string_view key) {
  const auto it = settings.find(key);
  if (it == settings.end() || it->second.empty()) return std::nullopt;
  return it->second;
}

}  // namespace varu::content::qt_ini
