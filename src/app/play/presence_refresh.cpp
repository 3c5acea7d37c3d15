/*
 * Turns the state of the running games into one presence activity. `presence_sources` collects
 * shared pointers and look-up functions from the app, `spawn_presence_refresh` hands them to a
 * blocking task, and `refresh_presence` picks the newest running game and publishes it, or idle
 * when there is none. A look-up whose state isn't registered stays an empty function, which the
 * refresh tests before calling. Refreshes sharing a `PlayState` take turns on its `refresh_lock`,
 * held from reading the games to publishing.
 */
#include "app/play/presence_refresh.h"

#include <algorithm>
#include <chrono>

#include "app/core_state.h"
#include "app/play/online_state.h"
#include "app/play/play_activity.h"
#include "base/ascii.h"
#include "content/modrinth/client.h"
#include "content/modrinth/lookups.h"
#include "core/async/runtime.h"
#include "core/util/fs.h"
#include "core/util/time.h"
#include "game/instance/game_folders.h"
#include "game/instance/instance_config.h"

namespace varu::app {

using online::PresenceArtwork;
using online::PresenceGame;
using online::PresenceLocation;
using online::PresencePlayer;

namespace {

// Bounds the wait for a pack icon. The refresh lock is held during that wait, so other refreshes
// are held up by it too.
constexpr auto kIconLimit = std::chrono::seconds(5);

// The id becomes part of the project page's address, so only ASCII letters and digits pass; a
// slash or a question mark would change which page is meant. An empty id fails.
bool plain_project_id(std::string_view id) {
  return !id.empty() && std::all_of(id.begin(), id.end(), [](unsigned char c) { return base::is_ascii_alnum(c); });
}

PresenceLocation location_of(const PlayTarget& target) {
  switch (target.kind) {
    case PlayTarget::Kind::Singleplayer: return {.kind = PresenceLocation::Kind::Singleplayer};
    case PlayTarget::Kind::Server: return {.kind = PresenceLocation::Kind::Server, .address = target.host};
    case PlayTarget::Kind::None: break;
  }
  return {};
}

}  // namespace

std::uint32_t count_mod_jars(const std::filesystem::path& game_dir) {
  std::uint32_t count = 0;
  for (const auto& path : core::folder_paths(game_dir / game::kModsFolder))
    if (path.filename().native().ends_with(".jar")) ++count;
  return count;
}

void refresh_presence(const PresenceSources& sources) {
  if (!sources.game || !sources.play || !sources.channel) return;
  // Taken before the games are read: a refresh that had to wait then publishes the state at its
  // own turn, not an older one over a newer one.
  auto guard = sources.play->refresh_lock.lock(core::async::Until::forever());
  if (!guard) return;

  // The most recently started game that is up.
  std::shared_ptr<game::RunningGame> newest;
  std::string newest_start;
  for (const auto& running : sources.game->running_games()) {
    if (running->state() != game::InstanceState::Running) continue;
    std::string start = running->started_at().value_or("");
    // Start times are compared as text, so "2026-12-26T21:00:00Z" beats "2026-12-26T20:00:00Z". A
    // game without a start time counts as "" and loses to one that has it; on a tie the first one
    // seen stays.
    if (!newest || start > newest_start) {
      newest = running;
      newest_start = std::move(start);
    }
  }
  if (!newest) {
    play_busy(sources.channel.get());
    return;
  }
  const std::string& id = newest->instance_id();
  auto config = game::read_config(sources.game->paths(), id);
  // Without a readable config the activity shown before stays as it is.
  if (!config) return;
  // A game without a play entry is still shown, with no player and no known location. Without a
  // settings source both switches are off.
  const PlayInfo info = sources.play->play(id).value_or(PlayInfo{});
  const auto [show_server, show_skin] = sources.show ? sources.show() : std::pair{false, false};

  PresenceGame g{.instance_name = config->name,
                 .game_version = config->game_version,
                 .loader = std::string(game::loader_name(config->loader.kind)),
                 .location = location_of(info.target),
                 .mod_count = count_mod_jars(game::instance_game_dir(sources.game->paths(), id)),
                 .show_server = show_server,
                 .show_skin = show_skin};
  // With `show_server` off the catalogue isn't asked at all, and `g.server` stays empty.
  if (info.target.kind == PlayTarget::Kind::Server && show_server && sources.catalogue_server)
    g.server = sources.catalogue_server(info.target.host);
  if (info.player) g.player = PresencePlayer{info.player->first, info.player->second};
  if (config->source) {
    // A Modrinth source whose id fails the check matches neither branch, so the artwork keeps its
    // default kind.
    if (const auto* pack = std::get_if<game::SourceModrinth>(&*config->source); pack && plain_project_id(pack->project_id)) {
      g.artwork.kind = PresenceArtwork::Kind::Pack;
      if (sources.project_icon) g.artwork.icon_url = sources.project_icon(pack->project_id);
      if (sources.project_page) g.artwork.page_url = sources.project_page(pack->project_id);
    } else if (std::holds_alternative<game::SourceVaruOptimized>(*config->source)) {
      g.artwork.kind = PresenceArtwork::Kind::Launcher;
    }
  }
  const auto started = core::parse_rfc3339(newest_start);
  // A missing or unreadable start time gives -1, and one before 1970 is negative as well. Both
  // fall back to the present time, since a negative value cast to unsigned would become a huge
  // one.
  const std::int64_t started_ms = started ? core::unix_ms_of(*started) : -1;
  g.started_at = started_ms >= 0 ? static_cast<std::uint64_t>(started_ms) : core::now_unix_ms();
  online::presence_set_playing(sources.channel.get(), std::move(g));
}

// The functions made here capture shared pointers and never `app`, so they can run on another
// thread after this call has returned.
PresenceSources presence_sources(desktop::App& app) {
  PresenceSources s;
  s.game = app.state().try_get<game::Game>();
  s.play = app.state().try_get<PlayState>();
  if (auto online = app.state().try_get<Online>()) {
    s.channel = online->presence;
    // The first catalogue game whose address is the host, from the lists at
    // hand (no wait for the service).
    s.catalogue_server = [service =
                              online->service()](std::string_view host) -> std::optional<varu::online::PresenceServer> {
      for (const auto& game : varu::online::varu_games_catalogue(service, false)) {
        if (!game_matches_host(game, host)) continue;
        PresenceCard card = game_presence_card(game);
        return varu::online::PresenceServer{.title = std::move(card.name),
                                            .subtitle = std::move(card.tagline),
                                            .icon_url = std::move(card.image_url),
                                            .page_url = std::move(card.website_url)};
      }
      return std::nullopt;
    };
  }
  if (auto core = app.state().try_get<CoreState>())
    s.show = [core] {
      const auto settings = core->settings();
      return std::pair{settings.discord_show_server, settings.discord_show_skin};
    };
  if (auto modrinth = app.state().try_get<content::ModrinthClient>()) {
    s.project_icon = [modrinth](const std::string& id) -> std::optional<std::string> {
      core::async::CancelToken cancel;
      // The fetch runs as a task of its own so that the wait for it can time out. It captures the
      // client, the id and the token by value and so doesn't depend on this function's locals.
      auto fetch = core::async::spawn_blocking([modrinth, id, cancel]() -> std::optional<std::string> {
        auto project = content::modrinth_get_project(*modrinth, id, cancel);
        if (!project || !*project) return std::nullopt;
        return (*project)->icon_url;
      });
      auto icon = fetch.join(core::async::Until::timeout(kIconLimit));
      // There are two levels of absence: `icon` is empty when the join gave no result, for
      // instance after the time limit, and `*icon` is empty when the fetch ended without an icon.
      // Cancelling tells a fetch that is still going to stop.
      if (!icon) {
        cancel.cancel();
        return std::nullopt;
      }
      return *icon;
    };
    s.project_page = [modrinth](const std::string& id) { return modrinth->site_base() + "/project/" + id; };
  }
  return s;
}

void PlayPresenceSettings::set_enabled(bool enabled) {
  if (auto online = app_.state().try_get<Online>()) online::presence_set_enabled(online->presence.get(), enabled);
}

void PlayPresenceSettings::refresh() { spawn_presence_refresh(app_); }

void spawn_presence_refresh(desktop::App& app) {
  // The sources are taken now: the refresh holds no reference to the app.
  auto sources = presence_sources(app);
  // Without a channel there is nothing to publish to, so no task is started.
  if (!sources.channel) return;
  core::async::spawn_blocking([sources = std::move(sources)] { refresh_presence(sources); }).detach();  // one refresh
}

}  // namespace varu::app
