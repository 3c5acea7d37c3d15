/*
 * Decides whether a game version lies in a declared range, and turns the answer into a verdict on
 * a mod file or a choice of pack set. Both range readers first turn the version into numbers, then
 * weigh it against the declared text with compare_versions or, for wildcards, component by
 * component. Text that can't be read is an empty optional inside the helpers and Tri::Undetermined
 * at the two range functions. meta_fit rejects a version only on Tri::False, while
 * pack_set_for_version accepts only Tri::True, so the two treat an undetermined answer in opposite
 * ways.
 */
#include "content/content/mcrange.h"

#include <algorithm>
#include <charconv>

#include "core/util/blank.h"
#include "core/util/utf8.h"

namespace varu::content {

namespace {

// Digits with an optional leading "+", within 64 bits.
std::optional<std::uint64_t> number(std::string_view piece) {
  // std::from_chars takes no plus sign, so one is removed first; a second, as in "++1", then fails
  // the digit check.
  if (piece.starts_with('+')) piece.remove_prefix(1);
  if (piece.empty()) return std::nullopt;
  for (char c : piece)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint64_t n = 0;
  const auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), n);
  // A value too large for 64 bits sets an error here and is refused, not wrapped.
  if (ec != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
  return n;
}

// Keeps empty pieces, so "1..2" gives "1", "" and "2", and number() then refuses the middle one.
// Even empty input gives one piece. The views point into the caller's text.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> out;
  for (;;) {
    const std::size_t dot = s.find('.');
    out.push_back(s.substr(0, dot));
    if (dot == std::string_view::npos) return out;
    s.remove_prefix(dot + 1);
  }
}

std::optional<GameVersionNumber> numbers(std::string_view s) {
  GameVersionNumber out;
  for (std::string_view piece : split_dots(s)) {
    auto n = number(piece);
    if (!n) return std::nullopt;
    out.push_back(*n);
  }
  return out;
}

std::uint64_t at(const GameVersionNumber& v, std::size_t i) { return i < v.size() ? v[i] : 0; }

// The comparators of one predicate string, split at Unicode white space.
std::vector<std::string_view> words(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t start = std::string_view::npos;
  for (std::size_t i = 0; i < s.size();) {
    const core::Utf8Step step = core::utf8_decode_at(s, i);
    // Bytes that don't decode count as part of a word, so broken text still reaches comparator()
    // instead of vanishing as a gap.
    const bool space = step.ok && core::unicode_space(step.code_point);
    if (space && start != std::string_view::npos) {
      out.push_back(s.substr(start, i - start));
      start = std::string_view::npos;
    } else if (!space && start == std::string_view::npos) {
      start = i;
    }
    i += step.length;
  }
  if (start != std::string_view::npos) out.push_back(s.substr(start));
  return out;
}

// One comparator: its result, or none when it can't be decided.
std::optional<bool> comparator(std::string_view c, const GameVersionNumber& v) {
  if (c == "*") return true;
  std::string_view op;
  // Two-character operators come first: with ">" ahead of ">=", the text ">=1.20" would leave
  // "=1.20" as its pattern. In ">= 1.20" the operator is a word of its own, has an empty pattern
  // and can't be decided.
  for (std::string_view o : {">=", "<=", ">", "<", "=", "^", "~"})
    if (c.starts_with(o)) {
      op = o;
      break;
    }
  std::string_view pattern = c.substr(op.size());
  // The build suffix goes before the search for "-", so "1.20.1+build-7" still reads as 1.20.1,
  // while "1.20.5-alpha.1" can't be decided.
  if (const std::size_t plus = pattern.find('+'); plus != std::string_view::npos) pattern = pattern.substr(0, plus);
  if (pattern.empty() || pattern.find('-') != std::string_view::npos) return std::nullopt;
  const std::vector<std::string_view> pieces = split_dots(pattern);
  const auto wildcard = [](std::string_view p) { return p == "*" || p == "x" || p == "X"; };
  const auto first_wild = std::ranges::find_if(pieces, wildcard);
  if (first_wild != pieces.end()) {
    // Wildcards may only trail and take no ordering operator: "1.x.2" and ">=1.20.x" are both
    // undecidable.
    if (!std::all_of(first_wild, pieces.end(), wildcard)) return std::nullopt;
    if (!op.empty() && op != "=") return std::nullopt;
    GameVersionNumber prefix;
    for (auto it = pieces.begin(); it != first_wild; ++it) {
      auto n = number(*it);
      if (!n) return std::nullopt;
      prefix.push_back(*n);
    }
    // Only the components before the wildcard count. "1.20.x" holds for 1.20 and 1.20.6 but not
    // for 1.21, and a bare "x" has an empty prefix and holds for any readable version.
    for (std::size_t i = 0; i < prefix.size(); ++i)
      if (at(v, i) != prefix[i]) return false;
    return true;
  }
  GameVersionNumber r;
  for (std::string_view p : pieces) {
    auto n = number(p);
    if (!n) return std::nullopt;
    r.push_back(*n);
  }
  const int cmp = compare_versions(v, r);
  if (op.empty() || op == "=") return cmp == 0;
  if (op == ">") return cmp > 0;
  if (op == ">=") return cmp >= 0;
  if (op == "<") return cmp < 0;
  if (op == "<=") return cmp <= 0;
  // The first component alone sets the ceiling, with no special case for 0: "^1.2" takes 1.20.4
  // but not 2.0, and "^0.4" takes 0.9.
  if (op == "^") return cmp >= 0 && at(v, 0) < at(r, 0) + 1;
  // "~": below R's first two components with the last kept raised by one.
  GameVersionNumber upper(r.begin(), r.begin() + std::min<std::size_t>(r.size(), 2));
  // "~1.20.1" gives the bound 1.21 and "~1" gives 2. There is a last element to raise because
  // split_dots returns at least one piece.
  upper.back() += 1;
  return cmp >= 0 && compare_versions(v, upper) < 0;
}

// Trims, splits at ".", each piece digits with an optional leading "+".
std::optional<GameVersionNumber> parse_game_version(std::string_view text) {
  auto v = numbers(core::trim_unicode(text));
  if (!v || v->size() > 4) return std::nullopt;
  return v;
}

}  // namespace

int compare_versions(const GameVersionNumber& a, const GameVersionNumber& b) {
  // Runs to the longer length, so 1.20 equals 1.20.0 but is below 1.20.0.1.
  for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
    if (at(a, i) < at(b, i)) return -1;
    if (at(a, i) > at(b, i)) return 1;
  }
  return 0;
}

Tri mcrange_matches(const std::vector<std::string>& predicates, std::string_view game_version) {
  const auto v = parse_game_version(game_version);
  if (!v || predicates.empty()) return Tri::Undetermined;
  bool undecided = false;
  for (const std::string& predicate : predicates) {
    const std::vector<std::string_view> comparators = words(predicate);
    // A blank predicate sets no condition and holds, unlike an empty list, which is undetermined
    // above.
    if (comparators.empty()) return Tri::True;
    bool all = true;
    bool abandoned = false;
    for (std::string_view c : comparators) {
      const auto r = comparator(c, *v);
      if (!r) {
        // One unreadable comparator drops this predicate, but a later one can still answer True.
        // Comparators after a false one are still read, so "<1.0 >=1.20.5-alpha" ends as
        // undetermined, not false.
        undecided = true;
        abandoned = true;
        break;
      }
      all = all && *r;
    }
    if (!abandoned && all) return Tri::True;
  }
  return undecided ? Tri::Undetermined : Tri::False;
}

Tri mcrange_interval_matches(std::string_view range, std::string_view game_version) {
  const auto v = parse_game_version(game_version);
  if (!v) return Tri::Undetermined;
  const std::string_view t = core::trim_unicode(range);
  if (t.empty() || t == "*" || t.find('$') != std::string_view::npos || (!t.starts_with('[') && !t.starts_with('(')))
    return Tri::Undetermined;
  bool any = false;
  std::size_t open = 0;
  while (open < t.size()) {
    const std::size_t close = t.find_first_of("])", open + 1);
    // Broken text outweighs an earlier match: "[1.20,1.21),(1.22" is undetermined even for 1.20.1.
    // For that reason the loop reads every interval before it answers.
    if (close == std::string_view::npos) return Tri::Undetermined;
    const bool lower_inclusive = t[open] == '[';
    const bool upper_inclusive = t[close] == ']';
    const std::string_view body = t.substr(open + 1, close - open - 1);
    bool match = false;
    if (const std::size_t comma = body.find(','); comma == std::string_view::npos) {
      const auto exact = parse_game_version(body);
      if (core::is_unicode_blank(body) || !exact) return Tri::Undetermined;
      // A single version needs square brackets on both sides to match; "(1.20.1)" is readable but
      // matches nothing.
      match = lower_inclusive && upper_inclusive && compare_versions(*v, *exact) == 0;
    } else {
      const std::string_view lower = core::trim_unicode(body.substr(0, comma));
      const std::string_view upper = core::trim_unicode(body.substr(comma + 1));
      // An empty side leaves its bound unset, meaning unlimited, so "[,]" matches every readable
      // version. A second comma ends up in the upper text and makes it unreadable.
      std::optional<GameVersionNumber> lo, hi;
      if (!lower.empty() && !(lo = parse_game_version(lower))) return Tri::Undetermined;
      if (!upper.empty() && !(hi = parse_game_version(upper))) return Tri::Undetermined;
      const bool above = !lo || (lower_inclusive ? compare_versions(*v, *lo) >= 0 : compare_versions(*v, *lo) > 0);
      const bool below = !hi || (upper_inclusive ? compare_versions(*v, *hi) <= 0 : compare_versions(*v, *hi) < 0);
      match = above && below;
    }
    any = any || match;
    open = close + 1;
    while (open < t.size() && (t[open] == ',' || t[open] == ' ')) ++open;
  }
  return any ? Tri::True : Tri::False;
}

MetaFit meta_fit(const FileMeta& meta, game::Loader loader, std::string_view game_version, bool connector) {
  // Must precede the Vanilla check: a file without recognised metadata fits everywhere, Vanilla
  // included.
  if (meta.formats.empty()) return MetaFits{};
  if (loader == game::Loader::Vanilla) return MetaNoLoader{};
  const auto accepted = [&](MetaFormat f) {
    switch (loader) {
      case game::Loader::Fabric: return f == MetaFormat::Fabric;
      case game::Loader::Quilt: return f == MetaFormat::Fabric || f == MetaFormat::Quilt;
      case game::Loader::NeoForge:
        return f == MetaFormat::NeoForge || f == MetaFormat::ModsToml || (connector && f == MetaFormat::Fabric);
      case game::Loader::Forge: return f == MetaFormat::ModsToml || f == MetaFormat::LegacyForge;
      case game::Loader::Vanilla: break;
    }
    return false;
  };
  if (std::ranges::none_of(meta.formats, accepted)) {
    MetaNotForLoader out{{}, loader};
    // Formats are turned into loaders without repeats, in the order found; ModsToml and
    // LegacyForge both become Forge and are listed once.
    for (MetaFormat f : meta.formats) {
      game::Loader l = game::Loader::Forge;
      if (f == MetaFormat::Fabric) l = game::Loader::Fabric;
      if (f == MetaFormat::Quilt) l = game::Loader::Quilt;
      if (f == MetaFormat::NeoForge) l = game::Loader::NeoForge;
      if (std::ranges::find(out.made_for, l) == out.made_for.end()) out.made_for.push_back(l);
    }
    return out;
  }
  if (loader == game::Loader::Fabric || loader == game::Loader::Quilt) {
    if (mcrange_matches(meta.minecraft_predicates, game_version) == Tri::False)
      return MetaOutsideVersions{meta.minecraft_predicates, std::string(game_version)};
    return MetaFits{};
  }
  // Forge and NeoForge look at the interval only. A Fabric file let in through the connector also
  // lands here, so its predicates aren't consulted.
  if (meta.minecraft_range && mcrange_interval_matches(*meta.minecraft_range, game_version) == Tri::False)
    return MetaOutsideVersions{{*meta.minecraft_range}, std::string(game_version)};
  return MetaFits{};
}

const PackSet* pack_set_for_version(const PackDefinition& pack, std::string_view game_version) {
  // Order in the pack decides when sets overlap. The returned pointer refers into pack.sets and
  // holds only while the pack lives unchanged.
  for (const PackSet& set : pack.sets)
    if (mcrange_matches(set.minecraft, game_version) == Tri::True) return &set;
  return nullptr;
}

}  // namespace varu::content
