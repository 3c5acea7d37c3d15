// Character rules shared by the checks of the signed documents and the
// usage data: ASCII classes, Unicode white space and scalar counts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/util/utf8.h"

namespace varu::core::security {

constexpr bool ascii_digit(char c) { return c >= '0' && c <= '9'; }
constexpr bool ascii_lower(char c) { return c >= 'a' && c <= 'z'; }
constexpr bool ascii_upper(char c) { return c >= 'A' && c <= 'Z'; }
constexpr bool ascii_alpha(char c) { return ascii_lower(c) || ascii_upper(c); }
constexpr bool ascii_alnum(char c) { return ascii_alpha(c) || ascii_digit(c); }

std::string lower_ascii(std::string_view s);

// Exactly n characters of 0-9 and a-f.
bool lower_hex_of_length(std::string_view s, std::size_t n);

// The Unicode White_Space property and the trim that takes it off both
// ends (core/util/utf8.h).
using core::trim_unicode;
using core::unicode_space;

// The code points of a UTF-8 text, or nothing when it is ill-formed.
std::optional<std::u32string> utf8_scalars(std::string_view s);

// A language tag cut at each '-': first 2 or 3 lowercase ASCII letters, then
// parts of 2 to 8 ASCII letters or digits, at most `max_parts` parts in all.
bool language_tag(std::string_view tag, std::size_t max_parts = SIZE_MAX);

// Number of Unicode scalar values (each ill-formed byte counts as one).
std::size_t scalar_count(std::string_view s);

}  // namespace varu::core::security
