#include "dev/host/dev_host.h"

#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

#include "auth/accounts.h"
#include "base/guarded.h"
#include "core/async/runtime.h"
#include "core/async/timer.h"
#include "core/async/wait.h"
#include "core/download/batch.h"
#include "core/endpoints.h"
#include "core/http/factories.h"
#include "core/ignore.h"
#include "core/log.h"
#include "core/settings.h"
#include "core/sys.h"
#include "core/task.h"
#include "core/util/fs.h"
#include "core/util/paths.h"
#include "core/util/random_token.h"
#include "core/util/time.h"
#include "dev/bots/bot_run_queries.h"
#include "dev/deploy/project_deploy.h"
#include "dev/host/dev_events.h"
#include "dev/host/host_info.h"
#include "dev/host/host_lock.h"
#include "dev/host/host_server.h"
#include "dev/host/host_state.h"
#include "dev/host/mcp_endpoint.h"
#include "dev/host/server_list.h"
#include "dev/host/stop_signals.h"
#include "dev/machine/java_service.h"
#include "dev/manager/lifecycle.h"
#include "dev/manager/linked_projects.h"
#include "dev/manager/registry_sync.h"
#include "dev/manager/resume.h"
#include "dev/manager/server_status.h"
#include "dev/records/owner_only.h"
#include "dev/share/share_state_file.h"
#include "dev/share/share_switch.h"
#include "dev/templates/template_services.h"
#include "dev/workspace/workspace_services.h"
#include "game/java/probe.h"
#include "game/java/prune.h"
#include "game/java/runtime_sources.h"
#include "game/meta/local_sources.h"
#include "game/state/game.h"

namespace varu::dev {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "varu_dev::host";
constexpr auto kReaperPeriod = std::chrono::seconds(60);
// How long the shut-down waits for a canceled bot test to write its report.
constexpr auto kBotTestEndBound = std::chrono::seconds(90);
// The longest the host waits for its ended event streams to write what they
// let out, so a client that reads slowly can't hold the shut-down.
constexpr auto kStreamsEndBound = std::chrono::seconds(10);
// How long a host whose lifeline closed may take to stop before the
// process ends anyway: more than the shut-down's own bounds together.
constexpr auto kLifelineStopBound = std::chrono::seconds(180);

void log_with(core::log::Level level, std::string message, core::log::Fields fields) {
  if (core::log::enabled(level, kTarget)) core::log::write(level, kTarget, message, fields);
}

// The usernames of the store's offline accounts, made operators of new
// servers.
OpNameSource offline_names(std::shared_ptr<auth::accounts::Accounts> accounts) {
  return [accounts = std::move(accounts)] {
    return accounts->with_file([](const auth::AccountsFile& file) {
      std::vector<std::string> names;
      for (const auto& a : file.accounts) {
        if (a.kind == auth::AccountKind::Offline) names.push_back(a.username);
      }
      return names;
    });
  };
}

// Stops the servers this host holds, the last started first.
void stop_held_servers(DevManager& manager) {
  std::vector<std::string> held;
  for (const auto& s : server_statuses(manager)) {
    if (s.attached) held.push_back(s.id);
  }
  const auto ordered = order_servers_for_start(manager, held);
  for (auto it = ordered.rbegin(); it != ordered.rend(); ++it) {
    if (auto stopped = stop_server(manager, *it, std::nullopt, false); !stopped)
      log_with(core::log::Level::Warn, fmt::format("didn't stop: {}", core::error_user_message(stopped.error())),
               {{"server", *it}});
  }
}

// Keeps an object for the rest of the process.
void keep_until_exit(std::shared_ptr<void> object) {
  static auto* kept = new base::Guarded<std::vector<std::shared_ptr<void>>>();
  kept->with([&](auto& objects) { objects.push_back(std::move(object)); });
}

// Removes `host.json` when it still names this process.
void remove_own_host_info(const fs::path& dev_home, std::uint32_t pid) {
  const auto text = core::read_whole_file(host_info_path(dev_home));
  if (!text) return;
  const auto info = parse_host_info(*text);
  if (!info || info->pid != pid) return;
  std::error_code ec;
  fs::remove(host_info_path(dev_home), ec);
}

}  // namespace

void stop_idle_lean_clients(DevManager& manager, const core::async::CancelToken& shutdown) {
  core::async::Interval beat(core::async::Clock::now(), kReaperPeriod);
  while (beat.tick(shutdown)) {
    const std::uint64_t minutes = dev_settings_snapshot(manager).client_idle_minutes;
    if (minutes == 0) continue;
    const std::uint64_t threshold = minutes > std::numeric_limits<std::uint64_t>::max() / 60000
                                        ? std::numeric_limits<std::uint64_t>::max()
                                        : minutes * 60000;
    for (const auto& id : idle_lean_client_ids(manager.test_clients(), core::now_unix_ms(), threshold)) {
      log_with(core::log::Level::Info, fmt::format("lean test client idle for {} min: stopping it", minutes),
               {{"client", id}});
      (void)stop_test_clients(manager.test_clients(), {id});
    }
  }
}

namespace {

// One run of the host, its stages in the order `run` takes them; what a
// stage makes, the later ones use.
class Host {
 public:
  Host(const fs::path& data_root, std::shared_ptr<auth::accounts::Accounts> accounts, int lifeline)
      : data_root_(data_root),
        paths_{data_root},
        dev_home_(paths_.dev_dir()),
        accounts_(std::move(accounts)),
        lifeline_(lifeline) {}

  core::Status run() {
    VARU_TRY_VOID(make_dev_home());
    VARU_TRY_VOID(take_lock());
    VARU_TRY_VOID(open_manager());
    prune_java_runtimes();
    take_servers();
    VARU_TRY_VOID(serve());
    VARU_TRY_VOID(announce());
    start_reaper();
    wait_for_shutdown();
    wind_down();
    return {};
  }

 private:
  // Owner-only: it holds the servers' RCON passwords and the host's token.
  core::Status make_dev_home() { return make_owner_only_folder(dev_home_); }

  core::Status take_lock() {
    lock_ = VARU_TRY(acquire_host_lock(dev_home_ / "host.lock"));
    if (!lock_)
      return core::fail(core::CoreError::area("dev_host_running", "A dev host already runs for this launcher."));
    return {};
  }

  // The game state behind the Java service and the test clients: the Java
  // store, the launcher's settings as the file holds them at each use, and
  // what installs and content need (metadata, loaders, Modrinth, downloads,
  // the cached content manifest); then the dev server manager over them.
  core::Status open_manager() {
    const auto http = VARU_TRY(core::http_new(paths_));
    auto downloader = std::make_shared<const core::Downloader>(http.client, core::DownloadPolicy{});
    tasks_ = core::new_task_list(task_event_sink(events_));
    const GameServiceParts parts{
        .http = http,
        .downloader = downloader,
        .endpoints = core::Endpoints::process(),
        .java_urls = game::java::JavaSourceUrls::defaults(),
        .probes = std::make_shared<game::java::ProbeCache>(paths_.cache_dir() / "java-probes.json")};
    game::set_local_sources_root(data_root_);
    game::GameOptions game_options{
        .paths = paths_,
        .settings = [root = data_root_] { return core::load_settings_file(root).value_or(core::Settings{}); },
        .tasks = tasks_};
    wire_dev_game_options(game_options, parts);
    auto game = game::Game::create(std::move(game_options));
    auto java_service = java_service_new(JavaStoreContext{.game = game,
                                                          .http = parts.http,
                                                          .downloader = parts.downloader,
                                                          .urls = parts.java_urls,
                                                          .probes = parts.probes},
                                         tasks_);
    auto game_services = template_services_new(game, parts);
    manager_ = VARU_TRY(new_server_manager(
        dev_home_,
        with_workspaces(DevServices{
            .events = dev_event_sink(events_, notices_),
            .net = std::make_shared<const DevNet>(DevNet{http, downloader, core::Endpoints::process()}),
            .op_names = accounts_ ? offline_names(accounts_) : OpNameSource{},
            .java = [java_service](std::uint32_t major) { return java_service->prepare(major); },
            .project_deployer = std::make_shared<LinkedProjectDeployer>(),
            .game = std::move(game_services),
        })));
    // The run tasks of the servers it adopts or starts hold the manager until
    // they see their process end; the host's process ends first (also after a
    // failed start), so the manager is never waited for.
    keep_until_exit(manager_);
    return {};
  }

  // Runtimes no instance uses any more, removed beside the start; the
  // shut-down waits for the removal to end.
  void prune_java_runtimes() {
    state_->background.spawn_blocking([paths = paths_] { game::java::prune_java_runtimes(paths); });
  }

  // The servers still running are adopted; linked projects are watched.
  void take_servers() {
    manager_->set_host_flag();
    manager_->turn_adoption_on();
    sync_servers(*manager_, true);
    start_project_watches(*manager_);
  }

  // The API bound and served, with the host's record, the shares, the
  // bench MCP server and the server list's watcher.
  core::Status serve() {
    server_ = VARU_TRY(HostServer::bind());
    state_->info.url = fmt::format("http://127.0.0.1:{}", server_->port());
    state_->info.token = core::random_hex_token(32);
    state_->info.pid = static_cast<std::uint32_t>(::getpid());
    state_->info.protocol = kHostProtocol;
    state_->info.version = std::string(core::kLauncherVersion);
    state_->info.started_at = core::now_rfc3339();
    const auto exe = core::current_exe_path();
    state_->info.exe = exe ? exe->string() : std::string();
    state_->manager = manager_;
    state_->tasks = tasks_;
    state_->events = events_;
    state_->server_list = create_server_list_state(dev_home_, state_->info.url);
    cleanup_stale_shares(*state_->shares, *manager_);
    state_->mcp = make_mcp_context(manager_, tasks_, state_->shares, state_->bot_tests);
    if (auto mcp = start_mcp_listener(state_->mcp); !mcp)
      log_with(core::log::Level::Warn,
               fmt::format("Dev MCP didn't start: {} {}", core::error_user_message(mcp.error()),
                           core::error_detail(mcp.error()).value_or("")),
               {});

    // The streams outlive the shutdown token until the shares' off events are out.
    state_->streams_end = core::async::CancelToken();
    server_->serve(state_);
    watcher_ = core::async::spawn_blocking([state = state_, take = waiting_events_of(notices_.subscribe())] {
      watch_server_list(*state->manager, *state->server_list, state->shutdown, take);
    });
    return {};
  }

  // `host.json` written, and the start logged.
  core::Status announce() {
    VARU_TRY_VOID(write_host_info_file(dev_home_, state_->info));
    log_with(core::log::Level::Info,
             fmt::format("dev host {} on {} (pid {}), Dev MCP {}", state_->info.version, state_->info.url,
                         state_->info.pid, mcp_endpoint_url(mcp_info(*state_->mcp)).value_or("")),
             {});
    return {};
  }

  void start_reaper() {
    reaper_ = core::async::spawn_blocking(
        [manager = manager_, token = state_->shutdown] { stop_idle_lean_clients(*manager, token); });
  }

  // A signal cancels the shutdown token as the shutdown method does; when
  // the handlers can't be set, only the method stops the host. The end of
  // the lifeline does too, with the servers: what started the host is gone,
  // and a stop that hangs still ends the process once its bound passed.
  void wait_for_shutdown() {
    const auto signals = StopSignals::watch(state_->shutdown, lifeline_, [state = state_] {
      log_with(core::log::Level::Info, "the process that started the dev host is gone", {});
      state->stop_servers.store(true);
      // The backstop is the kernel's alarm, whose signal ends the process by
      // its default action: it needs no thread of ours, and a hung runtime
      // can't hold it back.
      ::alarm(static_cast<unsigned>(kLifelineStopBound.count()));
    });
    const core::async::CancelToken stop[] = {state_->shutdown};
    core::ignore(core::async::wait_first(stop, core::async::Until::forever()), "the shutdown token is the only event");
  }

  void wind_down() {
    // The shares stop first and tell their watchers so; then the event
    // streams end.
    stop_all_shares(state_->shares, manager_);
    state_->streams_end->cancel();

    const bool stop_servers = state_->stop_servers.load();
    log_with(core::log::Level::Info,
             fmt::format("dev host stopping{}", stop_servers ? " with its servers" : " (its servers keep running)"),
             {});
    if (stop_servers) stop_held_servers(*manager_);
    core::ignore(watcher_->join(core::async::Until::forever()),
                 "the watcher only has to be over; a panic of its own is logged");
    close_server_list(*manager_, *state_->server_list);

    // A bot test still going is canceled: it stops its bots and writes its
    // report before the host goes.
    if (auto run = state_->bot_tests->unfinished())
      core::ignore(cancel_run(*state_->bot_tests, run->id()), "the status is for a caller");
    core::ignore(state_->bot_tests->wait_tasks(core::async::Until::timeout(kBotTestEndBound)),
                 "a run that doesn't end in time is left to its task");
    core::ignore(stop_all_test_clients(manager_->test_clients()), "the ids of the stopped clients are for a caller");
    core::ignore(stop_mcp_listener(*state_->mcp), "whether an endpoint ran is for a caller");
    remove_own_host_info(dev_home_, state_->info.pid);
    core::ignore(reaper_->join(core::async::Until::forever()),
                 "the reaper only has to be over; a panic of its own is logged");
    join_background();
    // The streams' threads may not have written the shares' off events yet;
    // the process ending now would lose them.
    if (!state_->streams.wait_none(core::async::Until::timeout(kStreamsEndBound)))
      log_with(core::log::Level::Warn, "an event stream didn't end in time", {});
    server_->stop();
    lock_.reset();
  }

  // The host's own background tasks (the runtime removal, the shutdown
  // call's delay), each bounded: every one's end, whatever it was.
  void join_background() {
    state_->background.cancel_all();
    for (;;) {
      auto ended = state_->background.reap(core::async::Until::forever());
      if (!ended && ended.error() == core::async::WaitError::Closed) return;
    }
  }

  const fs::path data_root_;
  const core::Paths paths_;
  const fs::path dev_home_;
  const std::shared_ptr<auth::accounts::Accounts> accounts_;
  const int lifeline_;
  std::optional<HostLock> lock_;
  // The event channel; the host keeps only senders, each stream subscribes.
  HostEventSender events_{kHostEventCapacity};
  // The server list's watcher reads names only, once a tick.
  HostEventSender notices_{kHostEventCapacity};
  std::shared_ptr<core::TaskList> tasks_;
  std::shared_ptr<DevManager> manager_;
  std::unique_ptr<HostServer> server_;
  const std::shared_ptr<HostState> state_ = std::make_shared<HostState>();
  std::optional<core::async::JoinHandle<void>> watcher_;
  std::optional<core::async::JoinHandle<void>> reaper_;
};

}  // namespace

core::Status dev_host(const fs::path& data_root, std::shared_ptr<auth::accounts::Accounts> accounts, int lifeline) {
  return Host(data_root, std::move(accounts), lifeline).run();
}

}  // namespace varu::dev
