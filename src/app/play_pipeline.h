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

#include "app/game_wiring.h"
#include "app/play_entry.h"
#include "app/play_state.h"
#include "core/error.h"
#include "game/launch/launch.h"
#include "game/launch/launch_options.h"
#include "game/launch/launch_session.h"

namespace varu::desktop {
class App;
}

namespace varu::app {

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

struct PlayPipelineParts {
  game::launch::LaunchServices launch;
  // The launch session for the account id, or for the active account.
  std::function<core::Result<game::launch::LaunchSession>(const std::optional<std::string>& account_id)> session;
  // Sends a front-end event (`launch_refused`, `launch_blocked`).
  std::function<void(std::string_view event, const nlohmann::ordered_json& payload)> emit;
  std::shared_ptr<PlayState> state;
  PlayNeighbours neighbours;
  // Holds what `launch` points into (the probe cache).
  std::shared_ptr<const void> keep_alive;
};

class PlayPipeline : public PlayEntry {
 public:
  explicit PlayPipeline(PlayPipelineParts parts) : parts_(std::move(parts)) {}
  core::Status play(const std::string& instance_id, const game::launch::LaunchOptions& options) override;
  // The pipeline proper, giving the started game.
  core::Result<game::launch::LaunchedGame> run(const std::string& instance_id, game::launch::LaunchOptions options);

 private:
  PlayPipelineParts parts_;
};

// The launch session of the account store managed by `app` (`auth_no_account`
// without an id and an active account).
std::function<core::Result<game::launch::LaunchSession>(const std::optional<std::string>&)> account_sessions(
    desktop::App& app);

// The pipeline of the application: the launch driver on `game` with the
// upstream checks of `services`, the accounts of `app`, its events, the
// `PlayState` managed on `app` (made and managed when there is none) and the
// least neighbours.
std::shared_ptr<PlayPipeline> play_pipeline(desktop::App& app, const std::shared_ptr<game::Game>& game,
                                            const std::shared_ptr<GameServices>& services);

}  // namespace varu::app
