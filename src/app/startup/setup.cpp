#include "app/startup/setup.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <nlohmann/json.hpp>

#include "app/account_store.h"
#include "app/api_environment.h"
#include "app/app_state.h"
#include "app/background_jobs.h"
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
#include "app/modpack_update_checks.h"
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
#include "app/startup/data_folder_layout.h"
#include "app/startup/document_refresh.h"
#include "app/startup/quit_on_signal.h"
#include "app/updates/update_state.h"
#include "app/usage_events.h"
#include "auth/secret.h"
#include "auth/skin_library.h"
#include "content/content/install.h"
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
#include "game/install/pipeline.h"
#include "game/instance/instance_watchers.h"
#include "game/instance/join_codes.h"
#include "game/launch/launch.h"
#include "game/meta/local_sources.h"
#include "game/servers/server_list.h"
#include "game/state/game.h"
#include "online/account/account.h"
#include "online/account/availability.h"
#include "online/minetric/client.h"
#include "online/presence/service.h"

namespace varu::app {

namespace {

// The one directory client, on the shared HTTP client and the data folder's
// cache; a client registered before stays.
void minetric_client_state(desktop::App& app, const CoreState& core_state, const core::Paths& paths) {
  app.state().manage(std::make_shared<online::MinetricClient>(
      core::Endpoints::process().base(core::Endpoint::Minetric), paths.cache_dir(), core_state.http().client));
}


constexpr std::string_view kTarget = "varu_launcher_lib";

// Waits on the main thread for a load running on the blocking pool. A load
// that ends without a value (it panicked) can't be started around.
template <class T>
T joined(core::async::JoinHandle<T>& handle) {
  auto r = handle.join(core::async::Until::forever());
  if (!r) {
    std::fprintf(stderr, "set-up: a start-up load ended without a value: %s\n", handle.abandon_reason().c_str());
    std::abort();
  }
  return std::move(*r);
}

template <class T>
T block_on(auto work) {
  auto handle = core::async::spawn_blocking(std::move(work));
  return joined(handle);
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

std::filesystem::path setup_data_folder(desktop::App& app) {
  auto folder = app.app_data_dir();
  if (const char* home = std::getenv("VARU_LAUNCHER_HOME"); home && *home) folder = home;
  return folder;
}

void sweep_stale_temp_trees(const core::Paths& paths) { core::sweep_data_folder_temps(paths, data_folder_layout()); }

nlohmann::ordered_json instance_folder_changed_json(const std::string& instance_id) {
  return nlohmann::ordered_json{{"instanceId", instance_id}};
}

namespace {

// The set-up's stages in the order `run` takes them; what a stage makes, the
// later ones use.
class Setup {
 public:
  explicit Setup(desktop::App& app) : app_(app), root_(setup_data_folder(app)), paths_{root_} {}
  Setup(const Setup&) = delete;
  Setup& operator=(const Setup&) = delete;
  // A set-up that stops at an earlier stage still waits for the loads it
  // started: the account store's holds the app, and both write the data
  // folder. A load already taken gives nothing more.
  ~Setup() {
    if (accounts_load_.valid()) (void)accounts_load_.join(core::async::Until::forever());
    if (telemetry_load_.valid()) (void)telemetry_load_.join(core::async::Until::forever());
  }

  core::TextResult<void> run() {
    // The TLS provider, before any HTTP client is made.
    core::install_tls_provider();
    VARU_TRY_VOID(lay_out_data_folder());
    VARU_TRY_VOID(load_core_state());
    start_file_loads();
    app_and_play_states();
    VARU_TRY_VOID(tray());
    VARU_TRY_VOID(accounts());
    skin_library();
    documents_and_game();
    usage_data();
    service_api();
    online_account();
    content_state();
    modpack_checks();
    deep_links();
    VARU_TRY_VOID(dev_host_client());
    control_and_self_update();
    closing_and_refresh_jobs();
    core::log::info(kTarget, "setup done {} ms after the process started", std::llround(ms_since_start()));
    return {};
  }

 private:
  // The data folder and its layout.
  core::TextResult<void> lay_out_data_folder() {
    if (auto made = core::ensure_data_layout(paths_); !made) return std::unexpected(error_text(made.error()));
    // Other launchers' stores stand in for downloads, never our own folder.
    game::set_local_sources_root(root_);
    // Temporary files of earlier runs that died mid-write: the root's now
    // (the data files below are read next), the trees in the background once
    // the window is up (a walk of every instance, nothing the window needs).
    core::sweep_stale_temp_files(root_);
    return {};
  }

  // CoreState, with the application as its event sink.
  core::TextResult<void> load_core_state() {
    auto sink = std::make_shared<const AppEventSink>(
        [&app = app_](std::string_view event, std::string payload) { app.emit_text(event, std::move(payload)); });
    auto task_usage = [&app = app_](const core::TaskRecord& record) {
      if (auto telemetry = app.state().try_get<core::telemetry::Telemetry>()) usage_on_task(*telemetry, record);
    };
    auto core = block_on<core::Result<std::shared_ptr<CoreState>>>(
        [root = root_, sink, task_usage] { return load_settings(root, sink, task_usage); });
    if (!core) return std::unexpected(error_text(core.error()));
    core_ = *core;
    app_.state().manage(core_);
    settings_ = core_->settings();
    return {};
  }

  // The account store and the usage data read their files (and write them
  // on a first start, flushed) on the blocking pool while the main thread
  // makes the states in between, which need neither: the set-up holds the
  // main thread, and the window waits for it. Each is taken at its stage.
  void start_file_loads() {
    // The accounts' secrets are kept out of the log from here on, as when
    // the store loaded before the stages after it.
    auth::secret::install_log_redaction();
    accounts_load_ = core::async::spawn_blocking(
        [&app = app_, core = core_, root = root_] { return load_account_store(app, *core, root); });
    telemetry_load_ = core::async::spawn_blocking([root = root_, settings = settings_, http = core_->http().client,
                                                   api_base = api_base_] {
      auto summary = core::system_summary(settings.language);
      std::shared_ptr<core::telemetry::UsageSender> sender;
      if (api_base) sender = core::telemetry::telemetry_url(http, *api_base);
      return core::telemetry::usage_data_manager(root, settings.usage_data.value_or(true), std::move(summary),
                                                 std::move(sender));
    });
  }

  // AppState, the play state and the start watchdog.
  void app_and_play_states() {
    app_.state().manage(std::make_shared<AppState>());
    app_.state().get<AppState>()->after_shown(
        [jobs = jobs_, paths = paths_] { jobs->spawn([paths] { sweep_stale_temp_trees(paths); }); });
    app_.state().manage(std::make_shared<PlayState>());
    // The online state with Discord presence: with a valid application id
    // the presence task runs for the whole run, fed through the handle; else
    // the handle stays empty and every setter does nothing.
    auto online = std::make_shared<Online>(
        game::join_codes_path(paths_),
        online::varu_api_new(core_->http().client, root_, api_base_url(api_environment()), api_environment()));
    if (auto app_id = online::discord_app_id()) {
      auto presence = online::start_presence(*app_id, settings_.discord_presence, {.links = online::presence_links()});
      online->presence = std::move(presence.handle);
      // Outlives the set-up: it ends when the online state's handle goes,
      // which closes its input.
      core::async::spawn_blocking(std::move(presence.task)).detach();
      online::presence_set_idle(online->presence.get());
    } else {
      core::log::info(kTarget, "{} isn't set: Discord presence is off", "VARU_DISCORD_APP_ID");
    }
    app_.state().manage(std::move(online));
    app_.state().manage(std::static_pointer_cast<PresenceSettings>(std::make_shared<PlayPresenceSettings>(app_)));
    app_.state().manage(std::make_shared<game::ServersState>());
    minetric_client_state(app_, *core_, paths_);
    app_ready_watchdog(app_, app_ready_wait());
  }

  // The tray icon and its menu.
  core::TextResult<void> tray() {
    auto tray = build_tray(app_);
    if (!tray) return std::unexpected(tray.error().message);
    app_.state().manage(std::move(*tray));
    return {};
  }

  // Accounts: the store with its sign-in endpoints; the dev-mode flag
  // follows the setting.
  core::TextResult<void> accounts() {
    auto accounts = joined(accounts_load_);
    if (!accounts) return std::unexpected(error_text(accounts.error()));
    accounts_ = *accounts;
    accounts_->set_dev_mode(settings_.dev_mode);
    app_.state().manage(accounts_);
    return {};
  }

  void skin_library() { app_.state().manage(std::make_shared<auth::skins::SkinLibrary>(root_ / "skins")); }

  // The signed documents and the game state. The game state reads the
  // current settings and downloader at each use; its content hooks join with
  // their subsystems.
  void documents_and_game() {
    documents_ = std::make_shared<SignedDocuments>();
    core::security::SourceOptions signed_by;
    signed_by.keys =
        automation_trusted_keys(app_.config().automation, core::SysRoots{}.getenv(kTestTrustedKeyVariable));
    if (signed_by.keys)
      core::log::info(kTarget, "signed documents also take the test key of {}", kTestTrustedKeyVariable);
    documents_->rules = core::security::security_rules_source(root_, signed_by);
    documents_->manifest = core::security::content_manifest_state(root_, std::move(signed_by));
    // The first registration of the process holds (the game state's job once
    // it takes it on).
    core::security::register_content_manifest_source(documents_->manifest);
    app_.state().manage(documents_);
    game::GameOptions options;
    options.paths = paths_;
    options.settings = [&app = app_] { return current_settings(app); };
    options.security_rules = documents_->rules;
    options.content_manifest = documents_->manifest;
    services_ = game_services(core_);
    wire_game_options(options, services_);
    game_ = game::Game::create(std::move(options));
    game_->set_event_sink(app_game_event_sink(app_));
    // An update a kill cut short holds its instance until its files are back.
    hold_interrupted_updates(game_);
    app_.state().manage(game_);
    app_.state().manage(services_);
    app_.state().manage(std::static_pointer_cast<PlayEntry>(play_pipeline(app_, game_, services_)));
    app_.state().manage(
        std::make_shared<game::InstanceWatchers>(paths_, [&app = app_](std::string_view event, const std::string& id) {
          app.emit(event, instance_folder_changed_json(id));
        }));
  }

  // Usage data, sent to the service API when it is on.
  void usage_data() {
    app_.state().manage(jobs_);
    auto telemetry = joined(telemetry_load_);
    // The user's answer as stored: true, false or not decided yet.
    telemetry->remember_consent(settings_.usage_data);
    core::telemetry::record_usage_event(*telemetry, core::telemetry::event::AppStarted{});
    app_.state().manage(telemetry);
    // The game side's maintenance waits for the window; its one read of the
    // instance list also seeds the usage facts.
    app_.state().get<AppState>()->after_shown([jobs = jobs_, game = game_, telemetry] {
      start_game_jobs(*jobs, game, [telemetry](const std::vector<game::InstanceSummary>& list) {
        seed_instance_facts(*telemetry, list);
      });
    });
    core::async::spawn_blocking([telemetry, stop = jobs_->stop] {
      core::telemetry::usage_data_timer(telemetry, stop);
    }).detach();  // ends on the jobs' stop
  }

  void service_api() { app_.state().manage(service_api_client(core_->http().client, api_base_)); }

  // The online account: made from its file before any command can reach
  // it, then checked and refreshed in the background.
  void online_account() {
    online::AccountEndpoints endpoints{core::Endpoints::process().base(core::Endpoint::MinecraftSession), api_base_,
                                       api_environment()};
    online::AccountOptions options;
    options.stop = jobs_->stop;
    auto events = core_->events();
    auto account = online::load_varu_account_state(
        std::move(endpoints), root_, core_->http().client, accounts_,
        [events](std::string_view event, const nlohmann::ordered_json& payload) {
          (*events)(event, payload.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
        },
        std::move(options));
    // Outlives the set-up and the exit: its ping and profile fetch watch no
    // stop signal, so the exit doesn't wait on the network; it holds only the
    // account.
    core::async::spawn_blocking([account] { online::varu_account_refresh_in_background(account); }).detach();
    app_.state().manage(std::move(account));
  }

  // The content state: for now the Modrinth client, one per process,
  // its limiter, caches and retired flag shared by every command and task.
  // The rest of it, the online account and the online state join
  // with their subsystems.
  void content_state() { app_.state().manage(services_->modrinth); }

  // The periodic modpack update checks, started by the front end's ready.
  void modpack_checks() {
    auto checks = std::make_shared<UpdateChecks>();
    checks->check_loop = modpack_update_check_loop;
    checks->stop = jobs_->stop;
    app_.state().manage(std::move(checks));
  }

  // Deep links: those of this start, those handed over later, and the
  // varu:// scheme registered with the desktop.
  void deep_links() {
    auto* links = app_.plugin<desktop::DeepLinkPlugin>();
    if (!links) return;
    app_.listen(desktop::kDeepLinkEvent, [&app = app_](const std::string& payload) {
      const auto doc = core::json::Document::parse(payload);
      if (!doc) return;
      const auto urls = doc->root().array();
      if (!urls) return;
      for (const auto& u : *urls)
        if (auto url = u.string()) handle_deep_link(app, *url);
    });
    for (const auto& url : links->current()) handle_deep_link(app_, url);
    // The desktop's registration reads every application entry it knows:
    // it waits until the window is up.
    std::error_code ec;
    if (std::filesystem::exists("/.flatpak-info", ec)) return;
    auto exe = core::current_exe_path();
    if (!exe) return;
    app_.state().get<AppState>()->after_shown(
        [jobs = jobs_, links, identifier = app_.config().identifier, exe = *exe] {
          jobs->spawn([links, identifier, exe] {
            if (auto r = links->register_schemes(identifier, kProductName, exe); !r)
              core::log::warn(kTarget, "couldn't register varu:// links: {}", r.error().message);
          });
        });
  }

  // The dev host client (managed state `dev`), before any command can run;
  // it starts hosts from this executable.
  core::TextResult<void> dev_host_client() {
    const auto exe = core::current_exe_path();
    if (!exe) return std::unexpected(std::string("the launcher's executable wasn't found"));
    app_.state().manage(std::make_shared<DevState>(new_host_client(root_ / "dev", dev_host_launch(*exe)), jobs_->stop));
    // Dev mode switched in the settings restarts or stops the host-event
    // relay; on at start, the relay runs from now on.
    app_.state().manage(dev_host_settings(app_));
    if (dev_mode_wanted(settings_.dev_mode)) start_event_relay(app_);
    // The live views of test clients by watch id (managed state `watches`).
    app_.state().manage(std::make_shared<dev::ClientWatches>());
    return {};
  }

  void control_and_self_update() {
    // The local control endpoint: registered always, running while dev mode
    // is on.
    control_endpoint_setup(app_, root_, settings_.dev_mode);
    // The self-update: whether this installation can update itself, its
    // status, and the periodic checks' stop signal.
    self_update_kind(app_, application_update_source(kUpdaterPublicKey), jobs_->stop);
  }

  // Quitting on a signal, the background refresh of the accounts, the online
  // endpoints and the security rules job; further closing steps join with
  // their subsystems.
  void closing_and_refresh_jobs() {
    quit_on_signal(app_);
    // The refresh loop waits for hours: the blocking pool holds it.
    core::async::spawn_blocking([store = accounts_, stop = jobs_->stop] {
      auth::accounts::startup_refresh(store, stop);
    }).detach();  // ends on the jobs' stop
    init_online_endpoints(app_);
    security_rules_job(app_, documents_->rules, core_->http().client, jobs_->stop);
    content_manifest_job(documents_->manifest, core_->http().client, jobs_->stop);
    // An installed `varu` tool of another version is brought up to this
    // launcher's, once, a little after the start.
    jobs_->spawn([&app = app_, stop = jobs_->stop] { refresh_cli_at_start(app, kCliRefreshWait, stop); });
  }

  desktop::App& app_;
  const std::filesystem::path root_;
  const core::Paths paths_;
  // Registered with the usage data; the earlier stages' jobs are spawned
  // into it once the window is up.
  const std::shared_ptr<BackgroundJobs> jobs_ = std::make_shared<BackgroundJobs>();
  const std::optional<std::string> api_base_ = api_base_url(api_environment());
  std::shared_ptr<CoreState> core_;
  core::Settings settings_;
  std::shared_ptr<auth::accounts::Accounts> accounts_;
  core::async::JoinHandle<core::Result<std::shared_ptr<auth::accounts::Accounts>>> accounts_load_;
  core::async::JoinHandle<std::shared_ptr<core::telemetry::Telemetry>> telemetry_load_;
  std::shared_ptr<SignedDocuments> documents_;
  std::shared_ptr<GameServices> services_;
  std::shared_ptr<game::Game> game_;
};

}  // namespace

core::TextResult<void> setup_app(desktop::App& app) { return Setup(app).run(); }

}  // namespace varu::app
