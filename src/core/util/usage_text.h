// Cleaning of machine texts (the distribution name, for one) before they go
// out with usage data: a short, plain ASCII text or nothing.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace varu::core {

// Keeps only ASCII letters, digits and " ._()+-" (every other character,
// tabs and line breaks included, is removed, not turned into a space),
// collapses runs of spaces, starts at the first letter or digit, cuts at 64
// characters and drops trailing spaces. Nothing when no letter or digit
// remains.
std::optional<std::string> usage_text_clean(std::string_view text);

}  // namespace varu::core
