/*
 * Tests the report's JSON text, its reader, the storing of the two files and the list of runs
 * built from them. Most cases take `sample_report`, write it, and then either search the text or
 * change one place in it and parse it again. `full_report` and `bare_report` are the two extremes
 * held against committed files. One test forks a child and kills it in the middle of writing to
 * check the order of the file operations. The run list tests put written reports into folders and
 * combine them with runs that are still in memory.
 */
#include "dev/bots/report.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <limits>

#include "core/json/sample_file_test_support.h"
#include "dev/bots/run_list.h"
#include "tests/support/temp_dir.h"

namespace varu::dev {
namespace {

using J = nlohmann::ordered_json;

// Other tests search and edit the text written from this report, so its values matter beyond this
// function. For example, the run's own verdict must be the first "failed" in the text, and the
// text "d" must mark the expectation alone.
Report sample_report() {
  Report r;
  r.id = "20261229-101500-load";
  // The keys are out of order on purpose, at the top and inside `expect`, so that the writer's
  // sorting is visible.
  r.scenario = J{{"server", "lobby"}, {"name", "Load"}, {"bots", 2}, {"expect", {{"z", 1}, {"a", 2}}}};
  r.verdict = RunVerdict::Failed;
  r.summary = "FAILED: 1/2 bots passed";
  r.started_at = "2026-12-29T10:15:00Z";
  r.ended_at = "2026-12-29T10:16:05Z";
  r.wall_ms = 65000;
  BotReport a{.name = "Bot1", .client_id = "bot1", .behavior = "idle", .verdict = BotVerdict::Passed};
  a.join_ms = 5300;
  a.outcome = BehaviorOutcome{.ok = true, .cut = false, .ms = 60000, .text = "done"};
  // The keep-alive is present with nothing in it, which must stay distinct from an absent one
  // through writing and reading. The second bot has no packets at all.
  a.packets = PacketStats{.keepalive = KeepAlive{}, .text = "stats"};
  a.cpu_avg = 12.0;
  BotReport b{.name = "Bot2", .behavior = "idle", .verdict = BotVerdict::NotJoined, .join_error = "timed out"};
  b.disconnects.push_back(Disconnect{.at_s = 20, .state = "in_game", .reason = "kicked"});
  r.bots = {a, b};
  r.server.server = "lobby";
  // Whole values in f64 and integer members side by side: 20 TPS must be written with a fraction,
  // 900 MiB and 2 players without one.
  r.server.points.push_back(TimelinePoint{.t_s = 1, .tps = 20.0, .rss_mb = 900, .players = 2});
  r.server.tps = Agg{.min = 19.5, .avg = 19.75, .max = 20, .n = 2};
  r.checks.push_back(Check{.name = "tps_min", .limit = 18, .ok = false, .text = "lowest TPS: no samples"});
  r.expectations.push_back(Check{.name = "disconnects", .limit = 0, .actual = 1, .ok = false, .text = "d"});
  r.dir = "/data/dev/tests/20261229-101500-load";
  return r;
}

// Checks the layout through fragments of the text, including indentation and commas, and then that
// reading it and writing it again changes nothing.
TEST(Report, TheFileKeepsTheRecordsOrderAndOmitsWhatIsAbsent) {
  const std::string text = write_report_json(sample_report());
  EXPECT_EQ(text.substr(0, 2), "{\n");
  EXPECT_NE(text.back(), '\n');
  // The scenario's objects in byte order of their keys.
  EXPECT_NE(text.find("\"scenario\": {\n    \"bots\": 2,\n    \"expect\": {\n      \"a\": 2,\n      \"z\": 1\n    },\n"
                      "    \"name\": \"Load\",\n    \"server\": \"lobby\"\n  },\n"),
            std::string::npos)
      << text;
  // No `file` (inline), no `error`; members in the record's order.
  EXPECT_EQ(text.find("\"file\""), std::string::npos);
  EXPECT_EQ(text.find("\"error\""), std::string::npos);
  // Compares positions in the text: a member declared earlier must be found earlier.
  EXPECT_LT(text.find("\"verdict\": \"failed\""), text.find("\"summary\""));
  EXPECT_LT(text.find("\"warnings\": []"), text.find("\"dir\""));
  // An empty keep-alive is {}, whole f64 keep their fraction, the bot without
  // packets has no member at all, an empty list is [].
  EXPECT_NE(text.find("\"keepalive\": {},"), std::string::npos);
  // The line break straight after the number shows that there is no comma, so this is the last
  // member written for the first bot; its absent members leave no trace.
  EXPECT_NE(text.find("\"cpuAvg\": 12.0\n"), std::string::npos);
  EXPECT_NE(text.find("\"atS\": 20.0,"), std::string::npos);
  // The first and the last match are the same, so the member occurs exactly once: for the first
  // bot. The closing quote in the pattern keeps `packetsError` from matching.
  EXPECT_EQ(text.find("\"packets\""), text.rfind("\"packets\""));
  EXPECT_NE(text.find("\"disconnects\": [],"), std::string::npos);
  // A check without a measure has no `actual`.
  EXPECT_NE(text.find("\"limit\": 18.0,\n      \"ok\": false"), std::string::npos);

  auto back = parse_report(text);
  ASSERT_TRUE(back.has_value()) << back.error();
  // The texts are compared and not the records, because the sample's scenario comes back with
  // sorted keys and `ordered_json` takes key order into account when comparing.
  EXPECT_EQ(write_report_json(*back), text);
  EXPECT_TRUE(back->bots[0].packets->keepalive.has_value());
  EXPECT_EQ(*back->bots[0].packets->keepalive, KeepAlive{});
}

// JSON has no NaN or infinity, so both become null, and the reader then treats them by the
// member's kind. A required `min` of null makes the file unreadable; an optional `cpuAvg` of null
// reads as absent.
TEST(Report, NumbersThatArentFiniteAreNullAndSuchAFileDoesntRead) {
  Report r = sample_report();
  r.server.tps->min = std::numeric_limits<double>::quiet_NaN();
  r.bots[0].cpu_avg = std::numeric_limits<double>::infinity();
  const std::string text = write_report_json(r);
  EXPECT_NE(text.find("\"min\": null"), std::string::npos);
  EXPECT_NE(text.find("\"cpuAvg\": null"), std::string::npos);
  auto back = parse_report(text);
  ASSERT_FALSE(back.has_value());
  EXPECT_NE(back.error().find("null"), std::string::npos) << back.error();
  // The optional one alone reads back as absent.
  r.server.tps->min = 1;
  // With `min` finite again, the infinite `cpuAvg` is the only null left, which shows that it
  // alone does no harm.
  auto optional_only = parse_report(write_report_json(r));
  ASSERT_TRUE(optional_only.has_value()) << optional_only.error();
  EXPECT_FALSE(optional_only->bots[0].cpu_avg);
}

// `sample_report`'s text with `from` replaced once by `to`.
std::string edited(std::string_view from, std::string_view to) {
  // Only the first match is replaced, so `from` has to be long enough to hit the intended member.
  std::string text = write_report_json(sample_report());
  const auto at = text.find(from);
  // `EXPECT` and not `ASSERT`, because a fatal assertion can only be used in a function that
  // returns void. The check below therefore has to guard the replacement itself.
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST(Report, AFaultAnywhereMakesTheFileUnreadable) {
  const struct {
    // `fault` is only a part of the expected error text, which also carries details such as the
    // position.
    std::string from, to, fault;
  } cases[] = {
      {"\"wallMs\": 65000", "\"wallMs\": 1500.0", "expected u64"},
      {"\"wallMs\": 65000", "\"wallMs\": 1e3", "expected u64"},
      {"\"joinMs\": 5300", "\"joinMs\": -1", "integer `-1`, expected u64 at line"},
      {"\"verdict\": \"failed\"", "\"verdict\": \"running\"", "unknown variant `running`"},
      {"\"verdict\": \"not_joined\"", "\"verdict\": \"canceled\"", "unknown variant `canceled`"},
      {"  \"expectations\": [", "  \"expectationz\": [", "missing field `expectations`"},
      {"\"summary\":", "\"id\": \"again\",\n  \"summary\":", "duplicate field `id`"},
      {"\"ok\": false,\n      \"text\": \"d\"", "\"ok\": false,\n      \"ok\": true,\n      \"text\": \"d\"",
       "duplicate field `ok`"},
      {"\"tS\": 1.0", "\"tS\": null", "null"},
      {"\"warnings\": []", "\"warnings\": null", "null"},
  };
  // Each case makes one edit to a fresh sample, so a failure points to that edit. The faults sit
  // at different depths, from the report itself down to a timeline point, and each must fail the
  // whole file.
  for (const auto& c : cases) {
    auto r = parse_report(edited(c.from, c.to));
    ASSERT_FALSE(r.has_value()) << c.to;
    EXPECT_NE(r.error().find(c.fault), std::string::npos) << c.to << ": " << r.error();
  }
}

// Covers the lenient side of the reader: lists may be missing, unknown members are skipped at any
// depth, and a whole number is accepted for an f64.
TEST(Report, MissingListsReadEmptyAndUnknownMembersAreDropped) {
  std::string text = edited("\"warnings\": [],\n", "");
  // Finds the first bot's empty list; the second bot has a disconnect, so its list doesn't match.
  const auto disconnects = text.find("\"disconnects\": [],\n");
  ASSERT_NE(disconnects, std::string::npos);
  text.erase(disconnects, std::string_view("\"disconnects\": [],\n").size());
  // Looked up after the erase, because removing text shifts every later position.
  const auto check = text.find("\"text\": \"d\"");
  // The null and the nested object sit inside an unknown member, so the reader has to skip them
  // without applying its rules for known members.
  text.insert(check, "\"note\": {\"deep\": [1, {\"x\": null}]},\n");
  text.insert(text.find("\"cpuAvg\""), "\"future\": true,\n");
  auto r = parse_report(text);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_TRUE(r->warnings.empty());
  EXPECT_TRUE(r->bots[0].disconnects.empty());
  // Unknown members aren't kept: reading a file and writing it again loses them.
  EXPECT_EQ(write_report_json(*r).find("note"), std::string::npos);
  EXPECT_EQ(write_report_json(*r).find("future"), std::string::npos);
  // A whole number reads as an f64.
  auto twelve = parse_report(edited("\"cpuAvg\": 12.0", "\"cpuAvg\": 12"));
  ASSERT_TRUE(twelve.has_value());
  // The edited text says 12 without a fraction, and the value must still arrive in the double.
  EXPECT_EQ(twelve->bots[0].cpu_avg, 12.0);
}

TEST(Report, FilesAreWrittenJsonFirst) {
  testing::TempDir dir;
  // Neither `tests` nor `run-1` exists yet, so the first write also has to create the parent
  // folders.
  const auto run = dir / "tests/run-1";
  ASSERT_TRUE(write_report_files(run, "{}", "# md").has_value());
  EXPECT_EQ(testing::TempDir::read(run / "report.json"), "{}");
  EXPECT_EQ(testing::TempDir::read(run / "report.md"), "# md");

  // A folder in the way of the run folder: the error names the folder.
  dir.write("blocked", "");
  // `blocked` is a plain file, so no folder can be created beneath it. The error must carry the
  // path of the run folder that was asked for, not that of the file in the way.
  auto blocked = write_report_files(dir / "blocked/run", "{}", "# md");
  ASSERT_FALSE(blocked.has_value());
  ASSERT_TRUE(blocked.error().is<core::IoError>());
  EXPECT_EQ(blocked.error().get<core::IoError>()->path, dir / "blocked/run");

  // report.json can't be written (a folder in its place): no report.md.
  const auto taken = dir / "tests/run-2";
  // A file can't be renamed over a folder, and with `x` inside, the folder isn't empty either, so
  // a plain remove wouldn't clear the way.
  std::filesystem::create_directories(taken / "report.json/x");
  EXPECT_FALSE(write_report_files(taken, "{}", "# md").has_value());
  // Markdown on its own would describe a report that isn't there, so a failed JSON step must end
  // the write before `report.md` appears.
  EXPECT_FALSE(std::filesystem::exists(taken / "report.md"));
}

// Reports written again and again in a forked child (no threads started
// before the fork) killed with SIGKILL at moments spread over the writes: a
// `report.md` found is always the one of the `report.json` beside it.
TEST(Report, AKilledWriteNeverLeavesTheMarkdownOfAnotherReport) {
  testing::TempDir dir;
  const auto run = dir / "tests/run-1";
  // A limit on time as well as on rounds, so that a slow machine ends the loop early. The check
  // after the loop then asks for at least 20 rounds, so that the result still means something.
  const auto stop = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int round = 0;
  // All rounds use the same run folder, so each child starts from whatever the previous kill left
  // behind, temporary files included.
  for (; round < 60 && std::chrono::steady_clock::now() < stop; ++round) {
    // The child tells each finished pair through a pipe; the kill comes
    // after a count of pairs that moves with the round, at whatever point of
    // the next pair the child has reached.
    int progress[2];
    ASSERT_EQ(::pipe(progress), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(progress[0]);
      // The loop has no end, so only the kill stops the child. It never returns into the test
      // framework and never runs the destructor of `dir`, which would delete the folder under the
      // parent.
      for (std::uint64_t i = 0;; ++i) {
        // The number and the padding change with every write, so neighbouring reports differ in
        // both content and length. The padding runs through 0, 40000 and 80000 spaces, and a
        // combination of number and padding returns only after 21 writes.
        const std::string n = std::to_string(i % 7);
        const std::string pad((i % 3) * 40'000, ' ');
        (void)write_report_files(run, "{\"n\":" + n + "}" + pad, "# " + n + pad);
        (void)!::write(progress[1], "x", 1);
      }
    }
    ::close(progress[1]);
    // The parent has closed its own writing end by now. If the child died early, the read would
    // return 0 and fail the assertion instead of waiting forever.
    char seen = 0;
    // Waits for `round % 5 + 1` finished pairs: one in round 0, five in round 4. At least one pair
    // is always complete before the kill, which the check of `report.json` below depends on.
    for (int k = 0; k <= round % 5; ++k) ASSERT_EQ(::read(progress[0], &seen, 1), 1) << round;
    ::kill(pid, SIGKILL);
    ::close(progress[0]);
    // The child must be gone before the files are read; until then it could still replace them
    // between the two reads.
    int status = 0;
    ::waitpid(pid, &status, 0);
    const std::string json = testing::TempDir::read(run / "report.json");
    // There must be a `report.json` after every kill: a pair was finished before it, and a rename
    // replaces the old file in one step.
    ASSERT_TRUE(json.starts_with("{\"n\":")) << round;
    // A missing `report.md` is allowed, as the kill may fall between the removal of the old one
    // and the rename of the new one.
    if (!std::filesystem::exists(run / "report.md")) continue;
    const std::string md = testing::TempDir::read(run / "report.md");
    // The number is at index 5 in `{"n":3}` and at index 2 in `# 3`.
    EXPECT_EQ(md.substr(2, 1), json.substr(5, 1)) << "round " << round;
    // Without padding the JSON has 7 characters and the Markdown 3, and both carry the same
    // padding, so the lengths always differ by 4. This also catches a file that was cut short.
    EXPECT_EQ(md.size(), json.size() - 4) << "round " << round;
  }
  EXPECT_GE(round, 20);
}

// Stores a sample report in a folder named after the run. Without a scenario name the scenario is
// a bare number, which makes the list fall back to the folder's name. `dir` keeps the sample's
// value and so doesn't match the folder.
void write_run(const testing::TempDir& dir, std::string_view name, std::string_view scenario_name) {
  Report r = sample_report();
  r.id = std::string(name);
  r.scenario = scenario_name.empty() ? J(7) : J{{"name", scenario_name}};
  r.summary = fmt::format("summary of {}", name);
  dir.write(fmt::format("tests/{}/report.json", name), write_report_json(r));
}

// Two folders newer than the readable one must be passed over: one has no report yet, the other a
// report whose `id` is a number. Neither may turn the listing into an error.
TEST(RunList, RunsInMemoryFirstThenFoldersNewestFirst) {
  testing::TempDir dir;
  write_run(dir, "20261229-1000-a", "A");
  dir.write("tests/20261229-1100-b/console.log", "no report yet");
  dir.write("tests/20261229-1050-c/report.json", "{\"id\": 1}");
  auto from_disk = list_test_runs({}, dir / "tests", 20);
  ASSERT_EQ(from_disk.size(), 1u);
  EXPECT_EQ(from_disk[0].id, "20261229-1000-a");
  EXPECT_EQ(from_disk[0].scenario, "A");
  EXPECT_EQ(from_disk[0].verdict, RunVerdict::Failed);
  EXPECT_EQ(from_disk[0].summary, "summary of 20261229-1000-a");
  EXPECT_EQ(from_disk[0].started_at, "2026-12-29T10:15:00Z");
  // `dir` and `startedAt` are the values stored in the report; they aren't derived from the folder
  // where it was found.
  EXPECT_EQ(run_summary_json(from_disk[0]).dump(),
            R"({"id":"20261229-1000-a","scenario":"A","verdict":"failed","summary":"summary of 20261229-1000-a",)"
            R"("startedAt":"2026-12-29T10:15:00Z","dir":"/data/dev/tests/20261229-101500-load"})");

  TestStatus spawning{.id = "20261229-1200-live", .scenario = "Live", .phase = TestPhase::Spawning};
  spawning.started_at = "2026-12-29T12:00:00Z";
  spawning.dir = "/d/live";
  const std::vector<TestStatus> running = {spawning};
  auto all = list_test_runs(running, dir / "tests", 20);
  ASSERT_EQ(all.size(), 2u);
  // A run in memory has no verdict yet and is listed as failed; only the summary tells that it is
  // still running.
  EXPECT_EQ(all[0], (RunSummary{.id = "20261229-1200-live",
                                .scenario = "Live",
                                .verdict = RunVerdict::Failed,
                                .summary = "running (spawning)",
                                .started_at = "2026-12-29T12:00:00Z",
                                .dir = "/d/live"}));
  // A tests folder that doesn't exist gives an empty list, as before the first run.
  EXPECT_TRUE(list_test_runs({}, dir / "missing", 20).empty());
}

TEST(RunList, TheLimitCountsRunsInMemoryAndReadableFolders) {
  testing::TempDir dir;
  // Makes the folders `20261220-run` to `20261229-run`; the one ending in 3 has no scenario name.
  for (int i = 0; i < 10; ++i) write_run(dir, fmt::format("2026122{}-run", i), i == 3 ? "" : "S");
  auto eight = list_test_runs({}, dir / "tests", 8);
  // Of ten folders the newest eight remain, 29 down to 22, which puts the nameless 23 at index 6.
  ASSERT_EQ(eight.size(), 8u);
  EXPECT_EQ(eight.front().id, "20261229-run");
  EXPECT_EQ(eight.back().id, "20261222-run");
  EXPECT_EQ(eight[6].scenario, "20261223-run");  // no scenario name: the folder's

  TestStatus one{.id = "live-1", .phase = TestPhase::Running};
  TestStatus two{.id = "live-2", .phase = TestPhase::Collecting};
  // Given with `live-2` first, and the result must keep that order: runs in memory aren't sorted
  // again.
  const std::vector<TestStatus> running = {two, one};
  auto mixed = list_test_runs(running, dir / "tests", 8);
  ASSERT_EQ(mixed.size(), 8u);
  EXPECT_EQ(mixed[0].summary, "running (collecting)");
  EXPECT_EQ(mixed[1].summary, "running (running)");
  EXPECT_EQ(mixed[2].id, "20261229-run");
  // The two runs in memory use up two of the eight places, leaving six for folders: 29 down to 24.
  EXPECT_EQ(mixed[7].id, "20261224-run");
}

// A report with every optional member given, at every depth: the scenario's
// keys already in byte order, so that it reads back equal.
Report full_report() {
  Report r;
  r.id = "20261230-090000-soak";
  r.scenario = J{{"bots", 3},
                 {"durationS", 120},
                 {"expect", {{"disconnects", 0}, {"failures", 0}, {"keepalive_max_ms", 250.0}}},
                 {"name", "Soak"},
                 {"server", "survival"}};
  r.file = "/work/ws/.varu/tests/soak.json";
  r.verdict = RunVerdict::Error;
  r.summary = "ERROR: the server stopped";
  r.started_at = "2026-12-30T09:00:00Z";
  r.ended_at = "2026-12-30T09:02:10Z";
  r.wall_ms = 130250;
  // A join error, a join time and disconnects together, so that every member of the record is
  // written at least once. The second disconnect and the second stall each leave out their
  // optional member.
  BotReport a{.name = "Soak1",
              .client_id = "bot-soak1",
              .behavior = "wander r=16 walk",
              .verdict = BotVerdict::Disconnected,
              .join_error = "kicked while joining",
              .join_ms = 4210,
              .outcome = BehaviorOutcome{.ok = false, .cut = true, .ms = 118000, .text = "cut at the end"},
              .disconnects = {Disconnect{.at_s = 61.5, .state = "in_game", .reason = "timed out"},
                              Disconnect{.at_s = 90, .state = "joining"}},
              .packets = PacketStats{.keepalive = KeepAlive{.count = 6, .median_ms = 41.5, .max_ms = 230,
                                                            .interval_max_ms = 15010.25},
                                     .stalls = {Stall{.at_s = 12.25, .ms = 1450}, Stall{.ms = 1002.5}},
                                     .stall_count = 3,
                                     .packets_in = 18234,
                                     .packets_out = 2211,
                                     .bytes_in = 9876543,
                                     .bytes_out = 123456,
                                     .text = "keep-alive: 6 answered"},
              .packets_error = "the recording ended early",
              .recording = "/work/ws/.varu/tests/run/Soak1.pcap",
              .rss_max_mb = 612,
              .cpu_avg = 37.5};
  BotReport b{.name = "Soak2", .behavior = "idle", .verdict = BotVerdict::Failed};
  // The statistics are present although none of their optional figures are, so this bot still gets
  // a `packets` member.
  b.packets = PacketStats{.text = ""};
  r.bots = {a, b};
  // The second point has nothing but its time, so a timeline entry without measurements is covered
  // as well.
  r.server = ServerTimeline{.server = "survival",
                            .running_at_s = 8.5,
                            .points = {TimelinePoint{.t_s = 10, .tps = 19.98, .mspt = 12.5, .cpu = 140.25,
                                                     .rss_mb = 2048, .players = 2},
                                       TimelinePoint{.t_s = 15.5}},
                            .tps = Agg{.min = 19.5, .avg = 19.9, .max = 20, .n = 24},
                            .mspt = Agg{.min = 3, .avg = 12.75, .max = 48.5, .n = 24},
                            .cpu = Agg{.min = 80, .avg = 120.5, .max = 199.9, .n = 24},
                            .rss_mb = Agg{.min = 1900, .avg = 2010.5, .max = 2101, .n = 24},
                            .players = Agg{.min = 0, .avg = 1.5, .max = 2, .n = 24}};
  r.checks = {Check{.name = "tps_min", .limit = 18, .actual = 19.5, .ok = true, .text = "lowest TPS 19.5"},
              Check{.name = "mspt_max", .limit = 50, .ok = false, .text = "no samples"}};
  r.expectations = {Check{.name = "disconnects", .limit = 0, .actual = 2, .ok = false, .text = "2 disconnects"}};
  r.warnings = {"behaviors[1] (idle) got 1 of the left bots: 2 in all", "the recording of Soak2 is empty"};
  r.error = "the server stopped before the run ended";
  r.dir = "/data/dev/tests/20261230-090000-soak";
  return r;
}

// A report with every optional member left out and every list empty.
Report bare_report() {
  Report r;
  r.id = "20261230-100000-empty";
  // An explicit empty object, because a default `ordered_json` is null.
  r.scenario = J::object();
  r.verdict = RunVerdict::Canceled;
  r.summary = "CANCELED";
  r.started_at = "2026-12-30T10:00:00Z";
  r.ended_at = "2026-12-30T10:00:01Z";
  r.server.server = "lobby";
  r.dir = "/data/dev/tests/20261230-100000-empty";
  return r;
}

// report.json files as the writer wrote them when they were committed write
// again byte for byte and read back to the report.
TEST(Report, CommittedFilesReadAndWriteBackUnchanged) {
  // The expected records are built in code, so the writer and the reader are each checked against
  // something fixed. A format change made to both alike would pass a mere round trip but fails
  // here.
  const std::pair<const char*, Report> cases[] = {
      {"src/dev/bots/testdata/report_full.json", full_report()},
      {"src/dev/bots/testdata/report_bare.json", bare_report()},
  };
  for (const auto& [file, report] : cases) {
    const std::string written = write_report_json(report);
    const std::string sample = core::json::testing::committed_sample(file, written);
    EXPECT_EQ(written, sample) << file;
    auto back = parse_report(sample);
    ASSERT_TRUE(back.has_value()) << file << ": " << back.error();
    // Compares the doubles exactly, so the writer has to give enough digits for values such as
    // 19.98 to read back as the same number.
    EXPECT_EQ(*back, report) << file;
  }
}

}  // namespace
}  // namespace varu::dev
