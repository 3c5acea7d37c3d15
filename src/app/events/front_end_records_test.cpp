// The launcher's own records the front end reads (the game's events, the
// self-update's status, the followed modpacks' updates, the app's facts, its
// settings and the settings sync's status), one sample of
// each written by the real writers, held to web/tests/records/app.json: the
// web suite holds web/src/lib/types.ts to that file, so a key a writer adds,
// drops or renames shows up there. Each record has a full sample (every
// optional value set) and, where values may be left out, a bare one.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <string>

#include "app/commands/app/app_commands.h"
#include "app/events/game_events.h"
#include "app/modpack_update_checks.h"
#include "app/updates/update_state.h"
#include "core/settings.h"
#include "game/logs/log_batch.h"
#include "game/sync/sync_config.h"
#include "game/sync/sync_status.h"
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

// Every setting away from its default, the optional ones set; the bare
// sample is the defaults (optional ones null).
core::Settings full_settings() {
  core::Settings s = core::default_settings(std::nullopt);
  s.default_memory_mb = 6144;
  s.java_overrides = {{21, "/usr/lib/jvm/java-21/bin/java"}};
  s.concurrent_downloads = 8;
  s.keep_launcher_open = core::KeepLauncherOpen::Stay;
  s.discord_presence = false;
  s.discord_show_server = false;
  s.discord_show_skin = false;
  s.show_snapshots = true;
  s.language = "de";
  s.default_resolution = core::Resolution{1920, 1080};
  s.usage_data = true;
  s.show_varu_games = false;
  s.muted_news = {"minecraft"};
  s.dev_mode = true;
  s.close_to_tray = false;
  s.boost = false;
  s.varu_look = false;
  s.fast_start = false;
  s.theme = core::Theme::Dark;
  s.api_env = core::ApiEnv::Staging;
  s.pre_launch_command = "echo start";
  s.wrapper_command = "prime-run";
  s.post_exit_command = "echo done";
  s.env = {core::EnvVar{"MESA_GL_VERSION_OVERRIDE", "4.6"}};
  s.dedicated_gpu = true;
  s.gamemode = true;
  s.mangohud = true;
  s.clean_server_packs = false;
  return s;
}

ordered_json sync_status_samples() {
  // Members in declaration order: every category and group on.
  game::sync::SyncStatus full;
  full.enabled = true;
  full.categories = game::sync::SyncCategories{true, true, true, true};
  full.groups = game::sync::SyncGroups{true, true, true, true, true, true};
  full.offer = true;
  full.options = 143;
  full.servers = 4;
  full.source = std::make_shared<const ordered_json>(
      game::sync::sync_source_json({"instance", "survival", "Survival", "2026-01-02T03:04:05Z"}));
  game::sync::SyncStatus waiting;
  waiting.enabled = true;
  waiting.waiting = true;
  waiting.source = std::make_shared<const ordered_json>(
      game::sync::sync_source_json({.kind = "empty", .at = "2026-01-02T03:04:05Z"}));
  return ordered_json::array({game::sync::sync_status_json(full), game::sync::sync_status_json(waiting),
                              game::sync::sync_status_json(game::sync::SyncStatus{})});
}

ordered_json samples() {
  ordered_json out = ordered_json::object();
  out["AppInfo"] = ordered_json::array({app_info_json("/home/player/.local/share/varu", true)});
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
  out["Settings"] = ordered_json::array(
      {core::settings_to_json(full_settings()), core::settings_to_json(core::default_settings(std::nullopt))});
  out["SyncStatus"] = sync_status_samples();
  out["UpdateStatus"] = update_status_samples();
  return out;
}

TEST(FrontEndAppRecords, SamplesMatchTheCommittedFile) {
  testing::expect_record_samples(samples().dump(2) + "\n", "app.json", "varu_app_tests", "FrontEndAppRecords");
}

}  // namespace
}  // namespace varu::app
