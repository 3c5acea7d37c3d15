// A raw console line with terminal escape sequences turned into plain text
// and styled segments (colour as "#rrggbb", bold, italic, underlined,
// strikethrough), the way the bench shows server consoles and logs.
//
// Graphics renditions (ESC [ ... m) change the style; other control
// sequences, operating-system commands (ESC ] ... BEL or ESC \), other
// escapes, BEL and CR are dropped. Basic colours 0-7 with bold are shown as
// their bright colour instead of bold; code 21 asks for real bold.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varu::dev {

// One run of equally formatted text.
struct Segment {
  std::string text;
  std::optional<std::string> color;  // "#rrggbb"
  bool bold = false;
  bool italic = false;
  bool underlined = false;
  bool strikethrough = false;
  bool operator==(const Segment&) const = default;
};

struct ParsedConsoleLine {
  std::string text;
  // Present only when some text was written while a style was on.
  std::optional<std::vector<Segment>> segments;
  bool operator==(const ParsedConsoleLine&) const = default;
};

// The line's plain text and segments. A line without BEL, CR or ESC comes
// back unchanged without segments. Never fails.
ParsedConsoleLine console_line_parse(std::string_view line);

// The last non-empty piece of a raw line split at carriage returns (what a
// terminal shows after the returns); empty when every piece is empty.
std::string_view last_carriage_piece(std::string_view raw);

// The segment's JSON object: `text`, then `color` when present, then each
// flag only when true.
nlohmann::ordered_json segment_json(const Segment& segment);

}  // namespace varu::dev
