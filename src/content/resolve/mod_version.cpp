/*
 * Reads version texts into numbers and decides whether an installed version meets a predicate.
 * health_dependency_met splits the predicate into terms and hands each to comparator, which
 * separates the operator, parses both sides with mod_version_parse and orders them with
 * mod_version_cmp. Texts that do not parse are compared literally or leave the answer
 * undetermined. The string views passed around point into the caller's text, which must outlive
 * them.
 */
#include "content/resolve/mod_version.h"

#include <algorithm>
#include <charconv>

#include "base/ascii.h"
#include "base/ascii_digits.h"
#include "core/util/utf8.h"

namespace varu::content {

namespace {

// Keeps empty pieces and returns at least one: "1..2" gives "1", "" and "2", and an empty text
// gives one empty piece. The parser relies on this to reject stray dots.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  for (;;) {
    const std::size_t at = s.find(sep);
    out.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return out;
    s.remove_prefix(at + 1);
  }
}

bool identifier_char(char c) { return base::is_ascii_alnum(c) || c == '-'; }

std::uint64_t component(const std::vector<std::uint64_t>& c, std::size_t i) { return i < c.size() ? c[i] : 0; }

// Semantic-versioning precedence of two pre-release texts.
std::strong_ordering pre_release_cmp(std::string_view a, std::string_view b) {
  const auto xs = split(a, '.');
  const auto ys = split(b, '.');
  for (std::size_t i = 0; i < xs.size() && i < ys.size(); ++i) {
    // Only digits without a leading zero count as a number, so "01" is compared as text and ranks
    // above the number 2.
    const bool xn = base::is_ascii_digits(xs[i]) && (xs[i].size() == 1 || xs[i][0] != '0');
    const bool yn = base::is_ascii_digits(ys[i]) && (ys[i].size() == 1 || ys[i][0] != '0');
    if (xn && yn) {
      // Digits without leading zeros: the longer is the larger.
      if (xs[i].size() != ys[i].size()) return xs[i].size() <=> ys[i].size();
      // With equal lengths, text order is number order. Nothing is converted, so long identifiers
      // cannot overflow.
      if (const auto c = xs[i] <=> ys[i]; c != 0) return c;
    } else if (xn != yn) {
      // A number ranks below text: alpha.1 comes before alpha.beta.
      return xn ? std::strong_ordering::less : std::strong_ordering::greater;
    } else if (const auto c = xs[i] <=> ys[i]; c != 0) {
      return c;
    }
  }
  // When all shared identifiers are equal, the shorter list comes first: alpha before alpha.1.
  return xs.size() <=> ys.size();
}

enum class Op : std::uint8_t { Eq, Gt, Ge, Lt, Le, Caret, Tilde };

// The operator at the start of a term and the rest; none means "=".
std::pair<Op, std::string_view> read_operator(std::string_view term) {
  // The two-character operators must be tried first; otherwise ">=1" would be read as ">" with the
  // pattern "=1".
  if (term.starts_with(">=")) return {Op::Ge, term.substr(2)};
  if (term.starts_with("<=")) return {Op::Le, term.substr(2)};
  switch (term.empty() ? '\0' : term[0]) {
    case '>': return {Op::Gt, term.substr(1)};
    case '<': return {Op::Lt, term.substr(1)};
    case '=': return {Op::Eq, term.substr(1)};
    case '^': return {Op::Caret, term.substr(1)};
    case '~': return {Op::Tilde, term.substr(1)};
    default: return {Op::Eq, term};
  }
}

Tri of(bool b) { return b ? Tri::True : Tri::False; }

// Tests one term. The order of the checks matters: an unreadable pattern is settled before an
// unreadable installed version, so "<beta_2" is undetermined while "<2.0" against "build_17" is
// false.
Tri comparator(std::string_view installed, std::string_view term) {
  if (term == "*") return Tri::True;
  const auto [op, pattern_text] = read_operator(term);
  if (pattern_text.empty()) return Tri::Undetermined;
  const bool strict = op == Op::Gt || op == Op::Lt;
  const auto pattern = mod_version_parse(pattern_text);
  // Without an order, the non-strict operators can still hold for identical text: "beta_2" meets
  // ">=beta_2". The whole installed text is compared, build part included.
  if (!pattern) return strict ? Tri::Undetermined : of(pattern_text == installed);
  const auto have = mod_version_parse(installed);
  if (!have || have->wildcard) return strict ? Tri::False : of(pattern_text == installed);
  const auto c = mod_version_cmp(*have, *pattern);
  if (pattern->wildcard) {
    // A range operator on a wildcard, such as ">=1.x", has no defined answer here.
    if (op != Op::Eq) return Tri::Undetermined;
    // The order check keeps out pre-releases of the lowest match: 1.2.0-beta.1 has the right
    // components for "1.2.x" but sorts below 1.2. Then only the written components must agree, so
    // 1.2.7 passes and 1.3.0 does not.
    bool same = c >= 0;
    for (std::size_t i = 0; same && i < pattern->components.size(); ++i)
      same = component(have->components, i) == pattern->components[i];
    return of(same);
  }
  const auto& h = have->components;
  const auto& p = pattern->components;
  switch (op) {
    case Op::Eq: return of(c == 0);
    case Op::Gt: return of(c > 0);
    case Op::Ge: return of(c >= 0);
    case Op::Lt: return of(c < 0);
    case Op::Le: return of(c <= 0);
    // Caret fixes the first component only, even when it is 0: "^1.2" takes 1.9.0 but not 2.0.0,
    // and "^0.4" takes 0.9.
    case Op::Caret: return of(c >= 0 && component(h, 0) == component(p, 0));
    case Op::Tilde:
      // A component left out counts as 0, so "~1" means 1.0 and up within 1.0: 1.0.5 passes, 1.1.0
      // fails.
      return of(c >= 0 && component(h, 0) == component(p, 0) && component(h, 1) == component(p, 1));
  }
  return Tri::Undetermined;
}

}  // namespace

std::string_view version_strip_build(std::string_view version) { return version.substr(0, version.find('+')); }

std::optional<ModVersionNumber> mod_version_parse(std::string_view text) {
  // The build part goes first, so that a "-" inside it is not taken for the start of a
  // pre-release.
  text = version_strip_build(text);
  ModVersionNumber out;
  // Only the first dash separates; later ones belong to the pre-release. "2024-01-05" becomes
  // component 2024 with pre-release "01-05".
  const std::size_t dash = text.find('-');
  const std::string_view core = text.substr(0, dash);
  if (dash != std::string_view::npos) {
    const std::string_view pre = text.substr(dash + 1);
    for (std::string_view id : split(pre, '.'))
      if (id.empty() || !std::all_of(id.begin(), id.end(), identifier_char)) return std::nullopt;
    out.pre_release = std::string(pre);
  }
  for (std::string_view piece : split(core, '.')) {
    if (piece == "*" || piece == "x" || piece == "X") {
      out.wildcard = true;
      continue;
    }
    // After a wildcard only further wildcards may follow: "1.*.*" is read, "1.x.2" is not.
    if (out.wildcard || !base::is_ascii_digits(piece)) return std::nullopt;
    std::uint64_t n = 0;
    const auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), n);
    // A number too large for 64 bits makes the whole version unreadable instead of wrapping round.
    if (ec != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
    out.components.push_back(n);
  }
  // Rejects a lone "x", which has no number to compare, and a wildcard with a pre-release, such as
  // "1.2.x-beta".
  if (out.components.empty() || (out.wildcard && out.pre_release)) return std::nullopt;
  return out;
}

// Equal order is looser than operator==: 1.0 and 1.0.0 order as equal although their component
// lists differ. The wildcard flag is not looked at, so callers must handle it themselves.
std::strong_ordering mod_version_cmp(const ModVersionNumber& a, const ModVersionNumber& b) {
  const std::size_t n = std::max(a.components.size(), b.components.size());
  for (std::size_t i = 0; i < n; ++i)
    if (const auto c = component(a.components, i) <=> component(b.components, i); c != 0) return c;
  if (a.pre_release.has_value() != b.pre_release.has_value())
    return a.pre_release ? std::strong_ordering::less : std::strong_ordering::greater;
  if (!a.pre_release) return std::strong_ordering::equal;
  return pre_release_cmp(*a.pre_release, *b.pre_release);
}

std::vector<std::string_view> predicate_terms(std::string_view text) {
  std::vector<std::string_view> out;
  // npos means that no term is open; otherwise start is where the current term began.
  std::size_t start = std::string_view::npos;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto step = core::utf8_decode_at(text, pos);
    // Bytes that do not decode count as part of a term, not as a separator.
    const bool space = step.ok && core::unicode_space(step.code_point);
    if (space && start != std::string_view::npos) {
      out.push_back(text.substr(start, pos - start));
      start = std::string_view::npos;
    } else if (!space && start == std::string_view::npos) {
      start = pos;
    }
    pos += step.length;
  }
  // A term that runs to the end of the text has no space after it to close it.
  if (start != std::string_view::npos) out.push_back(text.substr(start));
  return out;
}

Tri health_dependency_met(std::string_view installed, std::string_view predicate) {
  bool all = true;
  for (std::string_view term : predicate_terms(predicate)) {
    const Tri t = comparator(installed, term);
    // A false term does not end the loop, because an undetermined one further on outweighs it: 3.0
    // against "<2 >=1.x" is undetermined, not false.
    if (t == Tri::Undetermined) return Tri::Undetermined;
    all = all && t == Tri::True;
  }
  return of(all);
}

}  // namespace varu::content
