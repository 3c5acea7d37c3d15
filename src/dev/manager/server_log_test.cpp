/*
 * Checks how server_log picks its source and filters what it returns, using real files in a
 * temporary folder. Bench registers one server "s": with a run added, the held console answers;
 * without one, the server's latest.log does, or a test MCP peer standing in as Steward. Queries go
 * through Bench::log, so validation, run choice, filters and marks are exercised together.
 * read_file_log is also called directly for tail and time filtering. Later steps in a test often
 * depend on lines, marks or files left by earlier ones, so their order matters.
 */
#include "dev/manager/server_log.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>

#include "core/util/time.h"
#include "dev/manager/registry.h"
#include "dev/manager/registry_sync.h"
#include "dev/manager/server_bench_test_support.h"
#include "dev/records/server_record_test_support.h"
#include "dev/workspace/workspace_services.h"
#include "tests/support/mcp_peer.h"
#include "tests/support/temp_dir.h"

namespace varu::dev {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

// The folder is declared first and so destroyed last, after the entry and the manager that use it.
// With a link, the entry read from server.json is replaced by one with the same config plus the
// link, which is how hide rules reach the log.
struct Bench {
  TempDir dir;
  std::unique_ptr<DevManager> manager;
  std::shared_ptr<ServerEntry> entry;
  explicit Bench(std::optional<WorkspaceLink> link = std::nullopt) {
    dir.write("dev/servers/s/server.json", managed_server_json("s"));
    manager = std::move(*new_server_manager(dir / "dev", with_workspaces({})));
    entry = manager->registered("s");
    if (link) {
      entry = new_registry_entry("s", dir / "dev" / "servers" / "s", entry->config(), std::move(link));
      manager->register_server(entry);
    }
  }
  // A new held run whose lines follow; `ended` closes it after them.
  std::shared_ptr<AttachedRun> run(const std::vector<std::string>& lines, bool ended) {
    // The seed is taken from the entry before the new run is installed, so it follows the runs
    // already there: in ConsoleFiltersAndMarks the first run gets number 1 and both share one
    // store.
    LaunchPlan plan{.server_id = "s", .seed = next_run_seed(*entry)};
    auto r = new_attached_run(plan, 0, "2026-12-27T10:00:00Z", std::chrono::steady_clock::now(), std::nullopt, false,
                              RunRunning{1});
    install_attached_run(*entry, r);
    for (const auto& l : lines) r->store->append(l, false, 1000);
    // The end mark takes the next free sequence number, one past the run's last line, so it must
    // be set after the lines are appended. With 4 lines in a fresh store numbered from 0, the mark
    // would be at 4.
    if (ended) {
      r->set_ended_mark(EndedMark{.seq = r->store->next_seq(), .at_ms = 2000});
      r->set_status(RunEnded{.exit_code = 0});
    }
    return r;
  }
  core::Result<ServerLogAnswer> log(LogQuery q) { return server_log(*manager, "s", q); }
};

// Area errors and invalid-input errors hold their wording in different fields. Taking it from
// either one lets a single table compare both kinds.
std::string message_of(const core::CoreError& e) {
  if (const auto* a = e.get<core::AreaError>()) return a->said.english;
  if (const auto* i = e.get<core::InvalidInputError>()) return i->message;
  return e.to_string();
}

// Keeps only the text of each line, in order, so that a comparison doesn't depend on sequence
// numbers, levels or times.
std::vector<std::string> texts(const ServerLogAnswer& a) {
  std::vector<std::string> out;
  for (const auto& l : a.lines) out.push_back(l.text);
  return out;
}

// One running run is held, so the selectors fail for what they ask and not because there is no
// console to read.
TEST(ServerLog, ValidationErrors) {
  Bench b;
  b.run({"[10:00:00 INFO]: one"}, false);
  struct Case {
    LogQuery q;
    std::string message;
  };
  // The expected messages also show how input is normalised: the pattern is compiled with (?i) in
  // front, the level is lowercased before it is quoted, and a missing deploy mark is named as the
  // user typed it. "previous" fails because the only run is the current one.
  const std::vector<Case> cases = {
      {{.grep = "("}, "Invalid regex for grep: missing ): (?i)(."},
      {{.level = "FATAL"}, "Unknown level \"fatal\": all, info, warn or error."},
      {{.run = "last"}, "Unknown run \"last\": current, previous, a run's number or all."},
      {{.since = "deploy"}, "No mark \"deploy\" in this server's log."},
      {{.since = "nowhere"}, "No mark \"nowhere\" in this server's log."},
      {{.run = "previous"}, "There's no previous run."},
      {{.run = "7"}, "There's no run 7."},
  };
  for (const auto& c : cases) {
    auto a = b.log(c.q);
    ASSERT_FALSE(a) << c.message;
    EXPECT_EQ(message_of(a.error()), c.message);
  }
  // The detail of a missing run tells how many are kept, which the message alone doesn't say.
  auto unknown = b.log({.run = "7"});
  EXPECT_EQ(unknown.error().get<core::AreaError>()->detail, "runs kept: 1 (the dev host keeps a server's last 13 runs while it runs)");
  EXPECT_EQ(area_code(server_log(*b.manager, "nope", {}).error()), "dev_unknown_server");
}

// The two runs share one store, so lines of the newer one push out lines of the older. The marks
// set further down change what later queries see, so the blocks can't be reordered freely.
TEST(ServerLog, ConsoleFiltersAndMarks) {
  Bench b;
  std::vector<std::string> many;
  for (int i = 0; i < 25000; ++i) many.push_back("[10:00:00 INFO]: line " + std::to_string(i));
  b.run(many, true);
  b.run({"[10:00:00 INFO]: hello", "[10:00:01 WARN]: careful", "[10:00:02 ERROR]: An ERROR here", "no level"}, false);

  // A tail of 0 is raised to 1 rather than refused or read as no lines, so the last line comes
  // back.
  EXPECT_EQ(b.log({.tail = 0})->lines.size(), 1u);
  EXPECT_EQ(texts(*b.log({.tail = 0})), (std::vector<std::string>{"no level"}));
  EXPECT_EQ(b.log({})->lines.size(), 4u);  // the current run only
  // The level is a minimum, and "WARNING" in capitals counts as warn: the WARN and ERROR lines
  // pass, while INFO and the line without a level don't.
  EXPECT_EQ(texts(*b.log({.level = "WARNING"})),
            (std::vector<std::string>{"[10:00:01 WARN]: careful", "[10:00:02 ERROR]: An ERROR here"}));
  EXPECT_EQ(texts(*b.log({.grep = "error"})), (std::vector<std::string>{"[10:00:02 ERROR]: An ERROR here"}));

  // The previous run: the store kept its last lines, at most 20000 given.
  auto prev = b.log({.tail = 50000, .run = "previous"});
  // The store holds 20000 lines, 4 of them from the second run, so 19996 of the first run's 25000
  // are left and the run is reported as truncated. The tail of 50000 is cut to 20000 without an
  // error.
  ASSERT_TRUE(prev);
  EXPECT_EQ(prev->lines.size(), 20000u - 4u);  // the store keeps 20000 lines in all
  EXPECT_EQ(prev->run->number, 1u);
  EXPECT_TRUE(prev->run->truncated);
  EXPECT_EQ(prev->runs.size(), 2u);

  // With "all", the tail counts across the runs together and no single run is reported, though the
  // list still has both. The last line is therefore the current run's.
  auto all = b.log({.tail = 3, .run = "all"});
  EXPECT_FALSE(all->run);
  EXPECT_EQ(all->runs.size(), 2u);
  EXPECT_EQ(texts(*all).back(), "no level");

  // A mark, then only what came after it.
  EXPECT_EQ(b.log({.mark = "x"})->lines.size(), 4u);
  // Appending straight to the entry's console adds to the run still open. The mark "x" was set
  // after the query that asked for it had read its 4 lines, so only this line comes after it.
  b.entry->console->append("[10:00:03 INFO]: after", false, 3000);
  EXPECT_EQ(texts(*b.log({.since = "x"})), (std::vector<std::string>{"[10:00:03 INFO]: after"}));
  // A query's "deploy" stands for the mark stored as "varu-deploy". Nothing has been printed
  // since, so the answer is empty but not an error, unlike the missing mark in ValidationErrors.
  b.entry->console->set_mark("varu-deploy");
  EXPECT_TRUE(b.log({.since = "deploy"})->lines.empty());
  const auto value = server_log_json(*b.log({.tail = 1}));
  EXPECT_EQ(value["source"], "console");
  EXPECT_EQ(value["lines"][0]["level"], "info");
  EXPECT_TRUE(value.contains("nextSeq"));
  // Without hide rules the record leaves out the "hidden" key altogether instead of giving zero
  // counts.
  EXPECT_FALSE(value.contains("hidden"));
}

TEST(ServerLog, HideRules) {
  // A plain rule matches anywhere in the line, while one between slashes is a regular expression.
  // "noise" takes an INFO and an ERROR line and the expression takes the WARN line: 3 in total, 1
  // error, 1 warning, and 2 lines for the first rule.
  Bench ruled(WorkspaceLink{.workspace_id = "w", .server_id = "s", .log_hide = {"noise", "/^\\[.*WARN\\]: spam/"}});
  ruled.run({"[10:00:00 INFO]: noise one", "[10:00:00 WARN]: spam", "[10:00:00 ERROR]: noise two", "[10:00:00 INFO]: kept"},
            false);
  auto a = ruled.log({});
  EXPECT_EQ(texts(*a), (std::vector<std::string>{"[10:00:00 INFO]: kept"}));
  ASSERT_TRUE(a->hidden);
  EXPECT_EQ(a->hidden->counts.total, 3u);
  EXPECT_EQ(a->hidden->counts.errors, 1u);
  EXPECT_EQ(a->hidden->counts.warnings, 1u);
  EXPECT_EQ(server_log_json(*a)["hidden"]["rules"][0], (nlohmann::ordered_json{{"rule", "noise"}, {"lines", 2}}));
  // Raw turns the rules off, so there is no hidden report, and the same lines are also joined by
  // newlines with none at the end.
  auto raw = ruled.log({.raw = true});
  EXPECT_EQ(raw->lines.size(), 4u);
  EXPECT_FALSE(raw->hidden);
  EXPECT_EQ(raw->text, "[10:00:00 INFO]: noise one\n[10:00:00 WARN]: spam\n[10:00:00 ERROR]: noise two\n"
                       "[10:00:00 INFO]: kept");
  EXPECT_FALSE(a->text);

  // One empty rule: no rule applies at all.
  Bench broken(WorkspaceLink{.workspace_id = "w", .server_id = "s", .log_hide = {"noise", ""}});
  // This line would match "noise", so its presence shows that the valid rule was dropped along
  // with the empty one.
  broken.run({"[10:00:00 INFO]: noise one"}, false);
  EXPECT_EQ(broken.log({})->lines.size(), 1u);
  EXPECT_FALSE(broken.log({})->hidden);
}

// No run is held and no Steward is set up, so the file answers. A line's sequence number is its
// zero-based place in the file, and next_seq is the line count, which a later call can pass as
// `since` to go on from there.
TEST(ServerLog, FileSourceNumbersAcrossCalls) {
  Bench b;
  std::string text;
  for (int i = 0; i < 10; ++i) text += "[10:00:00 " + std::string(i % 2 ? "WARN" : "INFO") + "]: l" + std::to_string(i) + "\n";
  b.dir.write("dev/servers/s/server/logs/latest.log", text);
  // Ten lines are numbered 0 to 9, so a tail of 3 gives 7, 8 and 9, and next_seq is 10.
  auto first = b.log({.tail = 3});
  ASSERT_TRUE(first) << first.error().to_string();
  EXPECT_EQ(first->source, "file");
  EXPECT_EQ(first->next_seq, 10u);
  EXPECT_EQ(texts(*first), (std::vector<std::string>{"[10:00:00 WARN]: l7", "[10:00:00 INFO]: l8", "[10:00:00 WARN]: l9"}));
  EXPECT_EQ(first->lines.front().seq, 7u);
  EXPECT_EQ(first->lines.back().text, "[10:00:00 WARN]: l9");
  // Run selectors need runs held by the host; the file can't tell one run from another.
  EXPECT_EQ(area_code(b.log({.run = "previous"}).error()), "dev_no_runs");

  b.dir.write("dev/servers/s/server/logs/latest.log", text + "[10:00:01 WARN]: new one\nno newline at the end");
  auto next = b.log({.since = "10"});
  EXPECT_EQ(next->next_seq, 12u);
  ASSERT_EQ(next->lines.size(), 2u);
  EXPECT_EQ(next->lines[0].seq, 10u);
  EXPECT_EQ(next->lines[1].text, "no newline at the end");
  // The number cuts off the WARN lines l1 and l3, and the level filter drops the INFO lines and
  // the last line, which has no level.
  EXPECT_EQ(b.log({.level = "warn", .since = "+4"})->lines.size(), 4u);  // l5, l7, l9, new one

  // No log yet (a server that never ran, or whose logs were cleared): an
  // empty console, not a failed read; a log that can't be read still fails.
  fs::remove(b.dir / "dev" / "servers" / "s" / "server" / "logs" / "latest.log");
  auto missing = b.log({});
  ASSERT_TRUE(missing) << missing.error().to_string();
  EXPECT_EQ(missing->source, "file");
  EXPECT_TRUE(missing->lines.empty());
  EXPECT_EQ(missing->next_seq, 0u);
  fs::remove_all(b.dir / "dev" / "servers" / "s" / "server" / "logs");
  EXPECT_TRUE(b.log({})->lines.empty());
  // A folder in the log's place exists but can't be read as a file, which separates a real read
  // failure from a log that is simply missing.
  fs::create_directories(b.dir / "dev" / "servers" / "s" / "server" / "logs" / "latest.log");
  auto unreadable = b.log({});
  ASSERT_FALSE(unreadable);
  EXPECT_TRUE(unreadable.error().is<core::IoError>());
}

// The file is over 4 MB and only 2 lines are asked for. The count must still cover the whole file,
// the sequence numbers must be places in it, and the carriage return before each newline must not
// end up in the text.
TEST(ServerLog, FileReaderKeepsOnlyTheTail) {
  TempDir dir;
  std::string text;
  for (int i = 0; i < 120000; ++i) text += "[10:00:00 INFO]: line number " + std::to_string(i) + "\r\n";
  const fs::path file = dir.write("latest.log", text);
  auto r = read_file_log(file, 0, 2, LogFilter{});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->line_count, 120000u);
  ASSERT_EQ(r->lines.size(), 2u);
  EXPECT_EQ(r->lines[1].text, "[10:00:00 INFO]: line number 119999");
  EXPECT_EQ(r->lines[1].seq, 119999u);
}

// Unix seconds of the local midnight that starts 10 March 2026.
std::int64_t local_midnight() {
  std::tm tm{};
  tm.tm_year = 2026 - 1900;
  tm.tm_mon = 2;
  tm.tm_mday = 10;
  // A negative tm_isdst lets mktime work out whether summer time applies in the local zone.
  tm.tm_isdst = -1;
  return static_cast<std::int64_t>(std::mktime(&tm));
}

// A log line printed at Unix second `at`, with the server's local clock.
std::string printed_at(std::int64_t at, std::string_view text) {
  // Uses the same local zone as the reader's dating, so the cases hold wherever the tests run.
  const std::time_t t = static_cast<std::time_t>(at);
  std::tm tm{};
  ::localtime_r(&t, &tm);
  return fmt::format("[{:02}:{:02}:{:02} INFO]: {}", tm.tm_hour, tm.tm_min, tm.tm_sec, text);
}

// The reader dates the lines from the modification time, so the tests fix it to a whole second.
// The function returns void because ASSERT_EQ leaves it with a plain return.
void set_modified(const fs::path& file, std::int64_t at) {
  const timespec times[2] = {{static_cast<std::time_t>(at), 0}, {static_cast<std::time_t>(at), 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

TEST(ServerLog, FileLinesSinceATime) {
  const std::int64_t m = local_midnight();
  struct Case {
    std::string name;
    std::vector<std::string> lines;
    std::int64_t modified;  // Unix seconds
    std::int64_t since_ms;  // Unix ms
    std::vector<std::string> kept;
  };
  const std::int64_t ten = m + 10 * 3600;
  // In the first case `since` falls at 60.5 s, and the line printed at 60 s is kept because whole
  // seconds are compared. In the third, the clock goes from 11:00 back to 00:30, which counts as
  // one midnight however long the gap. In the fourth, 23:59:00 reads later than a modification at
  // 00:00:30, so the line belongs to the day before, and the undated line after it goes too.
  const std::vector<Case> cases = {
      {"same day, from the since's second on, a line without a time with the one before",
       {printed_at(ten, "a"), printed_at(ten + 60, "b"), "\tat Foo.bar", printed_at(ten + 90, "c")},
       ten + 120,
       (ten + 60) * 1000 + 500,
       {printed_at(ten + 60, "b"), "\tat Foo.bar", printed_at(ten + 90, "c")}},
      {"the clock passes midnight in the file",
       {printed_at(m - 3600, "Bot_1 joined the game"), printed_at(m + 1800, "Bot_2 joined the game")},
       m + 1805,
       (m + 600) * 1000,
       {printed_at(m + 1800, "Bot_2 joined the game")}},
      {"midnight passed after hours without a line",
       {printed_at(m - 13 * 3600, "Bot_1 joined the game"), printed_at(m + 1800, "Bot_2 joined the game")},
       m + 1805,
       (m + 600) * 1000,
       {printed_at(m + 1800, "Bot_2 joined the game")}},
      {"a clock later than the modification's is the day before",
       {printed_at(m - 60, "Bot_1 joined the game"), "no time here"},
       m + 30,
       (m + 10) * 1000,
       {}},
      {"lines before the first dated one take its time",
       {"header", printed_at(ten, "a")},
       ten + 5,
       ten * 1000,
       {"header", printed_at(ten, "a")}},
      {"the same, later than it", {"header", printed_at(ten, "a")}, ten + 5, (ten + 1) * 1000, {}},
      {"nothing dated: nothing left out", {"plain", "text"}, ten, (ten + 3600) * 1000, {"plain", "text"}},
  };
  TempDir dir;
  for (const Case& c : cases) {
    std::string text;
    for (const auto& l : c.lines) text += l + "\n";
    const fs::path file = dir.write("latest.log", text);
    // Writing the file sets its modification time to now, so this has to come after the write.
    set_modified(file, c.modified);
    auto r = read_file_log(file, 0, 100, LogFilter{}, c.since_ms);
    ASSERT_TRUE(r) << c.name;
    std::vector<std::string> got;
    for (const auto& l : r->lines) got.push_back(l.text);
    EXPECT_EQ(got, c.kept) << c.name;
    // The count covers lines that were left out as well, since later calls number from it.
    EXPECT_EQ(r->line_count, c.lines.size()) << c.name;
  }

  // Through the log call of a server whose console the host doesn't hold
  // and that has no Steward: the file answers the time. The tail counts
  // the lines after it only.
  Bench b;
  const fs::path latest =
      b.dir.write("dev/servers/s/server/logs/latest.log", printed_at(ten, "Tester1 joined the game") + "\n" +
                                                              printed_at(ten + 30, "Tester1 left the game") + "\n" +
                                                              printed_at(ten + 40, "Tester1 joined the game") + "\n");
  set_modified(latest, ten + 41);
  // Two lines match "joined", but the first was printed 20 seconds before `since`. A tail taken
  // before the time filter would have returned it too.
  auto a = b.log({.tail = 2, .grep = "joined", .since = core::rfc3339_from_unix_ms((ten + 20) * 1000)});
  ASSERT_TRUE(a) << a.error().to_string();
  EXPECT_EQ(a->source, "file");
  EXPECT_EQ(texts(*a), std::vector<std::string>{printed_at(ten + 40, "Tester1 joined the game")});
  EXPECT_EQ(a->next_seq, 3u);
}

TEST(ServerLog, StewardSourceWithHideRules) {
  testing::McpPeer peer("json", "log-token-0123456789");
  ASSERT_TRUE(peer.ready());
  Bench b(WorkspaceLink{.workspace_id = "w", .server_id = "s", .log_hide = {"noisy"}});
  // The endpoint is found through this file in the plugin's folder. The pid is the test's own, so
  // it names a live process.
  b.dir.write("dev/servers/s/server/plugins/Steward/mcp.json",
              nlohmann::json{{"url", peer.url()}, {"token", "log-token-0123456789"}, {"pid", ::getpid()}}.dump());
  // A mark in `since`: the file can't answer it, Steward does.
  b.dir.write("dev/servers/s/server/logs/latest.log", "[10:00:00 INFO]: from the file\n");
  // The peer echoes the arguments it received, which shows the translation: a tail of 5000 is cut
  // to 2000, "warning" becomes "warn", "deploy" becomes "varu-deploy", and grep is sent as
  // `contains`.
  auto a = b.log({.tail = 5000, .level = "warning", .grep = "Done", .since = "deploy", .mark = "m1"});
  ASSERT_TRUE(a) << a.error().to_string();
  EXPECT_EQ(a->source, "steward");
  ASSERT_TRUE(a->text);
  EXPECT_EQ(a->text->substr(0, 29), "[10:00:00 INFO]: Done (1.2s)!");
  EXPECT_NE(a->text->find(R"(args {"lines":2000,"level":"warn","since":"varu-deploy","contains":"Done"})"),
            std::string::npos)
      << *a->text;
  // The hide rules are applied to Steward's text after it arrives: one warning and one error are
  // taken out and counted. Steward's answer has no separate lines or sequence numbers.
  EXPECT_EQ(a->text->find("noisy plugin"), std::string::npos);
  EXPECT_EQ(a->hidden->counts.total, 2u);
  EXPECT_EQ(a->hidden->counts.warnings, 1u);
  EXPECT_EQ(a->hidden->counts.errors, 1u);
  EXPECT_TRUE(a->lines.empty());
  EXPECT_FALSE(a->next_seq);
  const auto log = peer.log();
  EXPECT_NE(std::find(log.begin(), log.end(), "mark m1"), log.end());

  // Without `since` the file answers.
  EXPECT_EQ(b.log({})->source, "file");
}

}  // namespace
}  // namespace varu::dev
