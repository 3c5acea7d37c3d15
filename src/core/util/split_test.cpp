/*
 * Checks the separator and line splitting against tables of inputs, mostly edge cases: empty text,
 * separators at the ends or in a row, and mixed line endings.
 */
#include "core/util/split.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace varu::core {
namespace {

TEST(Split, PiecesWithAndWithoutTheEmptyOnes) {
  using Pieces = std::vector<std::string_view>;
  struct Case {
    // The case owns its text, so the pieces viewing it stay valid through the comparison, which
    // goes by content and not by address.
    std::string text;
    Pieces all;
    Pieces non_empty;
  } cases[] = {
      {"", {""}, {}},
      {"a", {"a"}, {"a"}},
      {"a.b.c", {"a", "b", "c"}, {"a", "b", "c"}},
      {"a..b", {"a", "", "b"}, {"a", "b"}},
      {".a.", {"", "a", ""}, {"a"}},
      {".", {"", ""}, {}},
      {"...", {"", "", "", ""}, {}},
      {"1.20.4-pre1", {"1", "20", "4-pre1"}, {"1", "20", "4-pre1"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(split(c.text, '.'), c.all) << '"' << c.text << '"';
    EXPECT_EQ(split_skip_empty(c.text, '.'), c.non_empty) << '"' << c.text << '"';
  }
}

// Only one carriage return goes, and only at a line's end: "a\r\r\n" keeps its first, and "a\rb\n"
// stays one line.
TEST(Split, LinesEndAtLineFeedsAndLoseOneCarriageReturn) {
  using Lines = std::vector<std::string_view>;
  const struct {
    std::string text;
    Lines lines;
  } cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\n", {"a"}},
      {"a\nb", {"a", "b"}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\r\nb\n", {"a", "b"}},
      {"a\n\nb", {"a", "", "b"}},
      {"a\r", {"a"}},
      {"a\r\r\n", {"a\r"}},
      {"a\n\n", {"a", ""}},
      {"\n", {""}},
      {"\n\nb", {"", "", "b"}},
      {"a\rb\n", {"a\rb"}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_lines(c.text), c.lines) << '"' << c.text << '"';
}

}  // namespace
}  // namespace varu::core
