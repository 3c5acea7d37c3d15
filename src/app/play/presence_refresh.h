// The presence refresh: the newest running game's instance, what it plays,
// its mods count and pack artwork become the playing activity; with no game
// running the activity goes back to idle. Refreshes run one at a time.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/play/play_state.h"
#include "app/play/presence.h"
#include "app/settings_effects.h"
#include "desktop/app.h"
#include "game/state/game.h"

namespace varu::app {

struct PresenceSources {
  std::shared_ptr<game::Game> game;
  std::shared_ptr<PlayState> play;
  std::shared_ptr<online::PresenceHandle> channel;
  // `discordShowServer` and `discordShowSkin`, read at the refresh.
  std::function<std::pair<bool, bool>()> show;
  // The catalogue server whose address matches the host, if any.
  std::function<std::optional<online::PresenceServer>(std::string_view host)> catalogue_server;
  // The icon of a Modrinth project (bounded in time; none on failure).
  std::function<std::optional<std::string>(const std::string& project_id)> project_icon;
  // The project's page on the Modrinth website.
  std::function<std::string(const std::string& project_id)> project_page;
};

// One refresh; nothing when the game state, the play state or the channel
// is missing.
void refresh_presence(const PresenceSources& sources);

// The sources of the application (the presence handle of its `Online`
// state).
PresenceSources presence_sources(desktop::App& app);
// Starts one refresh in the background.
void spawn_presence_refresh(desktop::App& app);

// What a settings change does to presence: `discordPresence` switches the
// handle of the `Online` state on or off; the show settings start a refresh.
class PlayPresenceSettings final : public PresenceSettings {
 public:
  explicit PlayPresenceSettings(desktop::App& app) : app_(app) {}
  void set_enabled(bool enabled) override;
  void refresh() override;

 private:
  desktop::App& app_;
};

// Entries of `<game folder>/mods` whose names end in ".jar" (exact case).
std::uint32_t count_mod_jars(const std::filesystem::path& game_dir);

}  // namespace varu::app
