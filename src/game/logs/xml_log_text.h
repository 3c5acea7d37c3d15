// Turns a console log written as log4j XML events (mixed with plain lines)
// into the game's plain layout, one "[HH:MM:SS] [thread/LEVEL]: text" line per
// row, the time of day in UTC.
#pragma once

#include <string>
#include <string_view>

namespace varu::game::logs {

// Never fails. Plain lines are copied with a line feed each (empty ones
// dropped); an event cut off at the end of the input still gives its rows.
std::string xml_log_to_text(std::string_view text);

// The console renderer of the instance log view: the same conversion.
inline std::string render_console_log(std::string_view text) { return xml_log_to_text(text); }

}  // namespace varu::game::logs
