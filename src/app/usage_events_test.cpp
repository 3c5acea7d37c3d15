/*
 * Checks the usage events by feeding hand-built inputs to the application-side functions and
 * reading back what the telemetry state holds. Facts and queued events are read through snapshots
 * or under with_state, against a telemetry state kept in a temporary directory. The hook tests
 * share a fixture that seeds one known instance and drains the queue after each look, so an
 * expectation covers just the calls made since the previous one.
 */
#include "app/usage_events.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/support/temp_dir.h"

namespace varu::app {
namespace {

TEST(UsageInstanceProps, KeepsWellFormedEntriesLaterOneWins) {
  varu::testing::TempDir dir;
  auto t = core::telemetry::usage_data_manager(dir.path(), true, core::SystemSummary{}, nullptr);
  // A lone object, a string and null are valid JSON but not arrays, so none of them may leave a
  // fact behind, not even the object with a usable id and version.
  for (const char* ignored : {R"({"id":"a","gameVersion":"1.20"})", R"("text")", "null"})
    usage_instance_props(*t, nlohmann::ordered_json::parse(ignored));
  EXPECT_TRUE(t->snapshot().instance_facts.empty());

  usage_instance_props(*t, nlohmann::ordered_json::parse(R"([
    {"id":"a","gameVersion":"1.20.1","loader":{"kind":"fabric"}},
    {"id":"b","gameVersion":121},
    "not an object",
    {"id":"c","gameVersion":"1.8.9"},
    {"id":"d","gameVersion":"1.19","loader":{"kind":3}},
    {"id":"a","gameVersion":"1.21","loader":{"kind":"quilt"}}
  ])"));
  const auto facts = t->snapshot().instance_facts;
  // Six elements leave three facts: "b" falls out because its version is a number, the bare string
  // has no members, and the two "a" entries collapse into one.
  ASSERT_EQ(facts.size(), 3u);
  EXPECT_EQ(facts.at("a").game_version, "1.21");
  EXPECT_EQ(facts.at("a").loader, "quilt");
  EXPECT_EQ(facts.at("c").loader, "");
  // A numeric `kind` costs the instance its loader name but not its entry.
  EXPECT_EQ(facts.at("d").loader, "");
  EXPECT_EQ(facts.count("b"), 0u);
}

TEST(UsageEvents, DroppedWithoutStateQueuedWithIt) {
  varu::testing::TempDir dir;
  desktop::App app(desktop::AppConfig{}, nullptr);
  track_usage_event_loader(app, "1.20.1", "fabric");  // nothing registered: dropped, no failure
  auto t = core::telemetry::usage_data_manager(dir.path(), true, core::SystemSummary{}, nullptr);
  // Measured before the call, so the check holds whatever the new state may already have queued.
  const auto before = t->snapshot().queue.size();
  // The app and the test share the same object, which is why the snapshots below see what the app
  // records.
  app.state().manage(t);
  track_usage_event_loader(app, "1.20.1", "fabric");
  ASSERT_EQ(t->snapshot().queue.size(), before + 1);
  EXPECT_EQ(t->snapshot().queue.back().name, "instance_created");
  // Comparing the dumped text pins the property names and their order as well as the values.
  EXPECT_EQ(t->snapshot().queue.back().props.dump(), R"({"loader":"fabric","minecraft":"1.20.1"})");
}

TEST(LaunchOutcome, SecondsToTitleAndEarlyExit) {
  using namespace std::chrono_literals;
  // Starting at 100 s leaves room for the case that ends 5 s earlier, at 95 s.
  const auto t0 = std::chrono::steady_clock::time_point(100s);
  // `after` is added to the start to give the end time. The rows cover truncation (12900 ms gives
  // 12), both sides of the 3600 s limit, a negative span held at 0, and an early exit, which
  // reports no seconds although 4 s passed.
  struct Case {
    LaunchOutcome outcome;
    std::chrono::steady_clock::duration after;
    bool ok;
    std::optional<std::uint64_t> seconds;
    std::optional<std::string> code;
  } cases[] = {
      {LaunchOutcome::Up, 12900ms, true, 12, std::nullopt},
      {LaunchOutcome::Up, 3600s, true, 3600, std::nullopt},
      {LaunchOutcome::Up, 3601s, true, std::nullopt, std::nullopt},
      {LaunchOutcome::Up, -5s, true, 0, std::nullopt},  // a clock that reads earlier
      {LaunchOutcome::ExitedEarly, 4s, false, std::nullopt, "exited_early"},
  };
  for (const auto& c : cases) {
    const auto e = launch_outcome_event("1.20.1", "fabric", t0, c.outcome, t0 + c.after);
    EXPECT_EQ(e.ok, c.ok);
    EXPECT_EQ(e.seconds_to_title, c.seconds);
    EXPECT_EQ(e.error_code, c.code);
    EXPECT_EQ(e.minecraft, "1.20.1");
  }
}

TEST(InstanceRunState, Names) {
  const char* names[] = {"idle", "installing", "launching", "running", "stopping", "crashed"};
  // Casting the index ties each name to its enumerator's numeric value, so reordering
  // InstanceRunState breaks this test as well as renaming a state does.
  for (int i = 0; i < 6; ++i)
    EXPECT_EQ(instance_run_state_value(static_cast<InstanceRunState>(i)), names[i]);
}

}  // namespace
}  // namespace varu::app

namespace varu::app {
namespace {

struct UsageHookFixture {
  // Has to stay above `t`: members are initialized in declaration order and `t` needs this path.
  // Destruction runs in reverse, so the fixture lets go of `t` before the directory.
  varu::testing::TempDir dir;
  std::shared_ptr<core::telemetry::Telemetry> t =
      core::telemetry::usage_data_manager(dir.path(), true, core::SystemSummary{}, nullptr);
  UsageHookFixture() {
    usage_instance_props(*t, nlohmann::ordered_json::parse(
                                 R"([{"id":"a","gameVersion":"1.20.1","loader":{"kind":"fabric"}}])"));
    // Empties the queue so that the first taken() shows nothing left from setup.
    t->with_state([](core::telemetry::TelemetryState& s) { s.queue.clear(); });
  }
  // The names and props of what was queued since the last call.
  std::vector<std::string> taken() {
    std::vector<std::string> out;
    // Reading and clearing happen in one with_state call, so no event can be cleared without
    // having been copied out.
    t->with_state([&](core::telemetry::TelemetryState& s) {
      for (const auto& r : s.queue) out.push_back(r.name + " " + r.props.dump());
      s.queue.clear();
    });
    return out;
  }
};

core::TaskRecord task(std::uint64_t id, std::string kind, core::TaskState state) {
  core::TaskRecord r;
  r.id = id;
  r.kind = std::move(kind);
  r.state = state;
  // Matches the instance the fixture seeds, so a record has facts unless a case changes this id.
  r.instance_id = "a";
  return r;
}

// usage_on_task reads just the code; the other fields are filler.
core::CommandError error_coded(std::string code) { return core::CommandError{std::move(code), {}, "m", {}}; }

TEST(UsageHook, TasksThatEnded) {
  using core::TaskState;
  struct Case {
    const char* what;
    core::TaskRecord record;
    std::vector<std::string> queued;
  };
  // Takes the record by value and returns the changed copy, which lets a table row adjust one
  // field inline.
  auto with = [](core::TaskRecord r, auto change) {
    change(r);
    return r;
  };
  std::vector<Case> cases{
      {"failed install", with(task(1, "install", TaskState::Failed), [](auto& r) { r.error = error_coded("network"); }),
       {R"(install_failed {"errorCode":"network","loader":"fabric","minecraft":"1.20.1"})"}},
      {"failed without an error", task(2, "pack_install", TaskState::Failed),
       {R"(install_failed {"errorCode":"unknown","loader":"fabric","minecraft":"1.20.1"})"}},
      {"failed as cancelled",
       with(task(3, "share_install", TaskState::Failed), [](auto& r) { r.error = error_coded("cancelled"); }), {}},
      {"failed for an unknown instance",
       with(task(4, "install", TaskState::Failed), [](auto& r) { r.instance_id = "zzz"; }), {}},
      {"failed without an instance",
       with(task(5, "modpack_install", TaskState::Failed), [](auto& r) { r.instance_id.reset(); }), {}},
      {"failed of another kind", task(6, "launch", TaskState::Failed), {}},
      {"done install", task(7, "install", TaskState::Done), {}},
      {"done modpack without project", task(8, "modpack_install", TaskState::Done), {}},
      {"done modpack", with(task(9, "modpack_install", TaskState::Done), [](auto& r) { r.project_id = "AABB"; }),
       {R"(modpack_installed {"projectId":"AABB"})"}},
      {"running", task(10, "install", TaskState::Running), {}},
      {"cancelled", task(11, "install", TaskState::Cancelled), {}},
  };
  // One fixture serves all rows, so the rows need distinct task ids; a repeated id would be
  // dropped as already reported and hide what the row tests.
  UsageHookFixture f;
  for (const auto& c : cases) {
    usage_on_task(*f.t, c.record);
    EXPECT_EQ(f.taken(), c.queued) << c.what;
  }

  // The same task ending twice is reported once; the set restarts past 1000.
  usage_on_task(*f.t, task(1, "install", TaskState::Failed));
  EXPECT_TRUE(f.taken().empty());
  // Adds 1100 ids (100 to 1199) to those left by the table, which takes the set over its limit of
  // 1000. Id 1 is still among them.
  f.t->with_state([](core::telemetry::TelemetryState& s) {
    for (std::uint64_t id = 100; id < 1200; ++id) s.reported_tasks.insert(std::to_string(id));
  });
  usage_on_task(*f.t, task(1, "install", TaskState::Failed));
  // Id 1 is reported again, which shows that the full set is emptied before the lookup and not
  // after it.
  EXPECT_EQ(f.taken().size(), 1u);
  // What remains is the id just reported.
  EXPECT_EQ(f.t->snapshot().reported_tasks.size(), 1u);
}

TEST(UsageHook, CrashedGames) {
  UsageHookFixture f;
  // Of the four calls two are recorded: a missing cause becomes "unknown", while a normal exit and
  // an instance without facts add nothing. The first two share an instance, so a repeated crash
  // counts again.
  usage_on_game_exit(*f.t, "a", true, "out_of_memory");
  usage_on_game_exit(*f.t, "a", true, std::nullopt);
  usage_on_game_exit(*f.t, "a", false, "out_of_memory");
  usage_on_game_exit(*f.t, "new-instance", true, "java");
  EXPECT_EQ(f.taken(), (std::vector<std::string>{
                           R"(game_crashed {"causeCode":"out_of_memory","loader":"fabric","minecraft":"1.20.1"})",
                           R"(game_crashed {"causeCode":"unknown","loader":"fabric","minecraft":"1.20.1"})"}));
}

}  // namespace
}  // namespace varu::app
