/*
 * Links game version names and network protocol numbers through a fixed table, a parser for
 * version patterns and a reader for jars. For a label, patterns are picked out of free text,
 * joined by the table's version for the protocol where needed, and reduced to the lowest and
 * highest. The jar reader stands apart from this: it takes the number from the archive's JSON
 * entry and does not consult the table.
 */
#include "game/meta/protocol.h"

#include <zip.h>

#include <algorithm>
#include <array>
#include <limits>
#include <memory>

#include "core/json/document.h"
#include "core/util/decimal.h"

namespace varu::game {
namespace {

// Row order matters to protocol_versions_label, which takes the first row with a given number: 767
// is shown as "1.21.1" because that row stands before "1.21".
constexpr KnownProtocol kKnown[] = {
    {"26.4.1", 779},
    {"26.4", 778},
    {"26.3", 777},
    {"26.2", 776},
    {"26.1.2", 775},
    {"26.1.1", 775},
    {"26.1", 775},
    {"1.21.11", 774},
    {"1.21.10", 773},
    {"1.21.9", 773},
    {"1.21.8", 772},
    {"1.21.7", 772},
    {"1.21.6", 771},
    {"1.21.5", 770},
    {"1.21.4", 769},
    {"1.21.3", 768},
    {"1.21.2", 768},
    {"1.21.1", 767},
    {"1.21", 767},
    {"1.20.6", 766},
    {"1.20.5", 766},
    {"1.20.4", 765},
    {"1.20.3", 765},
    {"1.20.2", 764},
    {"1.20.1", 763},
    {"1.20", 763},
    {"1.19.4", 762},
    {"1.19.3", 761},
    {"1.19.2", 760},
    {"1.19.1", 760},
    {"1.19", 759},
    {"1.18.2", 758},
    {"1.18.1", 757},
    {"1.18", 757},
    {"1.17.1", 756},
    {"1.17", 755},
    {"1.16.5", 754},
    {"1.16.4", 754},
    {"1.16.3", 753},
    {"1.16.2", 751},
    {"1.16.1", 736},
    {"1.16", 735},
    {"1.15.2", 578},
    {"1.15.1", 575},
    {"1.15", 573},
    {"1.14.4", 498},
    {"1.14.3", 490},
    {"1.14.2", 485},
    {"1.14.1", 480},
    {"1.14", 477},
    {"1.13.2", 404},
    {"1.13.1", 401},
    {"1.13", 393},
    {"1.12.2", 340},
    {"1.12.1", 338},
    {"1.12", 335},
    {"1.11.2", 316},
    {"1.11.1", 316},
    {"1.11", 315},
    {"1.10.2", 210},
    {"1.10.1", 210},
    {"1.10", 210},
    {"1.9.4", 110},
    {"1.9.3", 110},
    {"1.9.2", 109},
    {"1.9.1", 108},
    {"1.9", 107},
    {"1.8.9", 47},
    {"1.8.8", 47},
    {"1.8.7", 47},
    {"1.8.6", 47},
    {"1.8.5", 47},
    {"1.8.4", 47},
    {"1.8.3", 47},
    {"1.8.2", 47},
    {"1.8.1", 47},
    {"1.8", 47},
    {"1.7.10", 5},
    {"1.7.9", 5},
    {"1.7.8", 5},
    {"1.7.7", 5},
    {"1.7.6", 5},
    {"1.7.5", 4},
    {"1.7.4", 4},
    {"1.7.2", 4},
};

using Triple = std::array<std::uint32_t, 3>;

// Widens a pattern to a comparable triple: wildcards and missing parts take the fill value. "1.21"
// becomes {1, 21, 0} as lower bound and {1, 21, max} as upper. The plus flag has no influence
// here, so it never affects which pattern is lowest or highest.
Triple bound(const VersionPattern& p, std::uint32_t fill) {
  Triple t{fill, fill, fill};
  for (std::size_t i = 0; i < p.parts.size() && i < 3; ++i)
    if (auto* n = std::get_if<std::uint32_t>(&p.parts[i])) t[i] = *n;
  return t;
}
Triple lower(const VersionPattern& p) { return bound(p, 0); }
Triple upper(const VersionPattern& p) { return bound(p, std::numeric_limits<std::uint32_t>::max()); }
// A hyphen is among the cutting characters, so "1.8-1.20.4" falls into two patterns, and the "v"
// of "v1.20.4" drops away.
bool cuts(char c) { return !((c >= '0' && c <= '9') || c == '.' || c == '+' || c == 'x' || c == 'X'); }

}  // namespace

std::span<const KnownProtocol> known_protocols() { return kKnown; }

std::optional<std::int32_t> known_protocol_of(std::string_view version) {
  for (const KnownProtocol& row : kKnown)
    if (row.version == version) return row.protocol;
  return std::nullopt;
}

std::optional<VersionPattern> parse_version_pattern(std::string_view text) {
  VersionPattern pattern;
  // Only one plus is taken off; in "1.20.4++" the last part stays "4+", which is no number, and
  // the text is refused.
  if (text.ends_with('+')) {
    text.remove_suffix(1);
    pattern.plus = true;
  }
  std::size_t start = 0;
  for (;;) {
    std::size_t dot = text.find('.', start);
    std::string_view part = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (part == "x" || part == "X") {
      pattern.parts.emplace_back(Wildcard{});
    } else {
      auto number = core::parse_decimal<std::uint32_t>(part);
      if (!number) return std::nullopt;
      // After a wildcard only another wildcard may follow, so "1.x.5" ends here.
      if (!pattern.parts.empty() && std::holds_alternative<Wildcard>(pattern.parts.back())) return std::nullopt;
      pattern.parts.emplace_back(*number);
    }
    if (pattern.parts.size() > 3) return std::nullopt;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (pattern.parts.size() < 2) return std::nullopt;
  auto* first = std::get_if<std::uint32_t>(&pattern.parts[0]);
  if (!first) return std::nullopt;
  auto* second = std::get_if<std::uint32_t>(&pattern.parts[1]);
  // The limits keep other programs' version numbers, such as the 3.3.0 of a proxy, from passing as
  // game versions. "1.x" has no second number, so it falls to the other branch and is refused
  // there, as 1 is below 24.
  if (*first == 1 && second) {
    if (*second > 30) return std::nullopt;
  } else if (*first < 24 || *first > 40) {
    return std::nullopt;
  }
  return pattern;
}

namespace {

// Collects patterns in text order, duplicates included. Stretches between cutting characters are
// stripped of outer dots, so "...1.20.1..." still counts; those that don't parse are dropped
// silently.
std::vector<VersionPattern> find_version_patterns(std::string_view text) {
  std::vector<VersionPattern> found;
  std::size_t i = 0;
  while (i <= text.size()) {
    std::size_t end = i;
    while (end < text.size() && !cuts(text[end])) ++end;
    std::string_view piece = text.substr(i, end - i);
    while (piece.starts_with('.')) piece.remove_prefix(1);
    while (piece.ends_with('.')) piece.remove_suffix(1);
    if (piece.find('.') != std::string_view::npos)
      if (auto pattern = parse_version_pattern(piece)) found.push_back(std::move(*pattern));
    // Steps over the cutting character; after the last piece it moves past the text's size, which
    // ends the loop.
    i = end + 1;
  }
  return found;
}

std::string format_version_pattern(const VersionPattern& pattern, bool allow_plus) {
  std::size_t count = pattern.parts.size();
  // "1.21.x" is shortened to "1.21", while "26.x" keeps its wildcard because a lone "26" would not
  // read as a version.
  if (count == 3 && std::holds_alternative<Wildcard>(pattern.parts[2])) count = 2;
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    if (i) out += '.';
    if (auto* n = std::get_if<std::uint32_t>(&pattern.parts[i]))
      out += std::to_string(*n);
    else
      out += 'x';
  }
  if (allow_plus && pattern.plus) out += '+';
  return out;
}

}  // namespace

std::optional<std::string> protocol_versions_label(std::optional<std::string_view> text,
                                                   std::optional<std::int32_t> protocol) {
  std::vector<VersionPattern> patterns;
  if (text) patterns = find_version_patterns(*text);
  if (protocol) {
    auto row = std::find_if(std::begin(kKnown), std::end(kKnown),
                            [&](const KnownProtocol& r) { return r.protocol == *protocol; });
    if (row != std::end(kKnown)) {
      if (auto known = parse_version_pattern(row->version)) {
        // The table's version is added only when it reaches higher than everything in the text.
        // "1.8-1.20.4" with 766 gains 1.20.6 and becomes "1.8 - 1.20.6"; "1.20.4" with 47 stays as
        // it is, since 1.8.9 lies below.
        bool covered = std::any_of(patterns.begin(), patterns.end(),
                                   [&](const VersionPattern& p) { return upper(p) >= upper(*known); });
        if (!covered) patterns.push_back(std::move(*known));
      }
    }
  }
  if (patterns.empty()) return std::nullopt;
  // These point into the vector, so nothing may be added to it from here on.
  const VersionPattern* low = &patterns.front();
  const VersionPattern* high = &patterns.front();
  for (const VersionPattern& p : patterns) {
    if (lower(p) < lower(*low)) low = &p;
    // On a tie the later pattern wins, whereas the low end keeps the earlier one. In "1.21.4+
    // 1.21.4" the high end is therefore the second, and the label has no plus.
    if (upper(p) >= upper(*high)) high = &p;
  }
  std::string low_text = format_version_pattern(*low, false);
  std::string high_text = format_version_pattern(*high, true);
  // Comparing the texts is not enough: a single "1.20.4+" gives "1.20.4" as low and "1.20.4+" as
  // high, yet both have the same bounds, so one label is returned instead of a range.
  if (low_text == high_text || (lower(*low) == lower(*high) && upper(*low) == upper(*high))) return high_text;
  return low_text + " - " + high_text;
}

std::optional<std::int32_t> jar_protocol_version(const std::filesystem::path& jar) {
  constexpr zip_uint64_t kCap = 65536;
  const std::string& native = jar.native();
  // c_str() would end at an embedded NUL and zip_open would then open a different path.
  if (native.find('\0') != std::string::npos) return std::nullopt;
  int error = 0;
  std::unique_ptr<zip_t, decltype(&zip_discard)> archive(zip_open(native.c_str(), ZIP_RDONLY, &error), &zip_discard);
  if (!archive) return std::nullopt;
  zip_int64_t index = zip_name_locate(archive.get(), "version.json", 0);
  if (index < 0) return std::nullopt;
  // Declared after the archive, so it is destroyed first and the entry is closed before its
  // archive is discarded.
  std::unique_ptr<zip_file_t, decltype(&zip_fclose)> file(
      zip_fopen_index(archive.get(), static_cast<zip_uint64_t>(index), 0), &zip_fclose);
  if (!file) return std::nullopt;
  // One byte more than the cap tells a longer entry apart; it is refused, so
  // a hostile jar can't make us inflate without end.
  std::string text(kCap + 1, '\0');
  zip_uint64_t total = 0;
  while (total < text.size()) {
    // One read may return fewer bytes than asked for, so reading goes on until the entry ends or
    // the buffer is full.
    zip_int64_t n = zip_fread(file.get(), text.data() + total, text.size() - total);
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    total += static_cast<zip_uint64_t>(n);
  }
  if (total > kCap) return std::nullopt;
  text.resize(total);
  auto doc = core::json::Document::parse(text);
  if (!doc) return std::nullopt;
  auto members = doc->root().object();
  if (!members) return std::nullopt;
  std::optional<std::int32_t> protocol;
  for (const core::json::Member& m : *members) {
    if (m.key != "protocol_version") continue;
    auto n = m.value().integer<std::int32_t>();
    // A later value that is no 32-bit integer also clears a number found earlier.
    protocol = n ? std::optional<std::int32_t>(*n) : std::nullopt;  // a repeated key: the last one counts
  }
  return protocol;
}

}  // namespace varu::game
