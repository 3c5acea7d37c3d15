// The argument templates of installer processors: "{KEY}" takes a data
// value, '...' is a quoted literal, a backslash escapes the next character,
// and a whole "[coordinate]" names a library file in the store. Every
// failure is InvalidData about "install_profile.json".
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "core/error.h"

namespace varu::game::forge {

using DataMap = std::map<std::string, std::string>;

// Expands data tokens, quoted literals and escapes. Values are inserted as
// they stand, never expanded again.
core::Result<std::string> expand_template(std::string_view templ, const DataMap& data);

// A "[coordinate]" becomes that library's path under `libraries_dir` (as
// text); anything else goes through `expand_template`.
core::Result<std::string> resolve_processor_arg(std::string_view templ, const DataMap& data,
                                                const std::filesystem::path& libraries_dir);

}  // namespace varu::game::forge
