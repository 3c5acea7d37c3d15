/*
 * Parses a version text from its right end inwards, cutting off the build metadata, then the
 * pre-release, until three dotted numbers are left. The order relies on what parsing has refused,
 * above all leading zeros.
 */
#include "app/updates/semver.h"

#include <charconv>

#include "base/ascii.h"
#include "base/ascii_digits.h"

namespace varu::app {

namespace {

// A numeric part: digits, no leading zero unless it is "0", within 64 bits.
std::optional<std::uint64_t> number(std::string_view s) {
  if (!base::is_ascii_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t v = 0;
  // from_chars reports a value past 64 bits as an error: 18446744073709551615 is read, one more is
  // refused.
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

bool identifier_char(char c) { return base::is_ascii_alnum(c) || c == '-'; }

std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> out;
  for (;;) {
    const auto dot = s.find('.');
    // Empty parts are kept, so "a..b" gives "a", "" and "b", and an empty text gives one empty
    // part; the callers refuse them.
    out.push_back(s.substr(0, dot));
    if (dot == std::string_view::npos) return out;
    s.remove_prefix(dot + 1);
  }
}

std::strong_ordering identifier_order(const std::string& a, const std::string& b) {
  const bool an = base::is_ascii_digits(a), bn = base::is_ascii_digits(b);
  if (an && bn) {
    // Equal-length digit runs compare as text; a shorter one is smaller
    // (no leading zeros), so numbers of any size compare right.
    if (a.size() != b.size()) return a.size() <=> b.size();
    return a.compare(b) <=> 0;
  }
  // One is numeric and the other isn't: the numeric one ranks lower, so "1" comes before "alpha".
  if (an != bn) return an ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
  SemVer v;
  // The plus is cut off before the dash is looked for, since build metadata may hold dashes:
  // "1.2.3+a-b" has no pre-release.
  if (const auto plus = text.find('+'); plus != std::string_view::npos) {
    const std::string_view build = text.substr(plus + 1);
    if (build.empty()) return std::nullopt;
    for (char c : build)
      if (c <= ' ' || c > '~') return std::nullopt;
    v.build = std::string(build);
    text = text.substr(0, plus);
  }
  // Only the first dash separates; later ones belong to identifiers, so "1.0.0-a-b" has the single
  // identifier "a-b".
  if (const auto dash = text.find('-'); dash != std::string_view::npos) {
    for (std::string_view id : split_dots(text.substr(dash + 1))) {
      if (id.empty()) return std::nullopt;
      for (char c : id)
        if (!identifier_char(c)) return std::nullopt;
      if (base::is_ascii_digits(id) && id.size() > 1 && id[0] == '0') return std::nullopt;
      v.pre.emplace_back(id);
    }
    text = text.substr(0, dash);
  }
  const auto parts = split_dots(text);
  if (parts.size() != 3) return std::nullopt;
  const auto major = number(parts[0]), minor = number(parts[1]), patch = number(parts[2]);
  if (!major || !minor || !patch) return std::nullopt;
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

std::strong_ordering semver_order(const SemVer& a, const SemVer& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  for (std::size_t i = 0; i < a.pre.size() && i < b.pre.size(); ++i)
    if (auto c = identifier_order(a.pre[i], b.pre[i]); c != 0) return c;
  // All shared identifiers are equal here, so the longer list wins: "alpha" ranks below "alpha.1".
  // Two releases compare 0 with 0 and are equal.
  return a.pre.size() <=> b.pre.size();
}

}  // namespace varu::app
