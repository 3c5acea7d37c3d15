// The play pipeline behind the `launch` command: the content health check
// (unless `ignoreHealth`), the account and its launch session, the optimized
// pack, the play information, the join attribution, the refusal of a second
// start, the launching token, then the launch driver.
#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "app/play/play_entry.h"
#include "app/play/play_state.h"
#include "core/async/task_set.h"
#include "core/error.h"
#include "core/settings.h"
#include "core/telemetry/usage_event.h"
#include "game/launch/launch.h"
#include "game/launch/launch_options.h"
#include "game/launch/launch_session.h"

namespace varu::desktop {
class App;
}

namespace varu::game {
class Game;  // game/state/game.h
}  // namespace varu::game

namespace varu::game::java {
class ProbeCache;  // game/java/probe.h
}  // namespace varu::game::java

namespace varu::app {

struct GameServices;  // app/game_wiring.h

// The target of a launch's quick play: none, singleplayer, or the server's
// address with the surrounding white space removed.
PlayTarget play_target(const game::launch::LaunchOptions& options);

// One problem of the content health check: its JSON form for the front end
// and its display text.
struct HealthProblem {
  nlohmann::ordered_json json;
  std::string text;
};
struct ContentHealth {
  std::vector<HealthProblem> problems;
  std::vector<nlohmann::ordered_json> warnings;
  bool checked = false;
  bool ok = true;
};

// The payload of "launch_refused": the instance, the health check's problems
// and the quick play the launch asked for (null for none).
nlohmann::ordered_json launch_refused_json(const std::string& instance_id, const ContentHealth& health,
                                           const game::launch::LaunchOptions& options);
// The payload of "launch_blocked": the instance and the security refusal as
// a command error.
nlohmann::ordered_json launch_blocked_json(const std::string& instance_id, const core::CoreError& error);
// The payload of "launch_notice": the instance and what its start left
// undone (`LaunchedGame::notices`) as a command error; the game runs.
nlohmann::ordered_json launch_notice_json(const std::string& instance_id, const core::CoreError& notice);

// The neighbours the pipeline leans on that join with their subsystems later.
// Each one left empty does the least: no health result (nothing checked, so
// nothing refused), no optimized pack to bring up to date, no join
// attribution (`ref` and `id` stay empty).
struct PlayNeighbours {
  std::function<core::Result<ContentHealth>(const std::string& instance_id)> content_health;
  std::function<core::Status(const std::string& instance_id)> ensure_optimized_pack;
  // Fills `ref` and `id` of `join` for a multiplayer join to `address`.
  std::function<void(std::string_view address, game::launch::JoinContext& join)> attribute_join;
};

// What the launcher does around a started game: the window while it runs,
// usage data and the launcher's own server list. Each one left empty does
// nothing.
struct PlayShell {
  std::function<core::KeepLauncherOpen()> keep_launcher_open;
  // True while some task of the task registry runs.
  std::function<bool()> task_running;
  // The application's quit asks the page first about an edit it holds.
  std::function<void()> quit;
  std::function<void()> hide_main_window;
  std::function<void(core::telemetry::UsageEvent)> track_usage;
  // Stamps the server's entry in the launcher's server list (in the
  // background).
  std::function<void(const std::string& instance_id, const std::string& address)> record_join;
};

struct PlayPipelineParts {
  game::launch::LaunchServices launch;
  // The launch session for the account id, or for the active account.
  std::function<core::Result<game::launch::LaunchSession>(const std::optional<std::string>& account_id)> session;
  // Sends a front-end event (`launch_refused`, `launch_blocked`, `launch_notice`).
  std::function<void(std::string_view event, const nlohmann::ordered_json& payload)> emit;
  std::shared_ptr<PlayState> state;
  PlayNeighbours neighbours;
  PlayShell shell;
  // Holds what `launch` points into (the probe cache).
  std::shared_ptr<const void> keep_alive;
};

// The game version and loader name of the instance being played, for usage
// data.
struct InstanceFigures {
  std::string game_version;
  std::string loader;
};

// A launch that ended before the game started, as usage data: none for
// `already_running` and `cancelled`.
std::optional<core::telemetry::event::GameLaunched> launch_failure_event(const InstanceFigures& figures,
                                                                         const core::CoreError& error);

class PlayPipeline : public PlayEntry {
 public:
  explicit PlayPipeline(PlayPipelineParts parts) : parts_(std::move(parts)) {}
  // Stops the follow-up tasks first.
  ~PlayPipeline() override;
  // The pipeline, then the launch usage data: how the start went once the
  // game is up or has exited, or the failure's code.
  core::Status play(const std::string& instance_id, const game::launch::LaunchOptions& options) override;
  // The pipeline proper, giving the started game; on success the join is
  // recorded and the window follows `keepLauncherOpen`.
  core::Result<game::launch::LaunchedGame> run(const std::string& instance_id, game::launch::LaunchOptions options);

  // `keepLauncherOpen`: nothing for `stay`, else `watch_game` in the
  // background.
  void spawn_watch(const game::launch::LaunchedGame& launched);
  // Once the game is up (nothing when it exits first): with `close` the
  // launcher quits (or asks the page about its edit first) unless some task
  // still runs, in which case, and with `hide`, the main window hides until
  // the instance's game exits.
  void watch_game(const game::launch::LaunchedGame& launched, core::KeepLauncherOpen mode);

  // Ends the follow-up tasks of started games (the launch usage data and
  // `watch_game`): their waits for a game to come up stop at once, with
  // nothing recorded and the window left as it is, and it returns once they
  // have ended. For shut-down; later launches get no follow-up.
  void stop_follow_ups() override;

 private:
  void watch_game(const game::launch::LaunchedGame& launched, core::KeepLauncherOpen mode,
                  const core::async::CancelToken& stop);
  // Takes the ends of the follow-up tasks that are over, so the set holds the
  // running ones only.
  void reap_ended_follow_ups();

  PlayPipelineParts parts_;
  core::async::TaskSet<void> follow_ups_;
};

struct JoinCodeStore;
// Fills `ref` and `id` of `join` with the codes still valid for the
// server at `address`, read under the store's lock.
void attribute_join(JoinCodeStore& store, std::string_view address, game::launch::JoinContext& join);

// The launch session of the account store managed by `app` (`auth_no_account`
// without an id and an active account).
std::function<core::Result<game::launch::LaunchSession>(const std::optional<std::string>&)> account_sessions(
    desktop::App& app);

// The health hook of the pipeline: the instance opened as a content target
// (its Java from `probes`, which must outlive the hook), its mods checked,
// each problem given as its reason's JSON and sentence.
std::function<core::Result<ContentHealth>(const std::string&)> instance_content_health(
    std::shared_ptr<game::Game> game, game::java::ProbeCache* probes);

// The pipeline of the application: the launch driver on `game` with the
// upstream checks of `services`, the accounts of `app`, its events, the
// `PlayState` managed on `app` (made and managed when there is none) and the
// least neighbours.
std::shared_ptr<PlayPipeline> play_pipeline(desktop::App& app, const std::shared_ptr<game::Game>& game,
                                            const std::shared_ptr<GameServices>& services);

}  // namespace varu::app
