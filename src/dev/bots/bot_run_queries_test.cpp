/*
 * Exercises the queries without any real bots: runs are `RunShared` objects finished or canceled
 * by hand, and scenarios and reports are small files in temporary folders. The scenario fixture
 * sets up two roots whose files and names overlap on purpose, and `report_of` supplies one report
 * with a bot for each kind of outcome, shared by the status, read-back and fallback tests. Errors
 * are checked by code and by exact message, so rewording a message means changing the tests.
 */
#include "dev/bots/bot_run_queries.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/command_error.h"
#include "core/util/fs.h"
#include "dev/bots/report_md.h"
#include "tests/support/temp_dir.h"
#include "tests/support/timeouts.h"

namespace varu::dev {
namespace {

namespace fs = std::filesystem;
using J = nlohmann::ordered_json;

TEST(TestService, ARunNotFinishedMakesAStartBusy) {
  BotTests tests;
  EXPECT_TRUE(check_no_run_going(tests));
  auto done = std::make_shared<RunShared>(TestStatus{.id = "20261229-100000-old", .scenario = "Old"});
  done->finish();
  // A finished run stays in the collection but doesn't block a new one; only the unfinished run
  // added next does.
  tests.add(done);
  EXPECT_TRUE(check_no_run_going(tests));
  tests.add(std::make_shared<RunShared>(TestStatus{.id = "20261229-110000-load", .scenario = "Load"}));
  const auto busy = check_no_run_going(tests);
  ASSERT_FALSE(busy);
  EXPECT_EQ(core::error_code(busy.error()), "dev_test_busy");
  EXPECT_EQ(core::error_user_message(busy.error()),
            "A bot test is already running (20261229-110000-load, Load): wait for it or cancel it.");
}

class ScenarioFiles : public ::testing::Test {
 protected:
  // `load.json` and `lobby-load.json` are listed but never created, so finding them proves that
  // the match by name works from the list alone. `smoke.json` exists in both roots and is listed
  // twice under different names.
  void SetUp() override {
    for (const fs::path& root : roots) fs::create_directories(root / "tests");
    put(roots[1] / "tests/only-here.json");
    put(roots[0] / "tests/smoke.json");
    put(roots[1] / "tests/smoke.json");
    listed = {
        ScenarioEntry{.name = "Lobby Load", .file = (roots[0] / "tests/load.json").string()},
        ScenarioEntry{.name = "lobby-load-file", .file = (roots[0] / "tests/lobby-load.json").string()},
        ScenarioEntry{.name = "smoke", .file = (roots[0] / "tests/smoke.json").string()},
        ScenarioEntry{.name = "Smoke test", .file = (roots[1] / "tests/smoke.json").string()},
    };
  }
  // A function of its own returning void, as gtest's fatal assertions require; a failure leaves
  // only this function.
  static void put(const fs::path& p) { ASSERT_TRUE(core::write_atomic(p, "{}")); }

  varu::testing::TempDir dir;
  // Must stay declared after `dir`: members are initialized in declaration order and the roots are
  // built from its path.
  std::vector<fs::path> roots{dir.path() / "a", dir.path() / "b"};
  std::vector<ScenarioEntry> listed;
};

// The first three cases are found on disk: under the second root only, by absolute path past the
// first root's namesake, and in the first of two roots. The last three match the list: by stem
// with case ignored, by stem after two ".json"s are removed, and by name, where "lobby load" with
// a space isn't the stem "lobby-load".
TEST_F(ScenarioFiles, FilesThenNamesAreFound) {
  struct Case {
    std::string text;
    fs::path file;
  } cases[] = {
      {"tests/only-here.json", roots[1] / "tests/only-here.json"},
      {(roots[1] / "tests/smoke.json").string(), roots[1] / "tests/smoke.json"},
      {"tests/smoke.json", roots[0] / "tests/smoke.json"},
      {"Lobby-Load.JSON", roots[0] / "tests/lobby-load.json"},
      {"lobby-load.json.json", roots[0] / "tests/lobby-load.json"},
      {"lobby load", roots[0] / "tests/load.json"},
  };
  for (const auto& c : cases) {
    auto got = resolve_scenario_file(c.text, roots, listed);
    ASSERT_TRUE(got) << c.text << ": " << got.error().to_string();
    EXPECT_EQ(*got, c.file) << c.text;
  }
}

TEST_F(ScenarioFiles, UnknownAndAmbiguousNamesSayWhy) {
  // No root holds a file called just "smoke", so the list decides. The third entry matches by name
  // and stem, the fourth by stem alone, and two matches are ambiguous.
  auto twice = resolve_scenario_file("smoke", roots, listed);
  ASSERT_FALSE(twice);
  EXPECT_EQ(core::error_code(twice.error()), "dev_test_ambiguous");
  EXPECT_EQ(core::error_user_message(twice.error()), "Several scenarios are called \"smoke\": give the file.");
  // The files come in the list's order, one to a line.
  EXPECT_EQ(core::error_detail(twice.error()), listed[2].file + "\n" + listed[3].file);

  // A missing absolute path isn't reported as such: it falls through to the names and fails there
  // as unknown.
  auto none = resolve_scenario_file("/nowhere/x.json", roots, listed);
  ASSERT_FALSE(none);
  EXPECT_EQ(core::error_code(none.error()), "dev_test_unknown");
  EXPECT_EQ(core::error_user_message(none.error()), "There's no scenario \"/nowhere/x.json\".");
  EXPECT_EQ(core::error_detail(none.error()), "listed: Lobby Load, lobby-load-file, smoke, Smoke test");

  // With an empty list the detail explains how to list scenarios instead of showing an empty
  // "listed:".
  auto unlisted = resolve_scenario_file("smoke", roots, {});
  ASSERT_FALSE(unlisted);
  EXPECT_EQ(core::error_detail(unlisted.error()),
            "no workspace lists scenarios (varu-dev.yml `tests: tests/*.json`); give a file's path");
}

TEST(TestService, RunIdsAreTrimmedAndAnEmptyOneIsNone) {
  EXPECT_EQ(given_run_id(std::nullopt), std::nullopt);
  EXPECT_EQ(given_run_id(std::string(" \t")), std::nullopt);
  EXPECT_EQ(given_run_id(std::string(" r1\n")), "r1");
}

// Bot1 succeeded but was cut, Bot2 never joined and has no client id, Bot3 has two disconnects and
// no outcome, and Bot4 has a failed outcome. Changing a bot here changes the table of expected
// states in the status test.
Report report_of(std::string id) {
  Report r;
  r.id = id;
  r.scenario = J{{"name", "Load"}, {"server", "lobby"}, {"durationS", 30}};
  r.verdict = RunVerdict::Failed;
  r.summary = "FAILED: 1/4 bots passed";
  r.started_at = "2026-12-29T10:15:00.500Z";
  r.ended_at = "2026-12-29T10:16:05Z";
  r.server.server = "lobby";
  r.server.running_at_s = 12.25;
  r.dir = "/d/tests/" + id;
  r.bots = {
      BotReport{.name = "Bot1", .client_id = "bot1", .behavior = "wander", .verdict = BotVerdict::Passed,
                .outcome = BehaviorOutcome{.ok = true, .cut = true, .ms = 5, .text = "walked"}},
      BotReport{.name = "Bot2", .behavior = "wander", .verdict = BotVerdict::NotJoined, .join_error = "timed out"},
      BotReport{.name = "Bot3", .client_id = "bot3", .behavior = "idle", .verdict = BotVerdict::Disconnected,
                .disconnects = {Disconnect{.at_s = 3, .state = "disconnected", .reason = "Kicked: flying"},
                                Disconnect{.at_s = 4, .state = "disconnected"}}},
      BotReport{.name = "Bot4", .client_id = "bot4", .behavior = "test smoke", .verdict = BotVerdict::Failed,
                .outcome = BehaviorOutcome{.ok = false, .text = "3/4 runs passed"}},
  };
  return r;
}

TEST(TestService, AFinishedRunsStatusComesFromItsReport) {
  const TestStatus s = status_from_report(report_of("20261229-101500-load"));
  EXPECT_EQ(s.scenario, "Load");
  EXPECT_EQ(s.phase, TestPhase::Done);
  // 10:15:00.500 UTC in Unix ms; the server ran 12.25 s later, hence 12250 more on the next line.
  EXPECT_EQ(s.started_ms, 1798539300500u);
  EXPECT_EQ(s.running_ms, 1798539312750u);
  EXPECT_EQ(s.ends_ms, std::nullopt);
  EXPECT_EQ(s.duration_s, 30u);
  // Both belong to Bot3: the total counts disconnects, not the bots that had one.
  EXPECT_EQ(s.disconnects, 2u);
  EXPECT_EQ(s.verdict, Verdict::Failed);
  EXPECT_EQ(s.dir, "/d/tests/20261229-101500-load");
  EXPECT_FALSE(s.canceling);
  // One row per bot in the report's order. Bot3's note is the reason of its first disconnect, and
  // Bot1 and Bot4 have nothing to note.
  struct Want {
    const char* state;
    const char* behavior_state;
    std::optional<std::string> note;
  } want[] = {{"stopped", "cut", std::nullopt},
              {"not_joined", "failed", "timed out"},
              {"stopped", "idle", "Kicked: flying"},
              {"stopped", "failed", std::nullopt}};
  ASSERT_EQ(s.bots.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(s.bots[i].state, want[i].state) << i;
    EXPECT_EQ(s.bots[i].behavior_state, want[i].behavior_state) << i;
    EXPECT_EQ(s.bots[i].note, want[i].note) << i;
  }

  // The fallbacks: a name that is a number gives way to the run id, an unreadable start gives 0,
  // and no running time or duration leaves none and 0.
  Report odd = report_of("x");
  odd.scenario = J{{"name", 5}};
  odd.started_at = "not a time";
  odd.server.running_at_s.reset();
  const TestStatus o = status_from_report(odd);
  EXPECT_EQ(o.scenario, "x");
  EXPECT_EQ(o.started_ms, 0u);
  EXPECT_EQ(o.running_ms, std::nullopt);
  EXPECT_EQ(o.duration_s, 0u);
}

TEST(TestService, ReportsAreReadBackFromTheRunFolders) {
  varu::testing::TempDir home;
  const fs::path tests = home.path() / "tests";
  // The `tests` folder doesn't exist yet; that reads as no finished run, not as a file system
  // error.
  auto none = read_stored_report(tests, std::nullopt);
  ASSERT_FALSE(none);
  EXPECT_EQ(core::error_code(none.error()), "dev_test_no_report");
  EXPECT_EQ(core::error_user_message(none.error()), "No bot test has finished yet: varu dev test run <scenario>.");

  for (const char* id : {"20261229-090000-a", "20261229-100000-b"}) {
    ASSERT_TRUE(core::write_atomic(tests / id / "report.json", write_report_json(report_of(id))));
    ASSERT_TRUE(core::write_atomic(tests / id / "report.md", std::string("# ") + id));
  }
  // Its name sorts last but it has no report, so the newest report is still that of
  // "20261229-100000-b".
  fs::create_directories(tests / "20261229-110000-running");
  auto newest = read_stored_report(tests, std::nullopt);
  ASSERT_TRUE(newest) << newest.error().to_string();
  EXPECT_EQ(newest->report.id, "20261229-100000-b");
  EXPECT_EQ(newest->markdown, "# 20261229-100000-b");
  EXPECT_EQ(newest->dir, tests / "20261229-100000-b");

  // Without its `report.md` the run is still readable: the text equals a fresh rendering, and the
  // file stays absent because reading doesn't write.
  fs::remove(tests / "20261229-090000-a" / "report.md");
  auto remade = read_stored_report(tests, std::string("20261229-090000-a"));
  ASSERT_TRUE(remade) << remade.error().to_string();
  EXPECT_EQ(remade->markdown, render_report_md(remade->report));
  EXPECT_FALSE(fs::exists(tests / "20261229-090000-a" / "report.md"));

  // One id for each refusal: a leading dot (with a slash as well), a leading dot alone, and a
  // backslash.
  for (const char* bad : {"../x", ".hidden", "a\\b"}) {
    auto refused = read_stored_report(tests, std::string(bad));
    ASSERT_FALSE(refused);
    EXPECT_EQ(core::error_user_message(refused.error()), fmt::format("\"{}\" isn't a run id.", bad));
  }
  // Asked for by id, the folder without a report is an error; it isn't skipped as in the search
  // for the newest.
  auto unknown = read_stored_report(tests, std::string("20261229-110000-running"));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(core::error_user_message(unknown.error()),
            "Run 20261229-110000-running has no report (still running, or unknown): varu dev test list.");

  // Cut-off JSON: the file is read but doesn't parse, and the error must name the file.
  ASSERT_TRUE(core::write_atomic(tests / "broken" / "report.json", "{\"id\": 1"));
  auto broken = read_stored_report(tests, std::string("broken"));
  ASSERT_FALSE(broken);
  EXPECT_NE(broken.error().to_string().find("report.json"), std::string::npos) << broken.error().to_string();
}

// Plays the runner with a cancellation callback, so one test covers waiting, canceling and what a
// finished run answers afterwards.
TEST(TestService, AWaitEndsWithTheRunAndACancelReachesTheRunner) {
  BotTests tests;
  varu::testing::TempDir home;
  auto run = std::make_shared<RunShared>(TestStatus{.id = "r1", .scenario = "Load"});
  tests.add(run);
  // What the runner does on a cancellation: the verdict, then the end.
  auto on_cancel = run->cancel().on_cancel([run] {
    run->update([](TestStatus& s) {
      s.verdict = Verdict::Canceled;
      s.phase = TestPhase::Done;
    });
    run->finish();
  });

  // A zero wait skips the waiting altogether and shows the run in its starting phase.
  auto at_once = run_status(tests, home.path(), std::nullopt, std::chrono::milliseconds(0));
  ASSERT_TRUE(at_once);
  EXPECT_EQ(at_once->phase, TestPhase::Spawning);

  std::optional<core::Result<TestStatus>> waited;
  // The watcher names the run by id, so it finds it even if the cancel has already finished it;
  // the timeout only bounds a wait that would never end.
  std::jthread watcher([&] { waited = run_status(tests, home.path(), std::string("r1"), varu::testing::timeouts::process()); });
  // The cancel comes from another caller; the watcher's wait ends with the
  // final status, whenever it began waiting.
  auto canceled = cancel_run(tests, std::nullopt);
  ASSERT_TRUE(canceled);
  EXPECT_TRUE(canceled->canceling);
  // `waited` is written by the watcher thread, so it may be read only after the join.
  watcher.join();
  ASSERT_TRUE(waited && *waited);
  EXPECT_EQ((*waited)->verdict, Verdict::Canceled);
  // The mark was set before the cancellation fired and the callback doesn't clear it, so it is
  // still there in the final status.
  EXPECT_TRUE((*waited)->canceling);

  // Finished: nothing more to cancel without an id; with it, its status.
  auto none = cancel_run(tests, std::nullopt);
  ASSERT_FALSE(none);
  EXPECT_EQ(core::error_user_message(none.error()), "No bot test is running.");
  auto again = cancel_run(tests, std::string("r1"));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->verdict, Verdict::Canceled);
}

TEST(TestService, ARunNoLongerInMemoryIsAnsweredFromItsReport) {
  // The collection stays empty, so both queries must go to disk: "old" has a report there, "nope"
  // has no folder.
  BotTests tests;
  varu::testing::TempDir home;
  const fs::path tests_dir = home.path() / "tests";
  ASSERT_TRUE(core::write_atomic(tests_dir / "old" / "report.json", write_report_json(report_of("old"))));
  auto old = run_status(tests, tests_dir, std::string("old"), std::chrono::milliseconds(0));
  ASSERT_TRUE(old) << old.error().to_string();
  EXPECT_EQ(old->phase, TestPhase::Done);
  // The summary is the one `report_of` wrote, which shows that the status went through the JSON
  // file and back.
  EXPECT_EQ(old->summary, "FAILED: 1/4 bots passed");
  auto unknown = run_status(tests, tests_dir, std::string("nope"), std::chrono::milliseconds(0));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(core::error_code(unknown.error()), "dev_test_no_report");
  EXPECT_NE(core::error_user_message(unknown.error()).find("Run nope "), std::string::npos);
}

}  // namespace
}  // namespace varu::dev
