/*
 * Fills placeholders in launch arguments and keeps a JVM's initial heap within its maximum.
 * substitute_placeholders is a single left-to-right scan that copies text between placeholders.
 * heap_args relies on parse_jvm_size to compare sizes written in different units, and that parser
 * first trims Unicode white space through the small helpers in between.
 */
#include "game/meta/args.h"

#include "base/ascii.h"
#include "core/log.h"
#include "core/util/decimal.h"

namespace varu::game {
namespace log = core::log;

std::string substitute_placeholders(std::string_view tmpl, const std::map<std::string, std::string>& values) {
  std::string out;
  out.reserve(tmpl.size());
  std::size_t pos = 0;
  for (;;) {
    std::size_t open = tmpl.find("${", pos);
    if (open == std::string_view::npos) break;
    out.append(tmpl.substr(pos, open - pos));
    std::size_t close = tmpl.find('}', open + 2);
    if (close == std::string_view::npos) {
      // Puts the unclosed "${" back in range, so the final append copies it with everything after
      // it.
      pos = open;
      break;
    }
    std::string name(tmpl.substr(open + 2, close - open - 2));
    if (auto found = values.find(name); found != values.end()) {
      out += found->second;
    } else {
      out.append(tmpl.substr(open, close - open + 1));
      log::warn("varu_game::args", "unknown placeholder ${{{}}} left as is", name);
    }
    // Continues after the brace in the template, not in the output, so a value containing "${x}"
    // is left as it is.
    pos = close + 1;
  }
  out.append(tmpl.substr(pos));
  return out;
}

namespace {

// Unicode white space as UTF-8 byte sequences, longest first within a lead byte.
std::size_t space_prefix(std::string_view s) {
  if (s.empty()) return 0;
  auto c = static_cast<unsigned char>(s[0]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  if (s.starts_with("\xC2\x85") || s.starts_with("\xC2\xA0")) return 2;
  if (s.starts_with("\xE1\x9A\x80") || s.starts_with("\xE2\x80\xA8") || s.starts_with("\xE2\x80\xA9") ||
      s.starts_with("\xE2\x80\xAF") || s.starts_with("\xE2\x81\x9F") || s.starts_with("\xE3\x80\x80"))
    return 3;
  // The size test comes first because s[2] is read below. This covers the run U+2000 to U+200A,
  // whose last byte goes from 0x80 to 0x8A.
  if (s.size() >= 3 && c == 0xE2 && static_cast<unsigned char>(s[1]) == 0x80) {
    auto d = static_cast<unsigned char>(s[2]);
    if (d >= 0x80 && d <= 0x8A) return 3;
  }
  return 0;
}

// Tries the last one, two and three bytes, and accepts a length only if one space fills it
// exactly. For a tail of C2 A0, length 1 sees a lone A0 and fails, then length 2 matches.
std::size_t space_suffix(std::string_view s) {
  for (std::size_t len = 1; len <= 3 && len <= s.size(); ++len)
    if (space_prefix(s.substr(s.size() - len)) == len) return len;
  return 0;
}

std::string_view trim_unicode(std::string_view s) {
  while (std::size_t n = space_prefix(s)) s.remove_prefix(n);
  while (std::size_t n = space_suffix(s)) s.remove_suffix(n);
  return s;
}

}  // namespace

std::optional<std::uint64_t> parse_jvm_size(std::string_view text) {
  text = trim_unicode(text);
  if (text.empty()) return std::nullopt;
  // Applies when there is no letter, so "1024" is 1024 bytes.
  char unit = 'b';
  char last = text.back();
  if (base::is_ascii_alpha(last)) {
    unit = base::to_ascii_lower(last);
    text.remove_suffix(1);
    // A unit with no number, such as "m", is not a size.
    if (text.empty()) return std::nullopt;
  }
  const std::optional<std::uint64_t> number = core::parse_decimal<std::uint64_t>(text);
  if (!number) return std::nullopt;
  const std::uint64_t value = *number;
  int shift = 0;
  switch (unit) {
    case 'b': shift = 0; break;
    case 'k': shift = 10; break;
    case 'm': shift = 20; break;
    case 'g': shift = 30; break;
    case 't': shift = 40; break;
    default: return std::nullopt;
  }
  // Checked before shifting, as the shift would silently drop high bits. For 'g' the largest value
  // is 17179869183; one more gives nothing.
  if (shift > 0 && value > (UINT64_MAX >> shift)) return std::nullopt;
  return value << shift;
}

void heap_args(std::vector<std::string>& args) {
  // Points into `args`, which stays valid because the vector never grows or shrinks here. Later
  // "-Xmx" options replace earlier ones.
  const std::string* last_max = nullptr;
  for (const std::string& arg : args)
    if (arg.starts_with("-Xmx")) last_max = &arg;
  if (!last_max) return;
  std::string max_text = last_max->substr(4);
  auto max = parse_jvm_size(max_text);
  // An unreadable maximum leaves the whole list untouched.
  if (!max) return;
  for (std::string& arg : args) {
    if (!arg.starts_with("-Xms")) continue;
    auto initial = parse_jvm_size(std::string_view(arg).substr(4));
    // Compared in bytes, written back as text: "-Xms4g" with "-Xmx2048m" is 4294967296 against
    // 2147483648 and becomes "-Xms2048m". Equal or unreadable initial sizes stay.
    if (initial && *initial > *max) arg = "-Xms" + max_text;
  }
}

}  // namespace varu::game
