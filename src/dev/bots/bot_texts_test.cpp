/*
 * Pins the exact strings that the text helpers produce, since they go into reports and messages as
 * they are. The inputs sit on the edges of the rules: halves in rounding, texts at the limit and
 * one byte over, cuts inside a character, and names that differ only in case. The tests share no
 * state and need no bench.
 */
#include "dev/bots/bot_texts.h"

#include <gtest/gtest.h>

#include <system_error>

#include "core/command_error.h"

namespace varu::dev {
namespace {

TEST(BotTexts, NumbersRoundHalfAwayFromZeroAndDropTheirPointWhenWhole) {
  const struct {
    double x;
    const char* shown;
  } cases[] = {
      {19.996, "20"}, {19.5, "19.5"}, {0.125, "0.13"}, {12.0, "12"}, {-0.125, "-0.13"},
      {19.97, "19.97"}, {-0.001, "0"}, {200.004, "200"}, {1e6, "1000000"},
  };
  for (const auto& c : cases) EXPECT_EQ(display_number(c.x), c.shown) << c.x;
  EXPECT_EQ(shortest_number(12.5), "12.5");
  EXPECT_EQ(shortest_number(16), "16");
  EXPECT_EQ(shortest_number(10000000), "10000000");
}

TEST(BotTexts, ShortenCutsAtACharacterBoundaryOrALateLineBreak) {
  const std::string a4000(4000, 'a');
  // A text of exactly the limit is returned unchanged, without a note.
  EXPECT_EQ(shorten_text(a4000, 4000), a4000);
  EXPECT_EQ(shorten_text(a4000 + "b", 4000), a4000 + "\n… (1 more characters)");
  EXPECT_EQ(shorten_text(std::string(5000, 'a'), 4000), a4000 + "\n… (1000 more characters)");

  // A line break past half the limit becomes the cut; one before it doesn't.
  std::string late(5000, 'a');
  late[2500] = '\n';
  EXPECT_EQ(shorten_text(late, 4000), std::string(2500, 'a') + "\n… (2500 more characters)");
  std::string early(5000, 'a');
  early[1500] = '\n';
  // 1500 is not past 2000, so the cut stays at 4000 and the first 4000 bytes come through with the
  // break in them.
  EXPECT_EQ(shorten_text(early, 4000).substr(0, 4000), early.substr(0, 4000));

  // "é" is two bytes: a cut in its middle moves back before it, and the note
  // counts characters.
  const std::string text = "abc" + std::string("é") + "éé";  // 3 + 2 * 3 bytes
  // Byte 4 is the second half of the first "é", so the cut moves to 3 and three characters are
  // left over.
  EXPECT_EQ(shorten_text(text, 4), "abc\n… (3 more characters)");
  // Here the cut moves back to 0: nothing is kept, and the note still counts all three.
  EXPECT_EQ(shorten_text("ééé", 1), "\n… (3 more characters)");
}

TEST(BotTexts, ErrorTextIsCodeMessageAndTheDetailsFirstLine) {
  EXPECT_EQ(error_text(core::CoreError::cancelled()), "cancelled: Cancelled.");
  // The "\r" before the line break goes too, and the second line of the detail is left out.
  EXPECT_EQ(error_text(core::CoreError::area("dev_x", "It broke.", {}, "a\r\nb")), "dev_x: It broke. (a)");
  const auto full = core::CoreError::io("/x", std::make_error_code(std::errc::no_space_on_device));
  // Only the start is compared; the remainder of the text is left open.
  EXPECT_EQ(error_text(full).substr(0, 30), "disk_full: Your disk is full. ");
  const std::string long_detail(400, 'd');
  // The note of `shorten_text` lands inside the parentheses, so this error takes two lines.
  EXPECT_EQ(error_text(core::CoreError::area("dev_x", "It broke.", {}, long_detail)),
            "dev_x: It broke. (" + std::string(300, 'd') + "\n… (100 more characters))");
}

TEST(BotTexts, TableCellsKeepOneLineAndTheirColumns) {
  EXPECT_EQ(table_cell("a |  b\n c", 40), "a / b c");
  EXPECT_EQ(table_cell(std::string(50, 'x'), 40), std::string(40, 'x') + "…");
  // The no-break space and the em space count as white space too: the first is trimmed, the second
  // becomes a plain blank.
  EXPECT_EQ(table_cell("\u00a0 lead\u2003and trail \t", 40), "lead and trail");
  EXPECT_EQ(table_cell(std::string(40, 'x'), 40), std::string(40, 'x'));
  // The limit counts characters, not bytes.
  EXPECT_EQ(table_cell("ééé", 2), "éé…");
}

TEST(BotTexts, FigureLines) {
  EXPECT_EQ(figure_line("TPS", Agg{.min = 19.5, .avg = 19.97, .max = 20, .n = 12}, ""),
            "- TPS: min 19.5 / avg 19.97 / max 20 (12 samples)\n");
  // 4.125 is another exact half and goes up to 4.13. The unit stands once, after the maximum.
  EXPECT_EQ(figure_line("MSPT", Agg{.min = 1, .avg = 2.5, .max = 4.125, .n = 3}, " ms"),
            "- MSPT: min 1 / avg 2.5 / max 4.13 ms (3 samples)\n");
  EXPECT_EQ(figure_line("RSS", std::nullopt, " MiB"), "- RSS: no samples\n");
}

TEST(BotTexts, BotNamesTakeTheGivenOnesThenFreeNumbers) {
  const std::vector<std::string> given = {"alice", "Bob"};
  const std::vector<std::string> existing = {"bot2"};
  auto names = choose_bot_names(given, 4, existing);
  ASSERT_TRUE(names.has_value());
  // Bot2 is passed over because of the existing "bot2", so the fourth name is Bot3.
  EXPECT_EQ(*names, (std::vector<std::string>{"alice", "Bob", "Bot1", "Bot3"}));

  auto twice = choose_bot_names(std::vector<std::string>{"Bob", "bob"}, 2, {});
  ASSERT_FALSE(twice.has_value());
  EXPECT_EQ(core::error_code(twice.error()), "dev_client_exists");
  // The message names the later spelling, the one that was refused.
  EXPECT_EQ(core::error_user_message(twice.error()),
            "A test client is already called bob: stop it first (varu dev client stop bob).");
  auto taken = choose_bot_names(std::vector<std::string>{"ALICE"}, 1, std::vector<std::string>{"alice"});
  EXPECT_FALSE(taken.has_value());

  // More names than bots is no error; the surplus is dropped.
  auto cut = choose_bot_names(std::vector<std::string>{"a", "b", "c"}, 2, {});
  EXPECT_EQ(*cut, (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(choose_bot_names(given, 0, {})->empty());

  EXPECT_TRUE(contains_ignore_case(std::vector<std::string>{"x"}, "BOT1", std::vector<std::string>{"bot1"}));
  // Whole names are compared: neither the shorter "bot" nor the longer "bot10" matches "bot1".
  EXPECT_FALSE(contains_ignore_case(std::vector<std::string>{"bot"}, "bot1", std::vector<std::string>{"bot10"}));
}

}  // namespace
}  // namespace varu::dev
