/*
 * Checks the chat text functions by running small inputs through them and comparing the finished
 * runs whole, so a wrong colour, a stray flag or an unmerged run fails as surely as wrong text.
 * Two helpers carry most cases: one feeds text with "§" codes, the other parses JSON and walks it
 * from depth 0, and both start from an empty list and an unset style. The remaining tests cover
 * the depth and run limits and the code stripper, which takes and returns plain strings.
 */
#include "online/ping/chat_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace varu::online {
namespace {

namespace json = core::json;

// Kept apart from the text after it because a hex escape takes in every hex digit that follows:
// written in one literal, "\xA7" and "c" would merge into a single escape.
const std::string S = "\xC2\xA7";  // "§"

TextRun plain(std::string text) { return TextRun{.text = std::move(text)}; }
TextRun colored(std::string text, std::string color) { return TextRun{.text = std::move(text), .color = color}; }

std::vector<TextRun> legacy(std::string_view text) {
  TextRunList list;
  append_legacy_text(list, text, TextStyle{});
  return finish_text_runs(list);
}

std::vector<TextRun> component(std::string_view text) {
  auto doc = json::Document::parse(text);
  // EXPECT and an early return, since ASSERT can't be used in a function that returns a value. A
  // case with bad JSON then fails without touching an empty result.
  EXPECT_TRUE(doc) << text;
  if (!doc) return {};
  TextRunList list;
  walk_component(list, doc->root(), TextStyle{}, 0);
  return finish_text_runs(list);
}

TEST(ChatText, LegacyCodes) {
  struct Case {
    std::string text;
    std::vector<TextRun> want;
  };
  TextRun bold{.text = "Bold", .bold = true};
  TextRun red_bold{.text = "X", .color = "#ff5555", .bold = true};
  // Order matters between codes: a colour clears the flags set before it, so "§l§cX" is red only,
  // while "§c§lX" is red and bold. An unknown code such as "§Z" disappears and changes nothing,
  // and so does a lone "§" at the end.
  const std::vector<Case> cases{
      {S + "lBold" + S + "r plain", {bold, plain(" plain")}},
      {S + "l" + S + "cX", {colored("X", "#ff5555")}},
      {S + "c" + S + "lX", {red_bold}},
      {S + "C" + S + "LX", {red_bold}},  // upper-case codes count
      {S + "ZX", {plain("X")}},
      {"end" + S, {plain("end")}},
      {"A " + S + "aB", {plain("A "), colored("B", "#55ff55")}},
      {S + S + "aX", {plain("aX")}},  // the second "§" is the code character
      {S + "\xC3\xA9X", {plain("X")}},  // a multi-byte code character is skipped whole
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(legacy(c.text), c.want) << c.text;
}

TEST(ChatText, Components) {
  struct Case {
    std::string json;
    std::vector<TextRun> want;
  };
  // "#ff0" is read as the number 0xff0 and padded to "#000ff0", not widened digit by digit. A
  // colour that can't be read leaves the inherited one, and later array elements inherit from the
  // first. "%2$s" doesn't advance the counter of plain "%s", so "%2$s and %s" gives Y, then X; a
  // placeholder past the arguments gives empty text. A "text" key that is null still wins over
  // "translate". Line feeds are counted across components, not per component.
  const std::vector<Case> cases{
      {R"({"text":"A","extra":["B","C"]})", {plain("ABC")}},
      {R"([{"text":"A","color":"red"},"B"])", {colored("AB", "#ff5555")}},
      {R"({"text":"X","color":"#ff0"})", {colored("X", "#000ff0")}},
      {R"({"text":"X","color":"#+FF0000"})", {colored("X", "#ff0000")}},
      {R"({"text":"X","color":"#1234567"})", {plain("X")}},
      {R"({"text":"X","color":"#zz"})", {plain("X")}},
      {R"({"text":"X","color":"purple"})", {plain("X")}},
      {R"({"color":"gold","extra":[{"text":"A","color":"#nope"},{"text":"B","bold":"yes"}]})",
       {colored("AB", "#ffaa00")}},
      {R"({"translate":"selectServer.defaultName"})", {plain("Minecraft Server")}},
      {R"({"translate":"selectServer.defaultName","fallback":"Mine"})", {plain("Mine")}},
      {R"({"translate":"no.such.key"})", {plain("no.such.key")}},
      {R"({"translate":"%2$s and %s","with":["X","Y"]})", {plain("Y and X")}},
      {R"({"translate":"100%"})", {plain("100%")}},
      {R"({"translate":"a %% b"})", {plain("a % b")}},
      {R"({"translate":"%0$s"})", {plain("%0$s")}},
      {R"({"translate":"%99999999999999999999999$s"})", {plain("%99999999999999999999999$s")}},
      {R"({"translate":"%s|%3$s|%s","with":["a"]})", {plain("a||")}},
      {R"({"keybind":"key.jump"})", {plain("key.jump")}},
      {R"({"text":true})", {plain("true")}},
      {R"({"text":12})", {plain("12")}},
      {R"({"text":null,"translate":"menu.multiplayer"})", {}},
      {R"(["",{"text":"a"},false,null,2.5])", {plain("afalse2.5")}},
      {R"("A\nB\nC")", {plain("A\nB")}},
      {R"(["A\n",{"text":"B\nC","color":"red"}])", {plain("A\n"), colored("B", "#ff5555")}},
      {"[]", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(component(c.json), c.want) << c.json;
}

TEST(ChatText, DeepNestingStopsAtDepth32) {
  // Level i holds the text "<i>" and the next level in `extra`.
  std::string text;
  // One digit per level keeps the expected text easy to line up with the depth. Nothing sets a
  // style, so all levels merge into one run.
  for (int i = 0; i < 40; ++i) text += R"({"text":")" + std::to_string(i % 10) + R"(","extra":[)";
  text += "\"end\"";
  for (int i = 0; i < 40; ++i) text += "]}";
  const auto runs = component(text);
  ASSERT_EQ(runs.size(), 1u);
  // The elements of `extra` sit one level deeper than their object: level i
  // is depth i, and depths 0 to 32 are shown.
  std::string want;
  for (int i = 0; i <= 32; ++i) want += std::to_string(i % 10);
  EXPECT_EQ(runs[0].text, want);
}

TEST(ChatText, RunLimit) {
  std::string text = "[";
  // Colours alternate because neighbours of equal style would merge, and 2000 equal components
  // would never reach the limit.
  for (int i = 0; i < 2000; ++i) text += std::string(i ? "," : "") + R"({"text":"x","color":")" + (i % 2 ? "red" : "blue") + "\"}";
  text += "]";
  const auto runs = component(text);
  EXPECT_EQ(runs.size(), kMaxTextRuns);
}

TEST(ChatText, StripFormattingCodes) {
  // The final "§" has no character after it and is removed alone.
  EXPECT_EQ(strip_formatting_codes(S + "6Gold " + S + "lName" + S), "Gold Name");
  EXPECT_EQ(strip_formatting_codes("plain"), "plain");
  EXPECT_EQ(strip_formatting_codes(S + "\xE2\x82\xAC" "x"), "x");
}

}  // namespace
}  // namespace varu::online
