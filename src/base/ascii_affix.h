// Prefix and suffix checks that ignore ASCII case, for file extensions and
// URL schemes, where "MOD.JAR" and "Varu://" mean the same as their lower
// case forms. Bytes from 0x80 up must match exactly.
#pragma once

#include <string_view>

namespace varu::base {

// `s` begins (ends) with `affix` once both are in ASCII lower case.
bool starts_with_ignoring_ascii_case(std::string_view s, std::string_view prefix);
bool ends_with_ignoring_ascii_case(std::string_view s, std::string_view suffix);

}  // namespace varu::base
