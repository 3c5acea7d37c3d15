/*
 * Runs the real run_bot_test against a scripted host and checks the returned report, the shared
 * status and the calls the host received. A test scripts the host, sets the scenario and times,
 * calls plan, which builds the shared run from them, and then go. Held tool calls and spawns wait
 * for a release or for a number of listings, which places an event at a known point of the run.
 * These waits are bounded, and the final status, a stopped bot or the bench's destructor releases
 * them.
 */
#include "dev/bots/bot_runner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <string>
#include <vector>

#include "base/ascii.h"
#include "core/async/runtime.h"
#include "core/util/fs.h"
#include "core/util/time.h"
#include "dev/bots/bot_texts.h"
#include "dev/bots/run_status.h"
#include "tests/support/temp_dir.h"
#include "tests/support/timeouts.h"

namespace varu::dev {
namespace {

namespace fs = std::filesystem;
namespace timeouts = testing::timeouts;
using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

Json text_result(const std::string& text) { return Json{{"content", {{{"type", "text"}, {"text", text}}}}}; }

// A bench the runner sees through its host interface: bots whose spawn,
// tool answers, client states and figures the test scripts, and a server
// whose samples it gives. Every call is recorded; everything is read and
// written under one lock, since the runner's tasks call from their threads.
class ScriptedHost final : public BotHost {
 public:
  struct Seen {
    std::string client;
    std::string tool;
  };

  // Names that don't get in game, with their reason.
  void refuse(const std::string& name, const std::string& reason) {
    std::lock_guard lock(mutex_);
    refused_[name] = reason;
  }
  // The batch (counted from 1) that the hook runs in before it answers.
  void on_batch(std::size_t batch, std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    batch_hooks_[batch] = std::move(hook);
  }
  // The listed state and figures of a bot's client at its n-th listing
  // (counted from 1); later listings keep the last one given.
  struct Listing {
    ClientState state = ClientState::InGame;
    std::optional<double> cpu;
    std::optional<std::uint64_t> rss_mb;
    std::optional<std::string> error;
  };
  void list_as(const std::string& client, std::size_t n, Listing listing) {
    std::lock_guard lock(mutex_);
    listings_[client][n] = std::move(listing);
  }
  // A tool's answer for every bot; with `hold` it answers only once the
  // host is released.
  void answer(const std::string& tool, core::Result<Json> result, bool hold = false) {
    std::lock_guard lock(mutex_);
    answers_[tool] = std::move(result);
    if (hold) held_.insert(tool);
  }
  // Holds the tool's calls until `n` listings were made.
  void answer_after_listings(const std::string& tool, std::size_t n, Json result) {
    // The measuring loop lists once per tick, so waiting for n listings places the answer at about
    // the n-th tick. A release lets the call go earlier.
    std::lock_guard lock(mutex_);
    answers_[tool] = std::move(result);
    after_listings_[tool] = n;
  }
  void latest_log(const std::string& client, std::string text) {
    std::lock_guard lock(mutex_);
    logs_[client] = std::move(text);
  }
  void add_sample(ServerStats s) {
    std::lock_guard lock(mutex_);
    samples_.push_back(s);
  }
  // Waits until the host is released (bounded).
  void wait_released() {
    // The predicate also covers a release that came before the wait began, and the bound ends a
    // wait that gets no release.
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, timeouts::process(), [&] { return released_; });
  }
  // Lets every held call answer.
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

  std::vector<std::vector<std::string>> batches() const {
    std::lock_guard lock(mutex_);
    return batches_;
  }
  std::vector<Seen> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  // Takes no lock of its own: calls does, and this mutex can't be locked twice by one thread.
  std::size_t calls_of(std::string_view tool) const {
    const auto all = calls();
    return static_cast<std::size_t>(std::count_if(all.begin(), all.end(), [&](const Seen& s) { return s.tool == tool; }));
  }
  std::vector<std::string> stopped() const {
    std::lock_guard lock(mutex_);
    return stopped_;
  }

  // The batch is recorded before its hook runs, so a batch canceled in its hook still shows in
  // batches; its clients are listed only after the hook has returned.
  core::Result<BotSpawn> spawn_bots(const BotSpawnRequest& request) override {
    std::function<void()> hook;
    {
      std::lock_guard lock(mutex_);
      batches_.push_back(request.names);
      if (auto it = batch_hooks_.find(batches_.size()); it != batch_hooks_.end()) hook = it->second;
    }
    // Runs without the lock, since a hook may call wait_released, which takes the same mutex;
    // holding it here would block that hook.
    if (hook) hook();
    std::lock_guard lock(mutex_);
    BotSpawn out;
    for (const std::string& name : request.names) {
      if (auto it = refused_.find(name); it != refused_.end()) {
        out.failed.push_back({.name = name, .reason = it->second});
        continue;
      }
      // Clients come back in lower case: the runner matches names ignoring case.
      const std::string id = base::lower_ascii(name);
      out.started.push_back({.name = id, .client_id = id, .join_ms = 1500});
      clients_.push_back(id);
    }
    return out;
  }

  core::Result<Json> call_bot_tool(std::string_view client, std::string_view tool, const Json&,
                                   std::chrono::milliseconds) override {
    std::unique_lock lock(mutex_);
    // Recorded before the waits, so a test can see a held call while it is going.
    calls_.push_back({std::string(client), std::string(tool)});
    const std::string name(tool);
    if (held_.contains(name))
      changed_.wait_for(lock, timeouts::process(), [&] { return released_; });
    if (auto it = after_listings_.find(name); it != after_listings_.end())
      changed_.wait_for(lock, timeouts::process(), [&] { return released_ || listed_ >= it->second; });
    // Scripted answers win; without one, an export names a file that this host doesn't write, and
    // other tools answer ok.
    if (auto it = answers_.find(name); it != answers_.end()) return it->second;
    if (name == "packets_export") return text_result("Written to /nonexistent/capture.pcap");
    return text_result("ok");
  }

  std::vector<BenchClient> list_bot_clients() override {
    std::lock_guard lock(mutex_);
    // Counted and announced even when the list comes out empty: calls held until the n-th listing
    // wait for this.
    ++listed_;
    changed_.notify_all();
    std::vector<BenchClient> out;
    for (const std::string& id : clients_) {
      Listing l;
      if (auto it = listings_.find(id); it != listings_.end()) {
        // upper_bound finds the first entry past this listing, and the one before it applies. With
        // entries at 1, 2 and 3, listing 2 gets entry 2 and listing 5 gets entry 3. Without an
        // earlier entry the default holds: in game, no figures.
        auto at = it->second.upper_bound(listed_);
        if (at != it->second.begin()) l = std::prev(at)->second;
      }
      out.push_back({.id = id, .name = id, .state = l.state, .cpu = l.cpu, .rss_mb = l.rss_mb, .error = l.error});
    }
    return out;
  }

  // A stopped bot's calls end: its held calls answer.
  void stop_bot(std::string_view client) override {
    // Takes the bot off the list, so a later listing lacks it. The release is for the whole host,
    // not just this bot's calls.
    std::lock_guard lock(mutex_);
    stopped_.emplace_back(client);
    std::erase(clients_, std::string(client));
    released_ = true;
    changed_.notify_all();
  }

  std::vector<ServerStats> server_samples(std::string_view, std::uint64_t after_ms) override {
    std::lock_guard lock(mutex_);
    // Strictly later, so a caller that passes the last sample's time doesn't get that sample
    // again.
    std::vector<ServerStats> out;
    for (const ServerStats& s : samples_)
      if (s.t > after_ms) out.push_back(s);
    return out;
  }

  std::optional<std::string> bot_latest_log(std::string_view client) override {
    std::lock_guard lock(mutex_);
    if (auto it = logs_.find(std::string(client)); it != logs_.end()) return it->second;
    return std::nullopt;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool released_ = false;
  std::size_t listed_ = 0;
  std::map<std::string, std::string> refused_;
  std::map<std::size_t, std::function<void()>> batch_hooks_;
  std::map<std::string, std::map<std::size_t, Listing>> listings_;
  std::map<std::string, core::Result<Json>> answers_;
  std::set<std::string> held_;
  std::map<std::string, std::size_t> after_listings_;
  std::map<std::string, std::string> logs_;
  std::vector<ServerStats> samples_;
  std::vector<std::vector<std::string>> batches_;
  std::vector<Seen> calls_;
  std::vector<std::string> stopped_;
  std::vector<std::string> clients_;
};

// Statuses the sink got, read under its lock; the final one lets the host's
// held calls go (a canceled spawn, say), as the end of a real run would.
class Sink {
 public:
  // The function keeps the host alive but holds the Sink by plain pointer, so the Sink must
  // outlive the run. Releasing before the lock is taken keeps the two mutexes from being held
  // together.
  RunSink sink(std::shared_ptr<ScriptedHost> host) {
    return [this, host](const TestStatus& s) {
      if (s.phase == TestPhase::Done) host->release();
      std::lock_guard lock(mutex_);
      seen_.push_back(s);
    };
  }
  // Neighbouring repeats are folded, as the runner sends several statuses in one phase; the order
  // of the phases is kept.
  std::vector<std::string> phases() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const TestStatus& s : seen_) {
      std::string name(test_phase_name(s.phase));
      if (out.empty() || out.back() != name) out.push_back(std::move(name));
    }
    return out;
  }
  TestStatus last() const {
    std::lock_guard lock(mutex_);
    return seen_.back();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<TestStatus> seen_;
};

Behavior behavior_of(BehaviorKind kind, std::optional<std::uint32_t> bots = std::nullopt) {
  return Behavior{.bots = bots, .label = std::nullopt, .delay_s = 0, .kind = std::move(kind)};
}
Behavior wander() { return behavior_of(WanderBehavior{.args = Json{{"radius", 8}}, .duration_s = std::nullopt}); }
Behavior saved_test(std::optional<std::uint32_t> bots = std::nullopt) {
  return behavior_of(TestBehavior{.name = "jump", .extra = Json::object()}, bots);
}

// plan copies the scenario and times and makes the shared run, so changes to them must come first,
// and go needs a plan made before it.
struct RunBench {
  testing::TempDir dir;
  std::shared_ptr<ScriptedHost> host = std::make_shared<ScriptedHost>();
  Sink sink;
  Scenario scenario;
  // A short period keeps the ticks quick; the long after_end leaves held tests time to answer, and
  // a test that wants a cut lowers it.
  RunTimes times{.sample_period = 5ms, .after_end = timeouts::process(), .short_wait = 50ms};
  std::shared_ptr<RunShared> run;

  RunBench() {
    scenario.name = "Load";
    scenario.server = "lobby";
    // With 0 s the deadline has passed by the first tick, so measuring ends there unless a saved
    // test is still going.
    scenario.duration_s = 0;
  }
  // Frees held calls even if an assertion left the test early.
  ~RunBench() { host->release(); }

  // Given names come first and the rest are numbered by position: one given name and three bots
  // make that name, Bot2 and Bot3.
  RunPlan plan(std::size_t bots, std::vector<std::string> given = {}) {
    scenario.bots = static_cast<std::uint32_t>(bots);
    std::vector<std::string> names = std::move(given);
    for (std::size_t i = names.size(); i < bots; ++i) names.push_back("Bot" + std::to_string(i + 1));
    const BehaviorAssignment assignment = assign_behaviors(scenario.behaviors, scenario.bots);
    run = std::make_shared<RunShared>(new_run_status(scenario, "20260101-000000-load", (dir / "run").string(), names,
                                                     assignment, std::nullopt, std::chrono::system_clock::now()));
    fs::create_directories(dir / "run");
    return RunPlan{.scenario = scenario,
                   .id = "20260101-000000-load",
                   .dir = dir / "run",
                   .names = names,
                   .assignment = assignment.bots,
                   .notes = assignment.notes,
                   .file = std::nullopt,
                   .times = times};
  }
  Report go(const RunPlan& p) { return run_bot_test(p, host, sink.sink(host), run); }
};

// Matches the exact spelling, so tests ask for Bot1, the plan's name, and not for bot1, the
// client's id.
const BotReport& bot(const Report& r, std::string_view name) {
  const auto it = std::find_if(r.bots.begin(), r.bots.end(), [&](const BotReport& b) { return b.name == name; });
  EXPECT_NE(it, r.bots.end()) << name;
  return *it;
}

// Covers the batch sizes and the idle path: with no behaviors, no bot gets an outcome and
// measuring ends after one tick.
TEST(BotRunner, TwentyBotsSpawnInBatchesOfEightAndAnIdleRunPasses) {
  RunBench b;
  b.scenario.record_packets = false;
  const Report r = b.go(b.plan(20));

  const auto batches = b.host->batches();
  ASSERT_EQ(batches.size(), 3u);
  EXPECT_EQ(batches[0].size(), 8u);
  EXPECT_EQ(batches[1].size(), 8u);
  EXPECT_EQ(batches[2].size(), 4u);
  // The third batch starts at index 16, which is the seventeenth name.
  EXPECT_EQ(batches[2].front(), "Bot17");

  EXPECT_EQ(r.verdict, Verdict::Passed) << r.summary;
  // "bot1" came back for Bot1.
  EXPECT_EQ(bot(r, "Bot1").client_id, "bot1");
  EXPECT_EQ(bot(r, "Bot1").join_ms, 1500u);
  EXPECT_EQ(bot(r, "Bot20").outcome, std::nullopt);
  // No recording was started, yet the collection asked for statistics.
  EXPECT_EQ(b.host->calls_of("packets_record"), 0u);
  EXPECT_EQ(b.host->calls_of("packets_stats"), 20u);
  EXPECT_EQ(b.host->stopped().size(), 20u);

  EXPECT_EQ(b.sink.phases(), (std::vector<std::string>{"spawning", "running", "collecting", "stopping", "done"}));
  const TestStatus last = b.run->status_copy();
  EXPECT_TRUE(b.run->finished());
  EXPECT_EQ(last.phase, TestPhase::Done);
  EXPECT_EQ(last.verdict, Verdict::Passed);
  EXPECT_EQ(last.bots[0].state, "stopped");
  EXPECT_EQ(last.bots[0].behavior_state, "idle");
  EXPECT_EQ(last.bots[0].client_id, "bot1");

  // The report on disk is the one answered.
  auto text = core::read_whole_file(b.dir / "run" / "report.json");
  ASSERT_TRUE(text);
  auto stored = parse_report(*text);
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ(stored->summary, r.summary);
  EXPECT_TRUE(fs::exists(b.dir / "run" / "report.md"));
}

// The cancel ends the wait for batch 2, not its spawn, which stays in the hook until a release.
// Bot9 to Bot16 get the cancel's error; Bot17 to Bot20 were not requested and get the runner's own
// text. The stops work from one listing, taken while only the first batch's clients exist, which
// gives 8.
TEST(BotRunner, ACancellationDuringTheSecondBatchEndsSpawningAndCancelsTheRun) {
  RunBench b;
  RunPlan plan = b.plan(20);
  // The second batch's spawn is still going when the run is canceled.
  b.host->on_batch(2, [&] {
    b.run->cancel().cancel();
    b.host->wait_released();
  });
  const Report r = b.go(plan);

  EXPECT_EQ(b.host->batches().size(), 2u);
  EXPECT_EQ(r.verdict, Verdict::Canceled) << r.summary;
  EXPECT_EQ(r.error, std::nullopt) << "the first batch got in game";
  EXPECT_EQ(bot(r, "Bot1").client_id, "bot1");
  EXPECT_EQ(bot(r, "Bot9").join_error, error_text(core::CoreError::cancelled()));
  EXPECT_EQ(bot(r, "Bot17").join_error, "canceled before it joined");
  EXPECT_EQ(bot(r, "Bot17").verdict, BotVerdict::NotJoined);
  // Bots that had joined are still stopped.
  EXPECT_EQ(b.host->stopped().size(), 8u);
  EXPECT_EQ(b.run->status_copy().bots[16].state, "not_joined");
}

// No joined bot means no tool calls and no running phase. The report's error quotes the first
// refused bot in plan order, while the status keeps each bot's own reason.
TEST(BotRunner, NoBotInGameSkipsMeasuringButCollectsStopsAndReports) {
  RunBench b;
  b.host->refuse("Bot1", "dev_client_join_failed: You are not white-listed on this server!");
  b.host->refuse("Bot2", "dev_client_timeout: Bot2 didn't get in game.");
  const Report r = b.go(b.plan(2));

  EXPECT_EQ(r.error, "No bot got in game: dev_client_join_failed: You are not white-listed on this server!");
  EXPECT_EQ(r.verdict, Verdict::Error) << r.summary;
  EXPECT_EQ(b.sink.phases(), (std::vector<std::string>{"spawning", "collecting", "stopping", "done"}));
  EXPECT_EQ(b.host->calls().size(), 0u);
  const TestStatus last = b.run->status_copy();
  EXPECT_EQ(last.bots[1].state, "not_joined");
  EXPECT_EQ(last.bots[1].behavior_state, "failed");
  EXPECT_EQ(last.bots[1].note, "dev_client_timeout: Bot2 didn't get in game.");
}

TEST(BotRunner, ABotLeavingTheGameIsRecordedOnceWithItsLogsReasonAndFigures) {
  // The bots' blocking work takes turns on one thread, so Bot2's test starts
  // only once Bot1's task has ended. Measuring ends once Bot2's task has, and
  // doesn't wait for a disconnected bot's: Bot1's test is then always found
  // finished, never cut. (No call of the host comes after Bot1's task ends,
  // so the host itself can't see that moment.)
  core::async::Runtime runtime({.max_blocking = 1});
  core::async::Runtime::Enter on(runtime);
  RunBench b;
  b.scenario.behaviors = {saved_test()};
  // Bot1 goes to the menu at the third listing, without a reason of its
  // own; both tests answer at the fifth listing, Bot1's first, and Bot2's
  // test, queued behind it, keeps the run measuring until then.
  b.host->list_as("bot1", 1, {.cpu = 10.0});
  b.host->list_as("bot1", 2, {.cpu = 15.0});
  b.host->list_as("bot1", 3, {.state = ClientState::Menu});
  b.host->latest_log("bot1", "Disconnected: Kicked for spamming");
  b.host->answer_after_listings("client_test", 5, text_result("4/4 runs passed"));
  const RunPlan plan = b.plan(2);
  // Needs the plan made before it for the start time. One millisecond after the start lies past
  // the runner's first cursor, so the first tick picks it up.
  b.host->add_sample(ServerStats{.t = b.run->status_copy().started_ms + 1, .tps = 20.0, .mspt = 4.0});
  const Report r = b.go(plan);

  const BotReport& one = bot(r, "Bot1");
  ASSERT_EQ(one.disconnects.size(), 1u) << "recorded once";
  EXPECT_EQ(one.disconnects[0].state, "menu");
  EXPECT_EQ(one.disconnects[0].reason, "Disconnected: Kicked for spamming");
  // The mean of 10 and 15 from the first two listings; the third carries no reading, so it doesn't
  // pull the average down.
  EXPECT_EQ(one.cpu_avg, 12.5);
  // No listing gave a memory figure, and a peak of 0 is left out of the report.
  EXPECT_EQ(one.rss_max_mb, std::nullopt);
  EXPECT_EQ(one.verdict, BotVerdict::Disconnected);
  // A disconnected bot isn't collected.
  const auto calls = b.host->calls();
  EXPECT_TRUE(std::none_of(calls.begin(), calls.end(),
                           [](const auto& c) { return c.client == "bot1" && c.tool == "packets_stats"; }));
  EXPECT_TRUE(bot(r, "Bot2").outcome && bot(r, "Bot2").outcome->ok);
  EXPECT_EQ(r.verdict, Verdict::Failed) << r.summary;
  ASSERT_FALSE(r.server.points.empty());

  const TestStatus last = b.run->status_copy();
  EXPECT_EQ(last.disconnects, 1u);
  EXPECT_EQ(last.bots[0].state, "menu");
  EXPECT_EQ(last.bots[0].note, "Disconnected: Kicked for spamming");
  EXPECT_EQ(last.bots[1].behavior_state, "passed");
  ASSERT_TRUE(last.server_now);
  EXPECT_EQ(last.server_now->tps, 20.0);
}

// Both calls are held, so neither can finish in time. The saved test keeps the run measuring until
// after_end has passed and is cut as failed; the wander gets just the 50 ms wait and is cut as ok.
// The first stop then releases both.
TEST(BotRunner, BehaviorsStillGoingAreCutAtTheEnd) {
  RunBench b;
  // A whole second, since the text of the cut gives the limit in whole seconds.
  b.times.after_end = 1000ms;
  b.scenario.behaviors = {wander(), saved_test(1)};
  b.host->answer("client_wander", text_result(R"({"distance": 3})"), /*hold=*/true);
  b.host->answer("client_test", text_result("4/4 runs passed"), /*hold=*/true);
  const Report r = b.go(b.plan(2));

  // Bot1 wanders, Bot2 has the test.
  const BotReport& tester = bot(r, "Bot2");
  ASSERT_TRUE(tester.outcome);
  EXPECT_FALSE(tester.outcome->ok);
  EXPECT_TRUE(tester.outcome->cut);
  EXPECT_EQ(tester.outcome->text, "still running 1 s after the run's end: cut");
  const BotReport& walker = bot(r, "Bot1");
  ASSERT_TRUE(walker.outcome);
  EXPECT_TRUE(walker.outcome->ok);
  EXPECT_TRUE(walker.outcome->cut);
  EXPECT_EQ(walker.outcome->text, "still going at the end of the run");

  const TestStatus last = b.run->status_copy();
  EXPECT_EQ(last.bots[1].behavior_state, "failed");
  EXPECT_EQ(last.bots[1].note, "still running 1 s after the run's end: cut");
  EXPECT_EQ(last.bots[0].behavior_state, "cut");
}

// A held saved test again, but in a canceled run: the long behavior then counts as ok when cut,
// with the text of a short one.
TEST(BotRunner, ACancellationDuringMeasuringCutsTheBehaviorsAsGoingAndCancelsTheRun) {
  RunBench b;
  b.scenario.behaviors = {saved_test()};
  b.host->answer("client_test", text_result("4/4 runs passed"), /*hold=*/true);
  RunPlan plan = b.plan(1);
  // Cancels once the test's call has reached the host, so the behavior has surely started.
  // Declared after the bench, the thread is joined before the bench goes.
  std::jthread canceler([&] {
    ASSERT_TRUE(testing::eventually([&] { return b.host->calls_of("client_test") == 1; }, timeouts::process()));
    b.run->cancel().cancel();
  });
  const Report r = b.go(plan);
  EXPECT_EQ(r.verdict, Verdict::Canceled);
  ASSERT_TRUE(bot(r, "Bot1").outcome);
  EXPECT_TRUE(bot(r, "Bot1").outcome->ok);
  EXPECT_EQ(bot(r, "Bot1").outcome->text, "still going at the end of the run");
  EXPECT_EQ(b.host->stopped(), std::vector<std::string>{"bot1"});
}

// Two ways to fail: the recording gets an answer flagged isError, the wander a failed result. The
// bot still runs its behavior after the failed recording.
TEST(BotRunner, AFailedRecordingStartAndAFailedBehaviorLandInTheReport) {
  RunBench b;
  b.scenario.behaviors = {wander()};
  b.host->answer("packets_record", [] {
    Json result = text_result("Unknown tool: packets_record");
    result["isError"] = true;
    return result;
  }());
  b.host->answer("client_wander", core::fail(core::CoreError::not_found("client_wander")));
  const Report r = b.go(b.plan(1));
  const BotReport& one = bot(r, "Bot1");
  ASSERT_TRUE(one.packets_error);
  EXPECT_TRUE(one.packets_error->starts_with("the recording didn't start: Unknown tool: packets_record"))
      << *one.packets_error;
  ASSERT_TRUE(one.outcome);
  EXPECT_FALSE(one.outcome->ok);
  EXPECT_EQ(one.verdict, BotVerdict::Failed);
}

// Both bots are in the canceled batch, so both get the cancel's error rather than the text for
// bots not requested. No bot joined, which makes the runner choose the canceled wording for the
// report.
TEST(BotRunner, NoBotJoiningBecauseOfACancelSaysSo) {
  RunBench b;
  b.host->on_batch(1, [&] {
    b.run->cancel().cancel();
    b.host->wait_released();
  });
  const Report r = b.go(b.plan(2));
  EXPECT_EQ(r.error, "Canceled before the bots were in game.");
  EXPECT_EQ(r.verdict, Verdict::Canceled);
  EXPECT_EQ(bot(r, "Bot2").join_error, error_text(core::CoreError::cancelled()));
}

TEST(BotRunner, AFolderThatCantBeWrittenStillEndsTheRun) {
  RunBench b;
  RunPlan plan = b.plan(1);
  // The run folder's place holds a file.
  plan.dir = b.dir / "blocked" / "run";
  std::ofstream(b.dir / "blocked") << "x";
  const Report r = b.go(plan);
  ASSERT_FALSE(r.warnings.empty());
  // The last warning, since finish adds it after the others; the failed write doesn't hold back
  // the Done status or the finished signal.
  EXPECT_TRUE(r.warnings.back().starts_with("the report couldn't be written: ")) << r.warnings.back();
  EXPECT_EQ(b.run->status_copy().phase, TestPhase::Done);
  EXPECT_TRUE(b.run->finished());
}

}  // namespace
}  // namespace varu::dev
