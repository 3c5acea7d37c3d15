// Character rules shared by the checks of the signed documents and the
// usage data: hex digests, Unicode white space, language tags and scalar
// counts. ASCII classes and case are base/ascii.h's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/util/utf8.h"

namespace varu::core::security {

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
