/*
 * Takes a launch request through its checks to a started game, then leaves background tasks to
 * follow the game. `play` is the entry: it calls `run` for the work itself and adds usage data
 * about how the launch went. `run` puts a play entry into the shared `PlayState` part way through,
 * and a failure after that point takes it out again. The follow-up tasks live in `follow_ups_`;
 * some of them use the pipeline itself, so they have to end before it does. The factories at the
 * end bind the pipeline's hooks to the application, its accounts and its game services.
 */
#include "app/play/play_pipeline.h"

#include <chrono>

#include "app/app_events.h"
#include "app/core_state.h"
#include "app/game_wiring.h"
#include "app/optimized_services.h"
#include "app/play/close_guard.h"
#include "app/play/online_state.h"
#include "app/usage_events.h"
#include "auth/accounts.h"
#include "base/check.h"
#include "content/compat/health.h"
#include "content/content/open_target.h"
#include "content/pack/optimized.h"
#include "core/async/runtime.h"
#include "core/command_error.h"
#include "core/log.h"
#include "core/log_targets.h"
#include "core/util/time.h"
#include "core/util/utf8.h"
#include "desktop/app.h"
#include "desktop/main_thread.h"
#include "desktop/window.h"
#include "game/instance/instance_config.h"
#include "game/instance/join.h"
#include "game/instance/join_codes.h"
#include "game/launch/process.h"
#include "game/servers/server_list.h"
#include "game/state/game.h"

namespace varu::app {

namespace {

constexpr std::string_view kContentTarget = core::log::kContentTarget;
constexpr std::string_view kTarget = "varu_launcher_lib::play";

using game::launch::LaunchedGame;
using game::launch::LaunchOptions;

// Null when no quick play was asked for. Whatever isn't singleplayer is taken as multiplayer, so a
// third kind added to the variant would make the `std::get` below throw.
nlohmann::ordered_json quick_play_json(const LaunchOptions& options) {
  if (!options.quick_play) return nullptr;
  if (const auto* sp = std::get_if<game::launch::QuickPlaySingleplayer>(&*options.quick_play))
    return {{"kind", "singleplayer"}, {"world", sp->world}};
  const auto& mp = std::get<game::launch::QuickPlayMultiplayer>(*options.quick_play);
  return {{"kind", "multiplayer"}, {"address", mp.address}};
}

}  // namespace

nlohmann::ordered_json launch_refused_json(const std::string& instance_id, const ContentHealth& health,
                                           const LaunchOptions& options) {
  nlohmann::ordered_json problems = nlohmann::ordered_json::array();
  // Only the JSON form goes into the event; the problems' sentences reach the caller in the
  // error's detail, which `run` puts together.
  for (const auto& p : health.problems) problems.push_back(p.json);
  return {{"instanceId", instance_id}, {"problems", problems}, {"quickPlay", quick_play_json(options)}};
}

nlohmann::ordered_json launch_blocked_json(const std::string& instance_id, const core::CoreError& error) {
  return {{"instanceId", instance_id}, {"error", core::command_error_json(core::command_error_from_core(error))}};
}

nlohmann::ordered_json launch_notice_json(const std::string& instance_id, const core::CoreError& notice) {
  return {{"instanceId", instance_id}, {"notice", core::command_error_json(core::command_error_from_core(notice))}};
}

namespace {

// Records a join in the launcher's server list in the background, under the
// application's `ServersState`, and tells the front end (`servers_changed`).
void spawn_record_join(desktop::App& app, std::filesystem::path data_dir, std::string address, std::string instance_id) {
  // The task shares ownership of the state but holds `app` by reference, and nothing waits for it,
  // so `app` has to outlive it. With no `ServersState` managed the join is simply not recorded.
  auto state = app.state().try_get<game::ServersState>();
  if (!state) return;
  core::async::spawn_blocking([&app, state, data_dir = std::move(data_dir), address = std::move(address),
                               instance_id = std::move(instance_id)] {
    game::record_join(*state, data_dir, address, instance_id,
                      [&app](const std::vector<game::LauncherServer>& list) { emit_servers_changed(app, list); });
  }).detach();  // one record of the join
}

// Picks the refusals that `run` also announces with `launch_blocked`. An error that carries no
// `AreaError` is never one of them.
bool is_security_refusal(const core::CoreError& e) {
  const auto* area = e.get<core::AreaError>();
  return area && (area->said.code == "security_blocked" || area->said.code == "security_fix_missing");
}

// Shared by both busy checks in `run`, so a refused start has the same code whichever check caught
// it; `launch_failure_event` goes by that code.
core::CoreError already_running() {
  return core::CoreError::area("already_running", "This instance is already running.");
}

}  // namespace

PlayTarget play_target(const LaunchOptions& options) {
  if (!options.quick_play) return {};
  if (std::holds_alternative<game::launch::QuickPlaySingleplayer>(*options.quick_play))
    return {.kind = PlayTarget::Kind::Singleplayer};
  // Hosts are shown and compared as typed: the domain-name mapping of
  // internationalised hosts joins with presence.
  return {.kind = PlayTarget::Kind::Server,
          .host = std::string(core::trim_unicode(std::get<game::launch::QuickPlayMultiplayer>(*options.quick_play).address))};
}

std::optional<core::telemetry::event::GameLaunched> launch_failure_event(const InstanceFigures& figures,
                                                                         const core::CoreError& error) {
  // A `not_found` error for 1.20.1 with fabric, for example, gives an event with those two
  // figures, ok false and the code `not_found`.
  std::string code = core::error_code(error);
  if (code == "already_running" || code == "cancelled") return std::nullopt;
  return core::telemetry::event::GameLaunched{figures.game_version, figures.loader, false, std::move(code),
                                              std::nullopt};
}

core::Status PlayPipeline::play(const std::string& instance_id, const LaunchOptions& options) {
  // Taken before `run`, so the time handed to the outcome watch includes the health check and the
  // other steps before the game's start.
  const auto started = std::chrono::steady_clock::now();
  const auto& game = parts_.launch.prelaunch.game;
  // Only for usage data: without the record there are no figures, and the
  // pipeline fails on its own when the instance is gone.
  std::optional<InstanceFigures> figures;
  // When the config can't be read, `figures` stays empty and neither a failure nor an outcome is
  // reported for this launch.
  if (auto config = game::read_config(game->paths(), instance_id))
    figures = InstanceFigures{config->game_version, std::string(game::loader_name(config->loader.kind))};

  // `run` takes its options by value, so the join codes it clears and fills in never show in the
  // caller's options.
  auto launched = run(instance_id, options);
  if (!launched) {
    if (figures && parts_.shell.track_usage)
      if (auto event = launch_failure_event(*figures, launched.error())) parts_.shell.track_usage(std::move(*event));
    return core::fail(std::move(launched.error()));
  }
  // Ended tasks are collected at each successful launch; otherwise they would stay in the set
  // until shut-down.
  reap_ended_follow_ups();
  // The call returns without waiting for the game to come up. A game that dies while loading
  // therefore still answers success here, and its usage event follows with ok false and
  // `exited_early`.
  if (figures && parts_.shell.track_usage)
    watch_launch_outcome(follow_ups_, parts_.shell.track_usage, figures->game_version, figures->loader, started,
                         [launched = *launched](const core::async::CancelToken& stop) {
                           return game::launch::wait_exit(launched, stop);
                         });
  return {};
}

// The window watch uses `this` and `parts_`, so the wait has to happen here, before the members
// are destroyed. After a shut-down this is a second call, which `stop_follow_ups` must allow.
PlayPipeline::~PlayPipeline() { stop_follow_ups(); }

void PlayPipeline::stop_follow_ups() {
  // Cancelling comes first: without it the loop below would wait until each game had come up or
  // exited.
  follow_ups_.cancel_all();
  // Each task's end, whatever it was, until none is left.
  for (;;) {
    auto ended = follow_ups_.reap(core::async::Until::forever());
    // Only `Closed` says that no task is left. Another error is just how one task ended, and the
    // loop goes on to the next.
    if (!ended && ended.error() == core::async::WaitError::Closed) return;
  }
}

void PlayPipeline::reap_ended_follow_ups() {
  // `try_reap` doesn't wait, so tasks still running are left alone and the launch isn't held up.
  while (follow_ups_.try_reap()) {
  }
}

void PlayPipeline::spawn_watch(const LaunchedGame& launched) {
  // The setting is read once per launch: a change made while the game is loading doesn't affect
  // this watch. Without the hook the launcher stays as it is.
  const auto mode = parts_.shell.keep_launcher_open ? parts_.shell.keep_launcher_open() : core::KeepLauncherOpen::Stay;
  if (mode == core::KeepLauncherOpen::Stay) return;
  // The task may hold `this`: the pipeline ends it before it goes.
  follow_ups_.spawn_blocking(
      [this, launched, mode, stop = follow_ups_.token()] { watch_game(launched, mode, stop); });
}

void PlayPipeline::watch_game(const LaunchedGame& launched, core::KeepLauncherOpen mode) {
  // Nobody else holds this new token, so the call blocks its caller until the game is up or has
  // exited.
  watch_game(launched, mode, core::async::CancelToken());
}

void PlayPipeline::watch_game(const LaunchedGame& launched, core::KeepLauncherOpen mode,
                              const core::async::CancelToken& stop) {
  // A cancelled wait also comes back as `ExitedEarly`, so a shut-down neither quits the launcher
  // nor hides its window.
  if (game::launch::wait_exit(launched, stop) == game::launch::StartOutcome::ExitedEarly) return;
  if (mode == core::KeepLauncherOpen::Close) {
    // Without the hook no task counts as running. With `close` and a download still running,
    // control falls through to the hiding below, so the download can finish.
    if (!parts_.shell.task_running || !parts_.shell.task_running()) {
      core::log::info(kTarget, "the game is up: quitting the launcher (keepLauncherOpen = close)");
      if (parts_.shell.quit) parts_.shell.quit();
      return;
    }
  }
  // Shown again when the last instance that hid it has exited.
  parts_.state->add_hidden_for(launched.instance_id);
  if (parts_.shell.hide_main_window) parts_.shell.hide_main_window();
}

core::Result<LaunchedGame> PlayPipeline::run(const std::string& instance_id, LaunchOptions options) {
  const auto& game = parts_.launch.prelaunch.game;

  // The content health check refuses broken mods; a check that fails itself
  // never blocks a launch.
  if (!options.ignore_health) {
    const auto started = std::chrono::steady_clock::now();
    // Without a hook the default result has `checked` false, which refuses nothing.
    core::Result<ContentHealth> health =
        parts_.neighbours.content_health ? parts_.neighbours.content_health(instance_id) : ContentHealth{};
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    core::log::debug(kContentTarget, "health of {} checked in {} ms", instance_id, ms);
    // Three results let the launch go on: a failed check, which is only logged, one with `checked`
    // false even if `ok` is false too, and one that is ok. Only a check that was made and found
    // problems refuses.
    if (!health) {
      core::log::warn(kContentTarget, "couldn't check {}'s mods before the launch: {}", instance_id,
                      health.error().to_string());
    } else if (health->checked && !health->ok) {
      std::string detail;
      for (const auto& p : health->problems) {
        // The line break goes between problems only: "A needs B" and "C breaks D" give two lines
        // with no empty one at the end.
        if (!detail.empty()) detail += '\n';
        detail += p.text;
      }
      // Sent before the return, so the event with the problems is out before the command is
      // answered.
      if (parts_.emit) parts_.emit("launch_refused", launch_refused_json(instance_id, *health, options));
      return core::fail(core::CoreError::area("instance_broken", "This instance's mods don't load together.", {},
                                              std::move(detail)));
    }
  }

  // The account and its launch session.
  auto session = VARU_TRY(parts_.session(options.account_id));

  // The optimized pack is brought in when it never got applied.
  if (parts_.neighbours.ensure_optimized_pack) VARU_TRY_VOID(parts_.neighbours.ensure_optimized_pack(instance_id));

  // What is played, for presence.
  PlayInfo info{.target = play_target(options)};
  // Other sessions, such as an offline account's, leave `player` empty, and presence then shows no
  // player.
  if (session.user_type == "msa") info.player = std::pair{session.name, session.uuid};
  // From here on a failure has to leave through `fail_launch`, or the entry would stay behind for
  // a game that never started. The steps above can return directly because nothing has been set
  // yet.
  parts_.state->set_play(instance_id, std::move(info));

  // A multiplayer join from the catalogue takes the codes still valid for
  // its server; whatever the options said of them never counts.
  if (const auto* mp = game::launch::multiplayer_target(options); mp && options.join) {
    // Cleared before the hook is asked, so the caller's values are gone even when there is no
    // hook. A launch without a multiplayer target skips this block.
    options.join->ref.reset();
    options.join->id.reset();
    if (parts_.neighbours.attribute_join) parts_.neighbours.attribute_join(mp->address, *options.join);
  }

  auto fail_launch = [&](core::CoreError e) -> core::Result<LaunchedGame> {
    parts_.state->remove_play(instance_id);
    // The event comes in addition to the error: security refusals are announced to the front end,
    // other failures only reach the caller.
    if (is_security_refusal(e) && parts_.emit)
      parts_.emit("launch_blocked", launch_blocked_json(instance_id, e));
    return core::fail(std::move(e));
  };

  // One start at a time: the busy check, then the insert that re-checks
  // under the registry's lock, so of two racing starts exactly one goes on.
  if (game->is_busy(instance_id)) return fail_launch(already_running());
  // The same token goes to the registry, where a stop can cancel it, and to the launch driver. It
  // is looked at once more after the driver returns.
  core::async::CancelToken token;
  // Once this succeeds, `end_launch` has to follow on every path; until then the instance counts
  // as launching and further starts are refused.
  if (!game->begin_launch(instance_id, token)) return fail_launch(already_running());

  // The launch itself.
  auto launched = game::launch::launch(parts_.launch, instance_id, options, session, token);

  // The launch is over; a stop that came while the game was being started
  // stops the fresh game.
  game->end_launch(instance_id);
  if (launched && token.is_cancelled()) {
    // The stop runs on in the background, so `cancelled` is answered without waiting for the
    // game's exit. There may be no running game any more, if it has already ended by itself.
    if (auto running = game->running_game(instance_id)) game::launch::process::stop(running, *game).detach();  // finite
    launched = core::fail(core::CoreError::cancelled());
  }
  if (!launched) {
    // Has to come after `end_launch`: the state read here is then the instance's own, such as idle
    // after a cancelled start, and the front end stops showing it as launching.
    game->emit_instance_state(instance_id, game->instance_state(instance_id));
    return fail_launch(std::move(launched.error()));
  }
  // The play entry and the exit watch are keyed by the same instance.
  VARU_DCHECK(launched->instance_id == instance_id);
  core::log::info(kTarget, "{} started (pid {})", instance_id, launched->pid);
  if (parts_.emit)
    for (const core::CoreError& notice : launched->notices)
      parts_.emit("launch_notice", launch_notice_json(instance_id, notice));

  // The join goes into the launcher's server list; the window follows the
  // settings.
  if (const auto* mp = game::launch::multiplayer_target(options); mp && parts_.shell.record_join)
    parts_.shell.record_join(instance_id, mp->address);
  // The last step, so a failed or cancelled launch never quits the launcher or hides its window.
  spawn_watch(*launched);
  return launched;
}

void attribute_join(JoinCodeStore& store, std::string_view address, game::launch::JoinContext& join) {
  // The lock is held only while the file is read; the codes are then matched without it, and other
  // users of the store don't wait for that.
  auto codes = [&] {
    auto guard = store.lock.lock(core::async::Until::forever());
    return game::load_join_codes(store.path);
  }();
  auto fresh = game::fresh_attribution(codes, game::clean_address(address), core::now_unix_ms());
  // Both fields are overwritten even when nothing valid was found, so old values in `join` don't
  // survive.
  join.ref = std::move(fresh.ref);
  join.id = std::move(fresh.id);
}

std::function<core::Result<game::launch::LaunchSession>(const std::optional<std::string>&)> account_sessions(
    desktop::App& app) {
  return [&app](const std::optional<std::string>& account_id) -> core::Result<game::launch::LaunchSession> {
    // The store is looked up at each launch, so one that is managed after the wiring is still
    // found.
    auto store = app.state().try_get<auth::accounts::Accounts>();
    if (!store) return core::fail(core::CoreError::area("auth_no_account", "Add an account to play."));
    auto s = VARU_TRY(auth::accounts::session_for_launch(*store, account_id));
    game::launch::LaunchSession out{.name = s.username,
                                    .uuid = s.uuid,
                                    .access_token = std::string(s.access_token.view()),
                                    .user_type = s.user_type};
    // Empty values are not copied, so the session keeps its defaults for these two fields.
    if (!s.xuid.empty()) out.xuid = s.xuid;
    if (!s.client_id.empty()) out.client_id = s.client_id;
    return out;
  };
}

std::function<core::Result<ContentHealth>(const std::string&)> instance_content_health(
    std::shared_ptr<game::Game> game, game::java::ProbeCache* probes) {
  return [game = std::move(game), probes](const std::string& instance_id) -> core::Result<ContentHealth> {
    // An error here or in the check below goes back as a failed check, which `run` logs without
    // refusing the launch.
    const auto target = VARU_TRY(content::open_content_target(game->paths(), *game, *probes, instance_id));
    const content::ModHealth health = VARU_TRY(content::content_health(target));
    ContentHealth out{.checked = health.checked, .ok = health.ok};
    for (const auto& why : health.problems) out.problems.push_back({content::why_json(why), content::why_text(why)});
    // Warnings are kept as JSON only and have no part in the decision to refuse.
    for (const auto& why : health.warnings) out.warnings.push_back(content::why_json(why));
    return out;
  };
}

std::shared_ptr<PlayPipeline> play_pipeline(desktop::App& app, const std::shared_ptr<game::Game>& game,
                                            const std::shared_ptr<GameServices>& services) {
  PlayPipelineParts parts;
  parts.launch.prelaunch.game = game;
  // A bare pointer into `services`; `keep_alive` below holds `services` so that it stays valid for
  // as long as the pipeline has its parts.
  parts.launch.prelaunch.probes = services->probes.get();
  parts.launch.prelaunch.upstream.http = std::make_shared<const core::Http>(services->core->http());
  parts.launch.prelaunch.upstream.endpoints = services->endpoints;
  parts.launch.prelaunch.upstream.java = services->java_urls;
  parts.launch.install = [services] { return install_services(services); };
  wire_launch_neighbours(parts.launch.neighbours);
  parts.session = account_sessions(app);
  parts.emit = [&app](std::string_view event, const nlohmann::ordered_json& payload) { app.emit(event, payload); };
  parts.state = app.state().try_get<PlayState>();
  // An existing `PlayState` is reused, because whoever else looks it up on `app` has to see the
  // same play entries and hidden windows. A new one is managed for the same reason.
  if (!parts.state) {
    parts.state = std::make_shared<PlayState>();
    app.state().manage(parts.state);
  }
  parts.neighbours.content_health = instance_content_health(game, services->probes.get());
  parts.neighbours.ensure_optimized_pack = [&app, game](const std::string& id) -> core::Status {
    content::OptimizedServices optimized = optimized_services(app);
    // The pack has to work on the same game object as the launch, so the one captured here
    // replaces whatever was set.
    optimized.game = game;
    VARU_TRY_VOID(content::ensure_optimized_pack(optimized, id));
    return {};
  };
  parts.neighbours.attribute_join = [&app](std::string_view address, game::launch::JoinContext& join) {
    // Without a managed `Online` the codes stay empty, since `run` has already cleared them.
    if (auto online = app.state().try_get<Online>()) attribute_join(online->join_codes(), address, join);
  };
  parts.shell.keep_launcher_open = [&app] { return current_settings(app).keep_launcher_open; };
  parts.shell.task_running = [tasks = services->core->tasks()] {
    // Only the state `Running` counts; a task in another state doesn't keep the launcher from
    // quitting.
    for (const auto& task : core::list_tasks(*tasks))
      if (task.state == core::TaskState::Running) return true;
    return false;
  };
  // An edit the page holds is asked about first.
  parts.shell.quit = [&app] { post_quit_unless_page_asked(app); };
  parts.shell.hide_main_window = [&app] {
    // The watch calls this from a background task, while the window is handled on the main thread.
    // It is looked up there as well, and nothing happens if it is gone by then.
    desktop::run_on_main([&app] {
      if (auto* window = app.window("main")) window->hide();
    });
  };
  parts.shell.record_join = [&app, root = game->paths().root](const std::string& id, const std::string& address) {
    // The two strings change places here: the hook gets the instance first, `spawn_record_join`
    // takes the address first. Both are strings, so the compiler wouldn't notice a mix-up.
    spawn_record_join(app, root, address, id);
  };
  parts.shell.track_usage = [&app](core::telemetry::UsageEvent event) { track_usage_event(app, std::move(event)); };
  parts.keep_alive = services;
  return std::make_shared<PlayPipeline>(std::move(parts));
}

}  // namespace varu::app
