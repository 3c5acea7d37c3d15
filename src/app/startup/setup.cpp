#include "app/startup/setup.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <nlohmann/json.hpp>

#include "app/account_store.h"
#include "app/api_environment.h"
#include "app/app_state.h"
#include "app/commands/app/app_commands.h"
#include "app/commands/app/tray_menu.h"
#include "app/commands/dev/dev_cli.h"
#include "app/commands/dev/dev_state.h"
#include "app/commands/dev/host_relay.h"
#include "app/control/control_state.h"
#include "app/core_state.h"
#include "app/dev_host/host_client.h"
#include "app/dev_mode.h"
#include "app/events/game_events.h"
#include "app/game_wiring.h"
#include "app/play/deep_links.h"
#include "app/play/online_state.h"
#include "app/play/play_pipeline.h"
#include "app/play/play_state.h"
#include "app/play/presence_refresh.h"
#include "app/service_api.h"
#include "app/signed_documents.h"
#include "app/start_clock.h"
#include "app/startup/app_config.h"
#include "app/startup/automation.h"
#include "app/startup/document_refresh.h"
#include "app/startup/quit_on_signal.h"
#include "app/update_checks.h"
#include "app/updates/update_state.h"
#include "app/usage_events.h"
#include "auth/skin_library.h"
#include "content/modrinth/client.h"
#include "core/async/runtime.h"
#include "core/command_error.h"
#include "core/endpoints.h"
#include "core/json/document.h"
#include "core/log.h"
#include "core/security/document_store.h"
#include "core/sys.h"
#include "core/telemetry/http_sender.h"
#include "core/telemetry/recording.h"
#include "core/telemetry/telemetry.h"
#include "core/util/paths.h"
#include "core/util/temp_sweep.h"
#include "desktop/deep_link.h"
#include "dev/clients/live_view.h"
#include "game/instance/instance_watchers.h"
#include "game/instance/join_codes.h"
#include "game/meta/local_sources.h"
#include "game/servers/server_list.h"
#include "game/state/game.h"
#include "online/account/account.h"
#include "online/account/availability.h"
#include "online/minetric/client.h"
#include "online/presence/service.h"

namespace varu::app {

// Stops the background jobs at exit.
struct BackgroundJobs {
  core::async::CancelToken stop;
};

namespace {

// The one directory client, on the shared HTTP client and the data folder's
// cache; a client registered before stays.
void minetric_client_state(desktop::App& app, const CoreState& core_state, const core::Paths& paths) {
  app.state().manage(std::make_shared<online::MinetricClient>(
      core::Endpoints::process().base(core::Endpoint::Minetric), paths.cache_dir(), core_state.http().client));
}


constexpr std::string_view kTarget = "varu_launcher_lib";

// Waits on the main thread for a load that runs on the blocking pool. A load
// that ends without a value (it panicked) can't be started around.
template <class T>
T block_on(auto work) {
  auto handle = core::async::spawn_blocking(std::move(work));
  auto r = handle.join(core::async::Until::forever());
  if (!r) {
    std::fprintf(stderr, "set-up: a start-up load ended without a value: %s\n", handle.abandon_reason().c_str());
    std::abort();
  }
  return std::move(*r);
}

std::string error_text(const core::CoreError& e) { return core::error_user_message(e) + " (" + e.to_string() + ")"; }

// How long the start waits for the page's app_ready: 3 s, or the
// milliseconds in VARU_APP_READY_WAIT_MS (a positive whole number), which
// tests on a loaded machine set so that the page decides.
std::chrono::milliseconds app_ready_wait() {
  const char* text = std::getenv("VARU_APP_READY_WAIT_MS");
  if (!text || !*text) return kAppReadyWait;
  char* end = nullptr;
  errno = 0;
  const long long ms = std::strtoll(text, &end, 10);
  if (errno != 0 || *end != '\0' || ms <= 0) return kAppReadyWait;
  return std::chrono::milliseconds(ms);
}

}  // namespace

void stop_background_jobs(desktop::App& app) {
  if (auto jobs = app.state().try_get<BackgroundJobs>()) jobs->stop.cancel();
}

std::filesystem::path setup_data_folder(desktop::App& app) {
  auto folder = app.app_data_dir();
  if (const char* home = std::getenv("VARU_LAUNCHER_HOME"); home && *home) folder = home;
  return folder;
}

void sweep_stale_temp_trees(const core::Paths& paths) { core::sweep_data_folder_temps(paths); }

core::TextResult<void> setup_app(desktop::App& app) {
  // The TLS provider, before any HTTP client is made.
  core::install_tls_provider();

  // The data folder and its layout.
  const auto root = setup_data_folder(app);
  const core::Paths paths{root};
  if (auto made = core::ensure_data_layout(paths); !made) return std::unexpected(error_text(made.error()));
  // Other launchers' stores stand in for downloads, never our own folder.
  game::set_local_sources_root(root);
  // Temporary files of earlier runs that died mid-write: the root's now
  // (the data files below are read next), the trees in the background once
  // the window is up (a walk of every instance, nothing the window needs).
  core::sweep_stale_temp_files(root);

  // CoreState, with the application as its event sink.
  auto sink = std::make_shared<const AppEventSink>(
      [&app](std::string_view event, std::string payload) { app.emit_text(event, std::move(payload)); });
  auto task_usage = [&app](const core::TaskRecord& record) {
    if (auto telemetry = app.state().try_get<core::telemetry::Telemetry>()) usage_on_task(*telemetry, record);
  };
  auto core = block_on<core::Result<std::shared_ptr<CoreState>>>(
      [root, sink, task_usage] { return load_settings(root, sink, task_usage); });
  if (!core) return std::unexpected(error_text(core.error()));
  app.state().manage(*core);
  const core::Settings settings = (*core)->settings();

  // AppState, the play state and the start watchdog.
  app.state().manage(std::make_shared<AppState>());
  app.state().get<AppState>()->after_shown(
      [paths] { core::async::spawn_blocking([paths] { sweep_stale_temp_trees(paths); }).detach(); });
  app.state().manage(std::make_shared<PlayState>());
  // The online state with Discord presence: with a valid application id
  // the presence task runs for the whole run, fed through the handle; else
  // the handle stays empty and every setter does nothing.
  auto online = std::make_shared<Online>(
      game::join_codes_path(paths),
      online::varu_api_new((*core)->http().client, root, api_base_url(api_environment()), api_environment()));
  if (auto app_id = online::discord_app_id()) {
    auto presence = online::start_presence(*app_id, settings.discord_presence, {.links = online::presence_links()});
    online->presence = std::move(presence.handle);
    core::async::spawn_blocking(std::move(presence.task)).detach();
    online::presence_set_idle(online->presence.get());
  } else {
    core::log::info(kTarget, "{} isn't set: Discord presence is off", "VARU_DISCORD_APP_ID");
  }
  app.state().manage(std::move(online));
  app.state().manage(std::static_pointer_cast<PresenceSettings>(std::make_shared<PlayPresenceSettings>(app)));
  app.state().manage(std::make_shared<game::ServersState>());
  minetric_client_state(app, **core, paths);
  app_ready_watchdog(app, app_ready_wait());

  // The tray icon and its menu.
  auto tray = build_tray(app);
  if (!tray) return std::unexpected(tray.error().message);
  app.state().manage(std::move(*tray));

  // Accounts: the store with its sign-in endpoints; the dev-mode flag
  // follows the setting.
  auto accounts = block_on<core::Result<std::shared_ptr<auth::accounts::Accounts>>>(
      [&app, core = *core, root] { return load_account_store(app, *core, root); });
  if (!accounts) return std::unexpected(error_text(accounts.error()));
  (*accounts)->set_dev_mode(settings.dev_mode);
  app.state().manage(*accounts);

  // The skin library.
  app.state().manage(std::make_shared<auth::skins::SkinLibrary>(root / "skins"));

  // The signed documents and the game state. The game state reads the
  // current settings and downloader at each use; its content hooks join with
  // their subsystems.
  auto documents = std::make_shared<SignedDocuments>();
  core::security::SourceOptions signed_by;
  signed_by.keys = automation_trusted_keys(app.config().automation, core::SysRoots{}.getenv(kTestTrustedKeyVariable));
  if (signed_by.keys) core::log::info(kTarget, "signed documents also take the test key of {}", kTestTrustedKeyVariable);
  documents->rules = core::security::security_rules_source(root, signed_by);
  documents->manifest = core::security::content_manifest_state(root, std::move(signed_by));
  // The first registration of the process holds (the game state's job once
  // it takes it on).
  core::security::register_content_manifest_source(documents->manifest);
  app.state().manage(documents);
  game::GameOptions options;
  options.paths = paths;
  options.settings = [&app] { return current_settings(app); };
  options.security_rules = documents->rules;
  options.content_manifest = documents->manifest;
  auto services = game_services(*core);
  wire_game_options(options, services);
  auto game = game::Game::create(std::move(options));
  game->set_event_sink(app_game_event_sink(app));
  app.state().manage(game);
  app.state().manage(services);
  app.state().manage(std::static_pointer_cast<PlayEntry>(play_pipeline(app, game, services)));
  app.state().manage(std::make_shared<game::InstanceWatchers>(paths, [&app](std::string_view event, const std::string& id) {
    app.emit(event, nlohmann::ordered_json{{"instanceId", id}});
  }));

  // Usage data, sent to the service API when it is on.
  auto jobs = std::make_shared<BackgroundJobs>();
  app.state().manage(jobs);
  const auto api_base = api_base_url(api_environment());
  {
    auto summary = core::system_summary(settings.language);
    std::shared_ptr<core::telemetry::UsageSender> sender;
    if (api_base) sender = core::telemetry::telemetry_url((*core)->http().client, *api_base);
    auto telemetry = core::telemetry::usage_data_manager(root, settings.usage_data.value_or(true), std::move(summary),
                                                         std::move(sender));
    // The user's answer as stored: true, false or not decided yet.
    telemetry->remember_consent(settings.usage_data);
    core::telemetry::record_usage_event(*telemetry, core::telemetry::event::AppStarted{});
    app.state().manage(telemetry);
    // The game side's maintenance waits for the window; its one read of the
    // instance list also seeds the usage facts.
    app.state().get<AppState>()->after_shown([game, telemetry] {
      start_game_jobs(game, [telemetry](const std::vector<game::InstanceSummary>& list) {
        seed_instance_facts(*telemetry, list);
      });
    });
    auto stop = jobs->stop;
    core::async::spawn_blocking([telemetry, stop] { core::telemetry::usage_data_timer(telemetry, stop); });
  }

  // The service API client.
  app.state().manage(service_api_client((*core)->http().client, api_base));

  // The online account: made from its file before any command can reach
  // it, then checked and refreshed in the background.
  {
    online::AccountEndpoints endpoints{core::Endpoints::process().base(core::Endpoint::MinecraftSession), api_base,
                                       api_environment()};
    online::AccountOptions options;
    options.stop = jobs->stop;
    auto events = (*core)->events();
    auto account = online::load_varu_account_state(
        std::move(endpoints), root, (*core)->http().client, *accounts,
        [events](std::string_view event, const nlohmann::ordered_json& payload) { (*events)(event, payload.dump()); },
        std::move(options));
    core::async::spawn_blocking([account] { online::varu_account_refresh_in_background(account); }).detach();
    app.state().manage(std::move(account));
  }

  // The content state: for now the Modrinth client, one per process,
  // its limiter, caches and retired flag shared by every command and task.
  // The rest of it, the online account and the online state join
  // with their subsystems.
  app.state().manage(services->modrinth);

  // The periodic modpack update checks, started by the front end's ready.
  auto modpack_checks = std::make_shared<UpdateChecks>();
  modpack_checks->check_loop = modpack_update_check_loop;
  app.state().manage(std::move(modpack_checks));

  // Deep links: those of this start, those handed over later, and the
  // varu:// scheme registered with the desktop.
  if (auto* links = app.plugin<desktop::DeepLinkPlugin>()) {
    app.listen(desktop::kDeepLinkEvent, [&app](const std::string& payload) {
      const auto doc = core::json::Document::parse(payload);
      if (!doc) return;
      const auto urls = doc->root().array();
      if (!urls) return;
      for (const auto& u : *urls)
        if (auto url = u.string()) handle_deep_link(app, *url);
    });
    for (const auto& url : links->current()) handle_deep_link(app, url);
    // The desktop's registration reads every application entry it knows:
    // it waits until the window is up.
    std::error_code ec;
    if (!std::filesystem::exists("/.flatpak-info", ec)) {
      auto exe = core::current_exe_path();
      const std::string identifier = app.config().identifier;
      if (exe) {
        app.state().get<AppState>()->after_shown([links, identifier, exe = *exe] {
          core::async::spawn_blocking([links, identifier, exe] {
            if (auto r = links->register_schemes(identifier, kProductName, exe); !r)
              core::log::warn(kTarget, "couldn't register varu:// links: {}", r.error().message);
          }).detach();
        });
      }
    }
  }

  // The dev host client (managed state `dev`), before any command can run;
  // it starts hosts from this executable.
  const auto exe = core::current_exe_path();
  if (!exe) return std::unexpected(std::string("the launcher's executable wasn't found"));
  app.state().manage(std::make_shared<DevState>(new_host_client(root / "dev", dev_host_launch(*exe)), jobs->stop));
  // Dev mode switched in the settings restarts or stops the host-event
  // relay; on at start, the relay runs from now on.
  app.state().manage(dev_host_settings(app));
  if (dev_mode_wanted(settings.dev_mode)) start_event_relay(app);
  // The live views of test clients by watch id (managed state `watches`).
  app.state().manage(std::make_shared<dev::ClientWatches>());

  // The local control endpoint: registered always, running while dev mode
  // is on.
  control_endpoint_setup(app, root, settings.dev_mode);
  // The self-update: whether this installation can update itself, its
  // status, and the periodic checks' stop signal.
  self_update_kind(app, application_update_source(kUpdaterPublicKey), jobs->stop);

  // Quitting on a signal, the background refresh of the accounts, the online
  // endpoints and the security rules job; further closing steps join with
  // their subsystems.
  quit_on_signal(app);
  {
    auto stop = jobs->stop;
    // The refresh loop waits for hours: the blocking pool holds it.
    core::async::spawn_blocking([store = *accounts, stop] { auth::accounts::startup_refresh(store, stop); });
  }
  init_online_endpoints(app);
  security_rules_job(app, documents->rules, (*core)->http().client, jobs->stop);
  content_manifest_job(documents->manifest, (*core)->http().client, jobs->stop);
  // An installed `varu` tool of another version is brought up to this
  // launcher's, once, a little after the start.
  core::async::spawn_blocking([&app, stop = jobs->stop] { refresh_cli_at_start(app, kCliRefreshWait, stop); }).detach();

  core::log::info(kTarget, "setup done {} ms after the process started", std::llround(ms_since_start()));
  return {};
}

}  // namespace varu::app
