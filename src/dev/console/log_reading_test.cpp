/*
 * Checks the run selector, the line filter, the `since` tests and the latest log test. The filter
 * test runs one small log through several filter settings, and its expected positions are indexes
 * into that list. The last test works on real temporary folders, because it depends on how the
 * file system reports folders and links.
 */
#include "dev/console/log_reading.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include "core/util/utf8.h"
#include "tests/support/temp_dir.h"

namespace varu::dev {
namespace {

using testing::TempDir;
using Kind = RunSelector::Kind;

TEST(RunSelectorParse, AcceptedAndRefused) {
  struct Ok {
    std::optional<std::string_view> text;
    RunSelector want;
  };
  const Ok ok[] = {
      {std::nullopt, {}},           {"", {}},
      {"  current \t", {}},         {"previous", {Kind::Previous}},
      {"all", {Kind::All}},         {"3", {Kind::Number, 3}},
      {"+3", {Kind::Number, 3}},    {"4294967295", {Kind::Number, 4294967295u}},
  };
  for (const Ok& c : ok) {
    SCOPED_TRACE(c.text.value_or("(none)"));
    auto r = parse_run_selector(c.text);
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(*r, c.want);
  }
  // "4294967296" is one more than the largest accepted number, which no longer fits 32 bits.
  // "Current" shows that the words are case-sensitive, and " latest " that the message quotes the
  // trimmed text.
  for (const char* bad : {"0", "-1", "Current", "last", "4294967296", " latest "}) {
    SCOPED_TRACE(bad);
    auto r = parse_run_selector(bad);
    // Asserted rather than expected, since reading the error of a successful result would be
    // invalid.
    ASSERT_FALSE(r);
    const auto* e = r.error().get<core::InvalidInputError>();
    ASSERT_TRUE(e);
    const std::string trimmed(core::trim_unicode(bad));
    EXPECT_EQ(e->message, "Unknown run \"" + trimmed + "\": current, previous, a run's number or all.");
  }
}

TEST(LogFilter, LevelsSearchHideAndPositions) {
  // The numbers beside the lines are the `seq` values expected below. Positions 1, 4 and 5 have no
  // level.
  const std::vector<std::string_view> lines = {
      "[10:00:00 INFO]: starting",         // 0
      "no header",                         // 1
      "[10:00:01 WARN]: careful",          // 2
      "[10:00:02 ERROR]: broke",           // 3
      "a\rb",                              // 4
      "\r",                                // 5
      "[10:00:03 WARN]: Timings noise",    // 6
      "\x1b[31m[10:00:04 ERROR]: red\x1b[0m",  // 7
  };
  // Takes the filter by value, so each call starts from its own `next` and leaves the caller's
  // untouched. Counts still reach the caller, because `hidden` is a pointer.
  auto collect = [&](LogFilter f) {
    std::vector<std::pair<std::uint64_t, std::string>> out;
    while (auto line = next_log_line(f)) out.emplace_back(line->seq, line->text);
    return out;
  };
  using Got = std::vector<std::pair<std::uint64_t, std::string>>;

  // Skipped lines keep their positions, so the first result is 3 and not 0. The lone carriage
  // return at 5 comes back as an empty line rather than being dropped.
  EXPECT_EQ(collect({.lines = lines, .skip = 3}),
            (Got{{3, "[10:00:02 ERROR]: broke"}, {4, "b"}, {5, ""}, {6, "[10:00:03 WARN]: Timings noise"},
                 {7, "[10:00:04 ERROR]: red"}}));
  EXPECT_EQ(collect({.lines = lines, .min_level = LogLevel::Warn}),
            (Got{{2, "[10:00:01 WARN]: careful"}, {3, "[10:00:02 ERROR]: broke"}, {6, "[10:00:03 WARN]: Timings noise"},
                 {7, "[10:00:04 ERROR]: red"}}));
  Got info = collect({.lines = lines, .min_level = LogLevel::Info});
  EXPECT_EQ(info.size(), lines.size());  // lines without a level pass at info

  re2::RE2 search("care|red");
  // The rules own copies of their text, so the temporary vector may go away after parsing.
  auto rules = parse_hide_rules(std::vector<std::string>{"Timings", "/red$/"});
  ASSERT_TRUE(rules);
  HiddenCounts hidden;
  // The search lets positions 2 and 7 through, then "/red$/" hides 7. The `$` matches there only
  // because the reset sequence after "red" is already removed.
  EXPECT_EQ(collect({.lines = lines, .search = &search, .rules = *rules, .hidden = &hidden}),
            (Got{{2, "[10:00:01 WARN]: careful"}}));
  EXPECT_EQ(hidden.total, 1u);  // the Timings line doesn't match the search, so no rule sees it
  EXPECT_EQ(hidden.errors, 1u);
  EXPECT_EQ(hidden.per_rule, (std::vector<std::uint32_t>{0, 1}));

  // Without a search both rules get their line: "Timings" hides the warning at 6 and "/red$/" the
  // error at 7.
  HiddenCounts all;
  collect({.lines = lines, .rules = *rules, .hidden = &all});
  EXPECT_EQ(all.total, 2u);
  EXPECT_EQ(all.warnings, 1u);
  EXPECT_EQ(all.per_rule, (std::vector<std::uint32_t>{1, 1}));

  LogFilter f{.lines = lines};
  auto first = next_log_line(f);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->t, 0u);
  EXPECT_FALSE(first->err);
  EXPECT_EQ(first->level, LogLevel::Info);
  // Skipping 7 leaves just the coloured line, the one that has segments.
  LogFilter g{.lines = lines, .skip = 7};
  EXPECT_TRUE(next_log_line(g)->segments);
}

TEST(SinceArgument, MarksAndStart) {
  EXPECT_FALSE(since_names_mark(std::nullopt));
  EXPECT_FALSE(since_names_mark(""));
  EXPECT_FALSE(since_names_mark("start"));
  EXPECT_FALSE(since_names_mark("42"));
  EXPECT_FALSE(since_names_mark("+42"));
  EXPECT_TRUE(since_names_mark("before-reload"));
  EXPECT_TRUE(since_names_mark("deploy"));
  EXPECT_EQ(since_unless_start("start"), std::nullopt);
  EXPECT_EQ(since_unless_start("deploy"), "deploy");
  EXPECT_EQ(since_unless_start(std::nullopt), std::nullopt);
}

TEST(LatestLog, RegularFileOnly) {
  TempDir dir;
  EXPECT_FALSE(has_latest_log(std::nullopt));
  EXPECT_FALSE(has_latest_log(dir.path()));
  // Makes a folder with the log's name, which must not count as a log.
  std::filesystem::create_directories(dir / "logs" / "latest.log");
  EXPECT_FALSE(has_latest_log(dir.path()));
  TempDir other;
  other.write("real.log", "x");
  std::filesystem::create_directories(other / "logs");
  // The link leads to a regular file, so it counts.
  std::filesystem::create_symlink(other / "real.log", other / "logs" / "latest.log");
  EXPECT_TRUE(has_latest_log(other.path()));
}

}  // namespace
}  // namespace varu::dev
