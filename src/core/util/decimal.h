// Reading a whole text as an unsigned decimal number, the one way the
// launcher reads numbers out of names, versions, ports, headers and log lines.
#pragma once

#include <charconv>
#include <concepts>
#include <optional>
#include <string_view>
#include <system_error>

namespace varu::core {

// The number `text` spells: an optional leading '+', then one or more ASCII
// digits (leading zeros allowed), no larger than T holds. None for anything
// else: an empty text, a sign alone, '-', white space, any other character,
// a value too large.
template <std::unsigned_integral T>
std::optional<T> parse_decimal(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  // from_chars itself takes no sign, so "++1" and "+-1" fail below.
  if (text.empty()) return std::nullopt;
  T value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace varu::core
