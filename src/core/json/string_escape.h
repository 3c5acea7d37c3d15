// One JSON string, quotes included, appended to a text: the escapes of the
// system's writers (core/json/writer.h), for writers that stream many
// strings (a run's output lines) without building a JSON value first.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace varu::core::json {

// Appends `text`, which must be valid UTF-8, as one JSON string: quote and
// backslash, \b \t \n \f \r, other control characters below 0x20 as \u00xx
// (lowercase hex); everything else as it is.
void append_string(std::string& out, std::string_view text);

// Appends the lines of `text`, which must be valid UTF-8, as JSON strings
// separated by commas: line i ends at `ends[i]` and starts where the line
// before it ends (the first at 0). Lines that need no escape, the usual
// case, are copied as they are, with no pass of their own.
void append_strings(std::string& out, std::string_view text, std::span<const std::size_t> ends);

}  // namespace varu::core::json
