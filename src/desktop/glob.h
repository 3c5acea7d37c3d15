// Glob patterns for scopes: `*` any run of characters, `?` one character,
// `**` any run including '/'. In path mode a single `*` or `?` never crosses
// '/'; in text mode (URL scopes) it does. Matching is iterative with no
// recursion, linear in pattern times input.
#pragma once

#include <string_view>

namespace varu::desktop {

enum class GlobMode { Path, Text };

bool glob_match(std::string_view pattern, std::string_view input, GlobMode mode);

}  // namespace varu::desktop
