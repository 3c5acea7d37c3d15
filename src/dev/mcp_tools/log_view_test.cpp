/*
 * Compares the text made from hand-built `ServerLogAnswer` values with whole expected strings, so
 * a stray blank line or a block out of place fails a test. `run` and `line` build the inputs.
 * Expected clock times come from `clock_time_text` or `format_run_summary` themselves, which keeps
 * the tests independent of the machine's time zone. The first test covers a full answer; the later
 * ones take separators, run summaries, clock times, the hidden note, exception lines and the raw
 * form in turn.
 */
#include "dev/mcp_tools/log_view.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <string>
#include <vector>

namespace varu::dev {
namespace {

// Falls 20 seconds into a minute: 1,700,000,000 s leaves 20 when divided by 60. The patterns in
// `ClockTimes` rely on that.
constexpr std::uint64_t kStart = 1'700'000'000'000;

// Starts lie one minute apart: run 1 at `kStart` + 60 s, run 4 at `kStart` + 240 s. A run given
// neither `end_seq` nor `end` reads as still running.
ServerRunSummary run(std::uint32_t number, std::optional<std::uint64_t> end_seq = std::nullopt,
                     std::optional<std::string> end = std::nullopt) {
  ServerRunSummary r;
  r.number = number;
  r.started_at = kStart + number * 60'000;
  r.end_seq = end_seq;
  r.end = std::move(end);
  return r;
}

ConsoleLine line(std::uint64_t seq, std::string text) { return ConsoleLine{.seq = seq, .text = std::move(text)}; }

TEST(LogView, TheExampleTextBlockByBlock) {
  ServerLogAnswer v;
  v.source = "console";
  for (std::uint32_t n = 1; n <= 4; ++n) v.runs.push_back(run(n, n < 4 ? std::optional<std::uint64_t>(n * 100) : std::nullopt, n < 4 ? std::optional<std::string>("stopped") : std::nullopt));
  v.run = v.runs.back();
  // Set on the copy in `v.run`, not on the entry in `v.runs`: the header must take its times from
  // the run the answer covers.
  v.run->ready_ms = 9400;
  v.run->slowest = {{"Demo", 1200}, {"Steward", 600}};
  v.lines = {line(1822, "[14:05:40 INFO]: Done preparing level")};
  // `per_rule` runs parallel to `rules`, so the 2 belongs to "lag". The one warning is part of the
  // total of 2, not added to it.
  v.hidden = HiddenReport{.counts = {.total = 2, .errors = 0, .warnings = 1, .per_rule = {2}}, .rules = {"lag"}};
  v.exceptions = {ExceptionGroup{.title = "java.lang.IllegalStateException: closed",
                                 .frame = "demo.Store.save(Store.java:41)",
                                 .plugin = "Demo",
                                 .count = 3,
                                 .last_seq = 1819,
                                 .fresh = true}};
  v.next_seq = 1823;
  const std::string started = clock_time_text(v.run->started_at);
  EXPECT_EQ(format_server_log(v),
            "Run 4 (4 kept, the current one): " + started +
                ", running, ready in 9.4 s; slowest to enable: Demo 1.2 s, Steward 0.6 s\n"
                "\n"
                "#1822 [14:05:40 INFO]: Done preparing level\n"
                "(2 lines hidden by logs.hide (lag 2), 1 warning among them: raw: true shows them)\n"
                "\n"
                "Exceptions (1):\n"
                "- new, 3× [Demo] java.lang.IllegalStateException: closed | at demo.Store.save(Store.java:41) (#1819)\n"
                "\n"
                "(source console, next line #1823)");
}

TEST(LogView, StackedRunsGetSeparatorsOnlyWhenThereAreSeveral) {
  // One kept run: no header, no separator.
  ServerLogAnswer one;
  one.runs = {run(1)};
  one.lines = {line(5, "a"), line(6, "b")};
  // Neither `source` nor `next_seq` is set in this answer, and its text ends after the last line,
  // without a footer.
  EXPECT_EQ(format_log_lines(one, true), (std::vector<std::string>{"#5 a", "#6 b"}));
  EXPECT_EQ(format_server_log(one), "#5 a\n#6 b\n");

  // Three runs; the second has no lines in the selection and gets no
  // separator; a line past the last run gets none either.
  ServerLogAnswer three;
  three.runs = {run(1, 10, "stopped"), run(2, 20, "restarted"), run(3, 30, "crashed")};
  three.lines = {line(3, "first"), line(9, "first again"), line(25, "third"), line(40, "after")};
  const auto sep = [&](std::size_t i) {
    return "── run " + std::to_string(three.runs[i].number) + ", " + format_run_summary(three.runs[i]) + " ──";
  };
  EXPECT_EQ(format_log_lines(three, true),
            (std::vector<std::string>{sep(0), "#3 first", "#9 first again", sep(2), "#25 third", "#40 after"}));
  // The separators stay when the numbers go: index 0 is still run 1's separator, so the first
  // line's text is at index 1.
  EXPECT_EQ(format_log_lines(three, false)[1], "first");

  // Covering one run: its header instead of separators.
  three.run = three.runs[2];
  EXPECT_EQ(format_log_lines(three, true).front(), "#3 first");
  // "The current one" marks the last kept run, even one that crashed; it doesn't mean that the run
  // is still up.
  EXPECT_TRUE(format_server_log(three).starts_with("Run 3 (3 kept, the current one): "));
  three.run = three.runs[0];
  EXPECT_TRUE(format_server_log(three).starts_with("Run 1 (3 kept): "));

  ServerLogAnswer none;
  none.run = run(7);
  // `runs` is empty here, yet the header counts the covered run as 1 kept and doesn't call it
  // current.
  EXPECT_EQ(format_server_log(none), "Run 7 (1 kept): " + format_run_summary(run(7)) + "\n\n(no lines)\n");
}

TEST(LogView, RunSummaries) {
  const std::string t = clock_time_text(kStart + 60'000);
  const std::string e = clock_time_text(kStart + 120'000);
  struct Case {
    std::string end;  // empty: running
    std::optional<std::int32_t> exit;
    std::string expected_tail;
  };
  // An exit code is shown after a crash even when it is 0, after a stop only when it isn't 0, and
  // for a running server not at all, even if one is set.
  const Case cases[] = {
      {"crashed", 0, " → " + e + ", crashed, exit 0"},
      {"stopped", 0, " → " + e + ", stopped"},
      {"stopped", 143, " → " + e + ", stopped, exit 143"},
      {"restarted", std::nullopt, " → " + e + ", restarted"},
      {"", 1, ", running"},
  };
  for (const auto& c : cases) {
    ServerRunSummary r = run(1);
    if (!c.end.empty()) {
      r.end = c.end;
      r.ended_at = kStart + 120'000;
    }
    r.exit_code = c.exit;
    EXPECT_EQ(format_run_summary(r), t + c.expected_tail) << c.end;
  }
  ServerRunSummary r = run(1);
  // 12345 ms reads as 12.3 s: seconds with one decimal.
  r.ready_ms = 12345;
  r.adopted = true;
  r.truncated = true;
  EXPECT_EQ(format_run_summary(r),
            t + ", running, ready in 12.3 s, read back after a host restart, its first lines left the buffer");
  EXPECT_EQ(slowest_plugins_text(r), "");
}

TEST(LogView, ClockTimes) {
  // The time of day only; every zone shifts by whole minutes, so the seconds
  // are the instant's own.
  EXPECT_TRUE(RE2::FullMatch(clock_time_text(kStart), R"(\d\d:\d\d:20)")) << clock_time_text(kStart);
  // 20 s + 61.999 s is 81.999 s, so the seconds read 21: the milliseconds are cut, not rounded up
  // to 22.
  EXPECT_TRUE(RE2::FullMatch(clock_time_text(kStart + 61'999), R"(\d\d:\d\d:21)"));
}

TEST(LogView, HiddenNotes) {
  struct Case {
    HiddenCounts counts;
    std::string expected;
  };
  const std::vector<std::string> rules = {"lag", "spam"};
  // A rule that hid nothing is left out of the brackets, and errors and warnings are named only
  // when above 0. A total without counts per rule leaves the brackets empty.
  const Case cases[] = {
      {{.total = 0, .per_rule = {0, 0}}, ""},
      {{.total = 1, .per_rule = {1, 0}}, "1 line hidden by logs.hide (lag 1)"},
      {{.total = 5, .errors = 2, .warnings = 1, .per_rule = {3, 2}},
       "5 lines hidden by logs.hide (lag 3, spam 2), 2 errors and 1 warning among them"},
      {{.total = 2, .errors = 1, .per_rule = {0, 2}}, "2 lines hidden by logs.hide (spam 2), 1 error among them"},
      {{.total = 3, .per_rule = {0, 0}}, "3 lines hidden by logs.hide ()"},
  };
  // The hint "raw: true shows them" isn't expected here, as `format_server_log` adds it around
  // this text.
  for (const auto& c : cases) EXPECT_EQ(hidden_lines_text({.counts = c.counts, .rules = rules}), c.expected);

  // Nothing hidden: no note block at all.
  ServerLogAnswer v;
  v.lines = {line(1, "x")};
  v.hidden = HiddenReport{.counts = {.per_rule = {0}}, .rules = {"lag"}};
  EXPECT_EQ(format_server_log(v), "#1 x\n");
}

TEST(LogView, ExceptionLines) {
  struct Case {
    ExceptionGroup group;
    std::string expected;
  };
  // In order: a title that already starts with "[Shop]" doesn't get the plugin's name twice, an
  // unknown plugin reads "[?]", an exception equal to the title isn't repeated, and one that
  // differs follows the title, before the frame.
  const Case cases[] = {
      {{.title = "[Shop] Could not save", .plugin = "Shop", .count = 2, .last_seq = 9},
       "- 2× [Shop] Could not save (#9)\n"},
      {{.title = "Boom", .count = 1, .last_seq = 4}, "- 1× [?] Boom (#4)\n"},
      {{.title = "java.io.IOException: gone", .exception = "java.io.IOException: gone", .plugin = "A", .count = 1,
        .last_seq = 5},
       "- 1× [A] java.io.IOException: gone (#5)\n"},
      {{.title = "Failed", .exception = "java.lang.NullPointerException", .frame = "a.B.c(B.java:1)", .plugin = "A",
        .count = 12, .last_seq = 77, .fresh = true},
       "- new, 12× [A] Failed | java.lang.NullPointerException | at a.B.c(B.java:1) (#77)\n"},
  };
  for (const auto& c : cases) {
    ServerLogAnswer v;
    v.exceptions = {c.group};
    EXPECT_EQ(format_server_log(v), "(no lines)\n\nExceptions (1):\n" + c.expected);
  }
}

TEST(LogView, TheRawFormKeepsTheNoteExceptionsAndFooter) {
  ServerLogAnswer v;
  v.source = "steward";
  // Both `lines` and `text` are set to show that `text` wins: "numbered" must not turn up in the
  // output.
  v.lines = {line(1, "numbered")};
  v.text = "[10:00:00 INFO]: one\n[10:00:01 INFO]: two";
  v.hidden = HiddenReport{.counts = {.total = 1, .per_rule = {1}}, .rules = {"noise"}};
  v.exceptions = {ExceptionGroup{.title = "Boom", .plugin = "X", .count = 1, .last_seq = 2}};
  v.next_seq = 3;
  EXPECT_EQ(format_server_log(v),
            "[10:00:00 INFO]: one\n[10:00:01 INFO]: two\n"
            "(1 line hidden by logs.hide (noise 1): raw: true shows them)\n"
            "\nExceptions (1):\n- 1× [X] Boom (#2)\n"
            "\n(source steward, next line #3)");
}

}  // namespace
}  // namespace varu::dev
