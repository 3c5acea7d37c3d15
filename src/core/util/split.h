// Cutting a text at a separator character, and into lines.
#pragma once

#include <string_view>
#include <vector>

namespace varu::core {

// The pieces between the separators, empty ones included: "a..b" at '.' is
// {"a", "", "b"}, and "" is {""}. The pieces view `text`.
std::vector<std::string_view> split(std::string_view text, char sep);

// The same without the empty pieces: "/a//b/" at '/' is {"a", "b"}, and ""
// is {}.
std::vector<std::string_view> split_skip_empty(std::string_view text, char sep);

// The lines of a text: the pieces between line feeds, each without one
// carriage return at its end, and no empty last line after a final line
// feed: "a\r\nb\n" is {"a", "b"}, "a\n\n" is {"a", ""}, and "" is {}. The
// pieces view `text`.
std::vector<std::string_view> split_lines(std::string_view text);

}  // namespace varu::core
