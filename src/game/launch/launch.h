// The launch driver: the one operation that turns a launch request into a
// running game. In order: wait for other work on the instance, load and
// check the instance, bring its managed mods and its install up to date
// (the only stage raced against cancellation); create the folders, plan the
// environment and run the pre-launch command; assemble the command line;
// bring the files the game reads at start in line, start the process,
// register it and hand it to supervision. A cancellation during the later
// stages takes effect at the check just before the process starts. Tasks and
// processes already started run on when the launch fails or is dropped.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/async/cancel_token.h"
#include "core/async/watch.h"
#include "core/error.h"
#include "game/instance/instance_config.h"
#include "game/launch/child.h"
#include "game/launch/launch_options.h"
#include "game/launch/launch_session.h"
#include "game/prelaunch/prelaunch_check.h"
#include "game/state/running_game.h"

namespace varu::game {
struct InstallServices;  // game/install/pipeline.h
}  // namespace varu::game

namespace varu::game::launch {

// The neighbours a launch leans on that other parts of the launcher fill;
// left empty, there is no settings sync and no data pack placement.
struct LaunchNeighbours {
  // The synchronised settings: a description of what was written, or none.
  std::function<core::Result<std::optional<std::string>>(const core::Paths& paths, std::string_view id,
                                                         const InstanceConfig& config,
                                                         const std::filesystem::path& client_jar)>
      sync_settings;
  // The instance's data packs put into its worlds before the start
  // (blocking): (copies made, packs taken out). The launch only logs it.
  std::function<core::Result<std::pair<std::uint64_t, std::uint64_t>>(const std::filesystem::path& game_dir,
                                                                      std::string_view id)>
      place_data_packs;
};

struct LaunchServices {
  PrelaunchContext prelaunch;  // the game state, the Java probes, the upstream checks
  // The install services as of now, asked once per launch for the install
  // or update it starts (it takes the downloader current then); left empty,
  // such an install fails as unavailable.
  std::function<std::shared_ptr<const InstallServices>()> install;
  LaunchNeighbours neighbours;
};

// The handle of a started game.
struct LaunchedGame {
  std::string started_at;
  std::string instance_id;
  core::async::WatchReceiver<bool> up;
  core::async::WatchReceiver<RunningGame::ExitValue> exit;
  std::uint32_t pid = 0;
  std::vector<std::string> command_line;  // wrapper, program, arguments; the access token as "<token>"
  std::string fast_start = "off";         // "off", "use" or "record"
  double prepare_ms = 0, spawn_ms = 0, total_ms = 0;
  bool installed_first = false;
  bool updated_first = false;
  // What the start left undone that the player should hear of (a file it
  // refused to write), each in an error's words; the game runs all the same.
  std::vector<core::CoreError> notices;
};

// The launch of `instance_id`; the first stage's error, or `Cancelled`.
core::Result<LaunchedGame> launch(const LaunchServices& services, const std::string& instance_id,
                                  const LaunchOptions& options, const LaunchSession& session,
                                  const core::async::CancelToken& cancel);

// How a started game's start ended: it came up, or it exited first.
enum class StartOutcome { Up, ExitedEarly };
// Waits until the game is up or has exited, whichever comes first; a
// cancelled `stop` ends the wait as `ExitedEarly`.
StartOutcome wait_exit(const LaunchedGame& game, const core::async::CancelToken& stop = core::async::CancelToken());

// The `stop` command's operation: cancels the instance's task and stops its
// running game, if any.
void stop(Game& game, std::string_view instance_id);

// Finishes a registered task from an error: cancelled for `Cancelled`,
// failed with the error otherwise.
void finish_task_failed(core::Task& task, const core::CoreError& error);

// <data>/dev/server-list.json
std::filesystem::path steward_server_list_path(const core::Paths& paths);

// The arguments as they may be shown: every occurrence of an access token
// of 4 bytes or more replaced by "<token>".
std::vector<std::string> shown_arguments(const std::vector<std::string>& args, std::string_view access_token);

}  // namespace varu::game::launch
