/*
 * Orders two version texts by parsing each into release numbers and an optional pre-release label,
 * then comparing numbers first and labels only on a tie. Labels are compared piece by piece
 * between dots, where numbers rank below words.
 */
#include "game/loaders/version_order.h"

#include <algorithm>

#include "core/util/decimal.h"
#include "core/util/split.h"

namespace varu::game {

namespace {
// Numbers compare by value, so "5" comes before "10", which byte order would reverse.
std::strong_ordering compare_identifier(std::string_view a, std::string_view b) {
  const auto na = core::parse_decimal<std::uint64_t>(a);
  const auto nb = core::parse_decimal<std::uint64_t>(b);
  if (na && nb) return *na <=> *nb;
  if (na) return std::strong_ordering::less;
  if (nb) return std::strong_ordering::greater;
  const int c = a.compare(b);  // byte order, the shorter of equal prefixes first
  return c < 0 ? std::strong_ordering::less : c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal;
}

std::strong_ordering compare_pre(std::string_view a, std::string_view b) {
  const auto ia = core::split(a, '.');
  const auto ib = core::split(b, '.');
  const std::size_t n = std::min(ia.size(), ib.size());
  for (std::size_t i = 0; i < n; ++i)
    if (auto c = compare_identifier(ia[i], ib[i]); c != 0) return c;
  // With equal leading pieces the longer label is greater: "alpha" < "alpha.1".
  return ia.size() <=> ib.size();
}

}  // namespace

LoaderVersion parse_loader_version(std::string_view text) {
  const auto plus = text.find('+');
  // Cut before looking for '-', so "1.0+a-b" gets no pre-release label.
  if (plus != std::string_view::npos) text = text.substr(0, plus);
  LoaderVersion out;
  std::string_view release = text;
  if (const auto dash = text.find('-'); dash != std::string_view::npos) {
    release = text.substr(0, dash);
    out.pre = std::string(text.substr(dash + 1));
  }
  // A piece too large for 64 bits also becomes 0.
  for (std::string_view piece : core::split(release, '.')) out.numbers.push_back(core::parse_decimal<std::uint64_t>(piece).value_or(0));
  return out;
}

std::strong_ordering compare_loader_versions(std::string_view a, std::string_view b) {
  const LoaderVersion va = parse_loader_version(a);
  const LoaderVersion vb = parse_loader_version(b);
  const std::size_t n = std::max(va.numbers.size(), vb.numbers.size());
  for (std::size_t i = 0; i < n; ++i) {
    // Missing parts read as 0, so "1.20" ties with "1.20.0".
    const std::uint64_t x = i < va.numbers.size() ? va.numbers[i] : 0;
    const std::uint64_t y = i < vb.numbers.size() ? vb.numbers[i] : 0;
    if (x != y) return x <=> y;
  }
  if (!va.pre && !vb.pre) return std::strong_ordering::equal;
  // On equal numbers, the text without a label is the finished release and ranks higher.
  if (!va.pre) return std::strong_ordering::greater;
  if (!vb.pre) return std::strong_ordering::less;
  return compare_pre(*va.pre, *vb.pre);
}

}  // namespace varu::game
