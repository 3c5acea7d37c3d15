#include "app/usage_events.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/support/temp_dir.h"

namespace varu::app {
namespace {

TEST(UsageInstanceProps, KeepsWellFormedEntriesLaterOneWins) {
  varu::testing::TempDir dir;
  auto t = core::telemetry::usage_data_manager(dir.path(), true, core::SystemSummary{}, nullptr);
  for (const char* ignored : {R"({"id":"a","gameVersion":"1.20"})", R"("text")", "null"})
    usage_instance_props(*t, nlohmann::ordered_json::parse(ignored));
  EXPECT_TRUE(t->state.instance_facts.empty());

  usage_instance_props(*t, nlohmann::ordered_json::parse(R"([
    {"id":"a","gameVersion":"1.20.1","loader":{"kind":"fabric"}},
    {"id":"b","gameVersion":121},
    "not an object",
    {"id":"c","gameVersion":"1.8.9"},
    {"id":"d","gameVersion":"1.19","loader":{"kind":3}},
    {"id":"a","gameVersion":"1.21","loader":{"kind":"quilt"}}
  ])"));
  const auto& facts = t->state.instance_facts;
  ASSERT_EQ(facts.size(), 3u);
  EXPECT_EQ(facts.at("a").game_version, "1.21");
  EXPECT_EQ(facts.at("a").loader, "quilt");
  EXPECT_EQ(facts.at("c").loader, "");
  EXPECT_EQ(facts.at("d").loader, "");
  EXPECT_EQ(facts.count("b"), 0u);
}

TEST(UsageEvents, DroppedWithoutStateQueuedWithIt) {
  varu::testing::TempDir dir;
  desktop::App app(desktop::AppConfig{}, nullptr);
  track_usage_event_loader(app, "1.20.1", "fabric");  // nothing registered: dropped, no failure
  auto t = core::telemetry::usage_data_manager(dir.path(), true, core::SystemSummary{}, nullptr);
  const auto before = t->state.queue.size();
  app.state().manage(t);
  track_usage_event_loader(app, "1.20.1", "fabric");
  ASSERT_EQ(t->state.queue.size(), before + 1);
  EXPECT_EQ(t->state.queue.back().name, "instance_created");
  EXPECT_EQ(t->state.queue.back().props.dump(), R"({"loader":"fabric","minecraft":"1.20.1"})");
}

TEST(LaunchOutcome, SecondsToTitleAndEarlyExit) {
  using namespace std::chrono_literals;
  const auto t0 = std::chrono::steady_clock::time_point(100s);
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
  for (int i = 0; i < 6; ++i)
    EXPECT_EQ(instance_run_state_value(static_cast<InstanceRunState>(i)), names[i]);
}

}  // namespace
}  // namespace varu::app
