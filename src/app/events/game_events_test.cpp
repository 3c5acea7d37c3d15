/*
 * Pins the exact JSON text and name of the game's events and the application's own, then drives a
 * real sink with console lines to see where it believes the player is. The payload tests are
 * tables of event, name and text and need no app. The sink test builds an app with only a
 * PlayState in it, and its steps share that state, so they must run in order.
 */
#include "app/events/game_events.h"

#include <gtest/gtest.h>

#include "app/app_events.h"
#include "app/play/play_state.h"

namespace varu::app {
namespace {

// Payloads are compared as dumped text, not as parsed JSON, so key order and left-out keys are
// part of what is checked.
TEST(AppEventPayload, WireNamesAndForms) {
  using game::GameExit;
  using game::logs::LogLevel;
  struct Case {
    game::GameEvent event;
    std::string name, json;
  };
  // An exit with every optional field set but the code. Signal 9 is given and must not appear in
  // the text, while the missing code must appear as null.
  GameExit full{.instance_id = "a",
                .code = std::nullopt,
                .signal = 9,
                .crashed = true,
                .crash_report_path = "/i/a/minecraft/crash-reports/c.txt",
                .crash_fix = "content",
                .crash_subject = "sodium",
                .played_seconds = 61,
                .crash_cause = game::logs::cause::ModFailed{"sodium"}};
  // Each kind comes with little and with much set where that matters: launching has no pid or
  // start time, running has both. In the full exit, crashCause stands before crashFix although the
  // struct declares crash_cause last, so the order comes from the writer and not from the struct.
  // The log case also checks that quotes inside a line are escaped.
  std::vector<Case> cases{
      {game::InstanceStateEvent{"a", game::InstanceState::Launching, std::nullopt, std::nullopt}, "instance_state",
       R"({"instanceId":"a","state":"launching"})"},
      {game::InstanceStateEvent{"a", game::InstanceState::Running, 4242u, "2026-12-26T23:00:00Z"}, "instance_state",
       R"({"instanceId":"a","state":"running","pid":4242,"startedAt":"2026-12-26T23:00:00Z"})"},
      {game::GameLogEvent{"a",
                          {{"plain", std::nullopt, 5, LogLevel::None},
                           {"x \"q\"", "Render thread", 6, LogLevel::Fatal}}},
       "game_log",
       R"({"instanceId":"a","lines":[{"t":5,"text":"plain"},{"t":6,"level":"fatal","thread":"Render thread","text":"x \"q\""}]})"},
      {game::GameExitEvent{GameExit{.instance_id = "a", .code = 0}}, "game_exit",
       R"({"instanceId":"a","code":0,"crashed":false,"playedSeconds":0})"},
      {game::GameExitEvent{full}, "game_exit",
       R"({"instanceId":"a","code":null,"crashed":true,"crashReportPath":"/i/a/minecraft/crash-reports/c.txt",)"
       R"("crashCause":{"code":"modFailed","mod":"sodium"},"crashFix":"content","crashSubject":"sodium","playedSeconds":61})"},
      {game::InstancesChangedEvent{std::make_shared<const nlohmann::ordered_json>(
           nlohmann::ordered_json::parse(R"([{"id":"a","gameVersion":"1.21"}])"))},
       "instances_changed", R"([{"id":"a","gameVersion":"1.21"}])"},
      {game::ServerTimeChangedEvent{std::make_shared<const nlohmann::ordered_json>(
           nlohmann::ordered_json::parse(R"({"servers":{"b":2}})"))},
       "server_time_changed", R"({"servers":{"b":2}})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(game_event_name(c.event), c.name);
    EXPECT_EQ(game_event_payload(c.event).dump(), c.json) << c.name;
  }
}

// The same check for AppEvent, whose deep links carry the original address beside the action read
// from it.
TEST(AppEventPayload, TheApplicationsOwnEvents) {
  struct Case {
    AppEvent event;
    std::string name, json;
  };
  // "z" before "a" shows that keys aren't sorted on the way. The varu account case holds a valid
  // pointer to a JSON null, not an empty pointer. The deep links come with and without their
  // optional parts: no party, ref or versionId means no such key, and an unknown link still passes
  // on its address.
  std::vector<Case> cases{
      {AccountsChangedEvent{std::make_shared<const nlohmann::ordered_json>(
           nlohmann::ordered_json::parse(R"({"z":1,"a":[]})"))},
       "accounts_changed", R"({"z":1,"a":[]})"},
      {VaruAccountChangedEvent{std::make_shared<const nlohmann::ordered_json>(nullptr)}, "varu_account_changed",
       "null"},
      {DeepLinkEvent{"varu://play/abc?party=p1&ref=r1", core::DeepLinkPlay{"abc", "p1", "r1"}}, "deep_link",
       R"({"url":"varu://play/abc?party=p1&ref=r1","action":{"kind":"play","game":"abc","party":"p1","ref":"r1"}})"},
      {DeepLinkEvent{"varu://play/abc", core::DeepLinkPlay{"abc", std::nullopt, std::nullopt}}, "deep_link",
       R"({"url":"varu://play/abc","action":{"kind":"play","game":"abc"}})"},
      {DeepLinkEvent{"u", core::DeepLinkJoin{"mc.example.org:25566", "r", "i"}}, "deep_link",
       R"({"url":"u","action":{"kind":"join","address":"mc.example.org:25566","ref":"r","id":"i"}})"},
      {DeepLinkEvent{"u", core::DeepLinkJoin{"mc.example.org", std::nullopt, "i"}}, "deep_link",
       R"({"url":"u","action":{"kind":"join","address":"mc.example.org","id":"i"}})"},
      {DeepLinkEvent{"u", core::DeepLinkInstallModpack{"AbC", "v1"}}, "deep_link",
       R"({"url":"u","action":{"kind":"install_modpack","projectId":"AbC","versionId":"v1"}})"},
      {DeepLinkEvent{"u", core::DeepLinkInstallModpack{"AbC", std::nullopt}}, "deep_link",
       R"({"url":"u","action":{"kind":"install_modpack","projectId":"AbC"}})"},
      {DeepLinkEvent{"u", core::DeepLinkShare{"Xy12345z"}}, "deep_link",
       R"({"url":"u","action":{"kind":"share","code":"Xy12345z"}})"},
      {DeepLinkEvent{"varu://what \"x\"", core::DeepLinkUnknown{}}, "deep_link",
       R"({"url":"varu://what \"x\"","action":{"kind":"unknown"}})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(app_event_name(c.event), c.name);
    EXPECT_EQ(app_event_payload(c.event).dump(), c.json) << c.name;
  }
}

TEST(AppGameEventSink, TheNewestActivityOfALogBatchSetsWhereTheGamePlays) {
  using game::logs::LogLevel;
  // No Telemetry or Game is put into the state; the branch for log events only looks up PlayState.
  desktop::App app{desktop::AppConfig{}, nullptr};
  auto play = std::make_shared<PlayState>();
  // Must be in the state before the first emit, which would otherwise skip the lines. The test
  // keeps its own pointer to read the result.
  app.state().manage(play);
  auto sink = app_game_event_sink(app);
  // Every batch belongs to instance "a" and has neither thread nor level, so the activity has to
  // be found from the text alone.
  auto batch = [](std::vector<std::string> texts) {
    game::GameLogEvent e{"a", {}};
    for (auto& t : texts) e.lines.push_back({std::move(t), std::nullopt, 1, LogLevel::None});
    return e;
  };
  struct Step {
    std::vector<std::string> lines;
    PlayTarget target;
  };
  // Each step starts from the target the last one left. The first sets the server, with the host
  // kept and the port dropped. The second has no activity and must leave the target alone. The
  // third connects and disconnects in one batch; the later line wins, so the target is back at its
  // default. The fourth moves from there to singleplayer.
  const std::vector<Step> steps{
      {{"[12:00:00] [Render thread/INFO]: Connecting to mc.example.org, 25565", "line"},
       {.kind = PlayTarget::Kind::Server, .host = "mc.example.org"}},
      {{"nothing to see"}, {.kind = PlayTarget::Kind::Server, .host = "mc.example.org"}},
      {{"Connecting to other.example, 25565", "Client disconnected with reason: bye"}, {}},
      {{"Starting integrated minecraft server version 1.21.1"}, {.kind = PlayTarget::Kind::Singleplayer}},
  };
  for (const auto& step : steps) {
    sink->emit(batch(step.lines));
    // Nothing registers a play for "a" beforehand, so the first step also shows that an activity
    // creates the entry. The assertion stops the test before the next line would read through an
    // empty result.
    ASSERT_TRUE(play->play("a"));
    EXPECT_EQ(play->play("a")->target, step.target) << step.lines.front();
  }
}

}  // namespace
}  // namespace varu::app
