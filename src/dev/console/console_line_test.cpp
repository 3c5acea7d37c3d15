/*
 * Checks the console line parser, the carriage return splitter and the segment JSON writer by
 * comparing their results with exact expected values. The escape sequence cases sit in one table
 * that a single loop runs, so a new sequence needs only a new row. Each test builds its own input
 * and shares nothing with the others except the `seg` helper.
 */
#include "dev/console/console_line.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace varu::dev {
namespace {

// Covers the common segments that have at most a colour and bold; cases with italic or underlined
// text spell out the whole `Segment` instead.
Segment seg(std::string text, std::optional<std::string> color = std::nullopt, bool bold = false) {
  Segment s;
  s.text = std::move(text);
  s.color = std::move(color);
  s.bold = bold;
  return s;
}

TEST(ConsoleLineParse, PlainLinesComeBackUnchanged) {
  // The third literal is split after "\xA7" because a hex escape takes as many hex digits as
  // follow, and the "a" of "acolour" would be read as one. It also shows that a section sign code
  // is left in the text.
  for (const char* line : {"", "plain text", "tab\there \xC2\xA7" "acolour code"}) {
    ParsedConsoleLine p = console_line_parse(line);
    EXPECT_EQ(p.text, line);
    EXPECT_FALSE(p.segments);
  }
}

TEST(ConsoleLineParse, EscapeSequences) {
  struct Case {
    const char* name;
    std::string line;
    std::string text;
    // `std::nullopt` expects that no text was written under a style, which is different from an
    // empty list.
    std::optional<std::vector<Segment>> segments;
  };
  // Colours can be worked out by hand. In the 256 palette, 196 - 16 = 180 = 5 * 36, so red is at
  // its top step and green and blue are 0: "#ff0000". Grey 244 is 8 + 10 * (244 - 232) = 128,
  // hence "#808080". "1;31" gives the bright "#ff5555" with the bold flag off, while an rgb colour
  // keeps bold as a flag.
  const Case cases[] = {
      {"bold red, reset", "\x1b[1;31mError \x1b[0mdone", "Error done", std::vector{seg("Error ", "#ff5555"), seg("done")}},
      {"bold rgb", "\x1b[1;38;2;1;2;3mX", "X", std::vector{seg("X", "#010203", true)}},
      {"256 red", "\x1b[38;5;196mR", "R", std::vector{seg("R", "#ff0000")}},
      {"256 grey", "\x1b[38;5;244mG", "G", std::vector{seg("G", "#808080")}},
      {"256 cube black", "\x1b[38;5;16mB", "B", std::vector{seg("B", "#000000")}},
      {"256 index below 16", "\x1b[38;5;9mB", "B", std::vector{seg("B", "#ff5555")}},
      {"bright code", "\x1b[94mB", "B", std::vector{seg("B", "#5555ff")}},
      {"plain bold keeps the basic colour", "\x1b[21;32mB", "B", std::vector{seg("B", "#00aa00", true)}},
      {"bold without colour", "\x1b[1mB", "B", std::vector{seg("B", std::nullopt, true)}},
      {"background ignored, its numbers used up", "\x1b[48;5;1;4mU", "U",
       std::vector{Segment{"U", std::nullopt, false, false, true, false}}},
      {"operating-system command", "\x1b]0;title\x07 text", " text", std::nullopt},
      {"operating-system command ended by ESC \\", "\x1b]8;;http://x\x1b\\link", "link", std::nullopt},
      {"unterminated at the end", "a\x1b[31", "a", std::nullopt},
      {"ESC at the end", "a\x1b", "a", std::nullopt},
      {"other escape drops its character", "a\x1b(b", "ab", std::nullopt},
      {"other escape before a multi-byte character", "a\x1b\xC3\xA9" "b", "ab", std::nullopt},
      {"BEL and CR dropped", "a\x07" "b\rc", "abc", std::nullopt},
      {"cursor moves dropped", "\x1b[2K\x1b[1Gplain", "plain", std::nullopt},
      {"same style twice doesn't split", "\x1b[31mab\x1b[31mcd", "abcd", std::vector{seg("abcd", "#aa0000")}},
      {"a change that shows the same merges", "\x1b[31ma\x1b[1;22mb", "ab", std::vector{seg("ab", "#aa0000")}},
      {"equal neighbours merge", "\x1b[21ma\x1b[1mb", "ab", std::vector{seg("ab", std::nullopt, true)}},
      {"empty parameters mean reset", "\x1b[31ma\x1b[mb", "ab", std::vector{seg("a", "#aa0000"), seg("b")}},
      {"style off again", "\x1b[3mi\x1b[23mn", "in",
       std::vector{Segment{"i", std::nullopt, false, true, false, false}, seg("n")}},
      {"colon separators", "\x1b[38:2:10:20:30mc", "c", std::vector{seg("c", "#0a141e")}},
      {"overflowing numbers count as 0", "\x1b[99999;31mx", "x", std::vector{seg("x", "#aa0000")}},
  };
  for (const Case& c : cases) {
    // Names the row in a failure message, since the loop gives all rows the same line of code.
    SCOPED_TRACE(c.name);
    ParsedConsoleLine p = console_line_parse(c.line);
    EXPECT_EQ(p.text, c.text);
    EXPECT_EQ(p.segments, c.segments);
  }
}

TEST(ConsoleLineParse, CarriagePieces) {
  // The pieces are "10%", "20%" and an empty one after the final return, so the empty one has to
  // be passed over.
  EXPECT_EQ(last_carriage_piece("10%\r20%\r"), "20%");
  EXPECT_EQ(last_carriage_piece("a\rb"), "b");
  EXPECT_EQ(last_carriage_piece("\r"), "");
  EXPECT_EQ(last_carriage_piece(""), "");
  EXPECT_EQ(last_carriage_piece("plain"), "plain");
}

TEST(ConsoleLineParse, SegmentJson) {
  EXPECT_EQ(segment_json(seg("a")).dump(), R"({"text":"a"})");
  // Positional values follow the member order of `Segment`: text, color, bold, italic, underlined,
  // strikethrough. Reordering the members would silently change which flag is set.
  Segment all{"b", "#010203", true, true, true, true};
  // Comparing the dumped string also fixes the order of the keys.
  EXPECT_EQ(segment_json(all).dump(),
            R"({"text":"b","color":"#010203","bold":true,"italic":true,"underlined":true,"strikethrough":true})");
}

}  // namespace
}  // namespace varu::dev
