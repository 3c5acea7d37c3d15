// The launcher's own records the front end reads (the game's events, the
// self-update's status and the followed modpacks' updates), one sample of
// each written by the real writers, held to web/tests/records/app.json: the
// web suite holds web/src/lib/types.ts to that file, so a key a writer adds,
// drops or renames shows up there. Each record has a full sample (every
// optional value set) and, where values may be left out, a bare one.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

#include "app/events/game_events.h"
#include "app/modpack_update_checks.h"
#include "app/updates/update_state.h"
#include "game/logs/log_batch.h"
#include "tests/support/committed_file.h"

namespace varu::app {
namespace {

using nlohmann::ordered_json;

ordered_json game_exit_samples() {
  game::GameExit crashed;
  crashed.instance_id = "i1";
  crashed.code = 1;
  crashed.crashed = true;
  crashed.crash_report_path = "/home/player/.local/share/varu/instances/i1/minecraft/crash-reports/crash.txt";
  crashed.crash_fix = "memory";
  crashed.crash_subject = "sodium";
  crashed.played_seconds = 120;
  crashed.crash_cause = game::logs::cause::OutOfMemory{};
  game::GameExit killed;
  killed.instance_id = "i2";
  killed.signal = 9;
  return ordered_json::array(
      {game_event_payload(game::GameExitEvent{crashed}), game_event_payload(game::GameExitEvent{killed})});
}

ordered_json update_status_samples() {
  UpdateStatus full;
  full.state = UpdateState::Failed;
  full.current = "0.3.0";
  full.reason = "unbundled";
  full.version = "0.4.0";
  full.notes = "Faster starts";
  full.date = "2026-01-01T00:00:00Z";
  full.progress = 0.5;
  full.checked_at = "2026-01-02T00:00:00Z";
  full.error =
      core::CommandError{"update_failed", {{"version", std::string("0.4.0")}}, "The update failed.", "HTTP 503"};
  UpdateStatus bare;
  bare.current = "0.3.0";
  return ordered_json::array({write_update_status(full), write_update_status(bare)});
}

ordered_json samples() {
  ordered_json out = ordered_json::object();
  out["GameExit"] = game_exit_samples();
  out["GameLogEvent"] = ordered_json::array({game_event_payload(game::GameLogEvent{
      "i1", game::logs::LogBatch{{"[Render thread/INFO]: Setting user: Steve", "Render thread", 1767225600000,
                                  game::logs::LogLevel::Info},
                                 {"plain", std::nullopt, 1767225600001, game::logs::LogLevel::None}}})});
  out["InstanceStateEvent"] = ordered_json::array(
      {game_event_payload(game::InstanceStateEvent{"i1", game::InstanceState::Running, 4242, "2026-01-01T00:00:00Z"}),
       game_event_payload(game::InstanceStateEvent{"i2", game::InstanceState::Idle, std::nullopt, std::nullopt})});
  out["PackUpdates"] = ordered_json::array(
      {pack_updates_json(PackUpdates{{content::PackUpdate{"i1", "v-1.0", "v-1.1", "1.1"}}, "2026-01-01T00:00:00Z"}),
       pack_updates_json(PackUpdates{})});
  out["UpdateStatus"] = update_status_samples();
  return out;
}

TEST(FrontEndAppRecords, SamplesMatchTheCommittedFile) {
  testing::expect_record_samples(samples().dump(2) + "\n", "app.json", "varu_app_tests", "FrontEndAppRecords");
}

}  // namespace
}  // namespace varu::app
