#include "dev/manager/lifecycle.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>
#include <re2/re2.h>

#include <algorithm>
#include <system_error>

#include "base/unique_fd.h"
#include "core/async/runtime.h"
#include "core/async/wait.h"
#include "core/ignore.h"
#include "core/log.h"
#include "core/util/beneath.h"
#include "core/util/proc.h"
#include "dev/cleanup/cleanup_plan.h"
#include "dev/machine/java.h"
#include "dev/manager/registry.h"
#include "dev/manager/registry_sync.h"
#include "dev/manager/server_java.h"
#include "dev/manager/server_start.h"
#include "dev/manager/server_status.h"
#include "dev/manager/start_guards.h"
#include "dev/manager/workspace_runtime.h"
#include "dev/manager/world_snapshots.h"
#include "dev/process/console.h"
#include "dev/process/rcon.h"
#include "dev/process/run_file.h"
#include "dev/process/server_files.h"
#include "dev/process/stop.h"
#include "dev/records/folder_trust.h"
#include "dev/records/owner_only.h"
#include "dev/records/running_set.h"
#include "dev/records/server_folder.h"
#include "dev/records/server_folder_sweep.h"

namespace varu::dev {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr std::string_view kTarget = "varu_dev::manager";
using core::async::Clock;

core::CoreError external_error() {
  return core::CoreError::area("dev_external", "This server runs elsewhere: the launcher can't start or stop it.");
}

std::uint64_t ms_since(Clock::time_point start) {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// The operation lock of a server for the caller's scope.
auto hold_operations(ServerEntry& entry) { return entry.operation_lock.lock(core::async::Until::forever()); }

template <class F>
auto blocking(F&& f) {
  auto job = core::async::spawn_blocking(std::forward<F>(f));
  return job.join(core::async::Until::forever());
}

bool stopped_here(const CurrentRun& r) { return std::holds_alternative<CurrentNone>(r); }

// Waits for the server's ports that no other running server holds.
void wait_for_ports(DevManager& manager, const ServerEntry& entry) {
  const Ports p = entry.config().ports;
  std::vector<std::uint16_t> busy;
  for (auto port : {std::optional<std::uint16_t>(p.game), p.rcon, p.steward}) {
    if (port && !port_is_free(*port)) busy.push_back(*port);
  }
  if (!busy.empty()) {
    const std::vector<std::uint16_t> others = other_server_ports(manager, entry.id);
    std::erase_if(busy, [&](std::uint16_t port) { return std::ranges::find(others, port) != others.end(); });
  }
  const auto deadline = Clock::now() + 15s;
  while (!busy.empty()) {
    std::erase_if(busy, [](std::uint16_t port) { return port_is_free(port); });
    if (busy.empty()) return;
    if (Clock::now() >= deadline) {
      core::log::warn(kTarget, "ports {} still busy {} after the stop", fmt::join(busy, ", "), "15 s");
      return;
    }
    core::ignore(core::async::sleep_for(200ms), "a nap with no token ends only at its time");
  }
}

}  // namespace

std::vector<std::uint16_t> other_server_ports(DevManager& manager, std::string_view server_id) {
  std::vector<std::uint16_t> out;
  for (const auto& other : server_handles(manager)) {
    if (other->id == server_id) continue;
    const auto r = current_run(manager, *other);
    if (!std::holds_alternative<CurrentAttached>(r) && !std::holds_alternative<CurrentRunning>(r)) continue;
    const Ports o = other->config().ports;
    out.push_back(o.game);
    if (o.rcon) out.push_back(*o.rcon);
    if (o.steward) out.push_back(*o.steward);
  }
  return out;
}

StopPlan stop_plan(const ServerEntry& entry) {
  if (auto link = entry.link(); link && link->stop) return {*link->stop, link->stop_timeout_s.value_or(30)};
  return {entry.config().kind == ServerKind::Velocity ? "shutdown" : "stop", 30};
}

nlohmann::ordered_json stop_outcome_json(const StopOutcome& o) {
  nlohmann::ordered_json j{
      {"serverId", o.server_id}, {"alreadyStopped", o.already_stopped}, {"stopMs", o.stop_ms}, {"via", o.via}};
  // Only a stop that had to kill says so: the other answers stay as they were.
  if (o.killed) j["killed"] = true;
  return j;
}

namespace {

core::CoreError running_here_error() {
  return core::CoreError::area("dev_server_running", "The server is already running.");
}

core::Result<FoundJava> pick_java(DevManager& manager, std::uint32_t major, const std::optional<std::string>& caller) {
  auto java = blocking([&manager, major, caller] { return choose_server_java(manager, major, caller); });
  if (!java) return core::fail(core::CoreError::io_other("blocking task", "the Java search didn't end"));
  return std::move(*java);
}

// The setting of the server's files that moves its game port: a proxy's
// in velocity.toml, a game server's in server.properties.
std::string_view game_port_setting(ServerKind kind) { return kind == ServerKind::Velocity ? "bind" : "server-port"; }

std::shared_ptr<const re2::RE2> builtin_ready() {
  return std::shared_ptr<const re2::RE2>(&done_seconds_pattern(), [](const re2::RE2*) {});
}

// The rebuild or setup asked for, run by the workspaces' runtime.
core::Status run_prepare_step(DevManager& manager, const std::shared_ptr<ServerEntry>& entry, PrepareStep step) {
  if (const auto& runtime = manager.workspace_runtime()) return runtime->run_requested_action(manager, entry, step);
  const auto link = entry->link();
  return core::fail(link ? unknown_workspace(link->workspace_id) : not_workspace_server_error(step));
}

// A workspace's own rebuild or setup, run as the user at the start's
// request, may make the server's folder anew. Where nobody but the user and
// root can change that folder or one on its way, the folder standing there
// afterwards is the action's, and it is kept as the server's from then on;
// elsewhere the start's own checks decide, as for any folder. Blocking.
void keep_folder_made_by_action(const ServerEntry& entry) {
  const auto link = entry.link();
  if (!link) return;
  auto held = core::FolderHandle::open(link->folder);
  if (!held) return;
  const auto chain = check_folder_chain(*held);
  if (!chain || !chain->writers.empty()) return;
  if (auto kept = open_server_folder(link->folder, entry.record_folder, {.take = true}); !kept)
    core::log::warn(kTarget, "{}: the folder its action made isn't kept: {}", entry.id, kept.error().to_string());
}

// The program word of a workspace's start as a path inside its server's
// folder ("./start.sh", "bin/run"); none for a bare name (found on PATH)
// or an absolute path.
std::optional<fs::path> program_in_folder(std::string_view word) {
  if (word.find('/') == std::string_view::npos || word.starts_with('/')) return std::nullopt;
  while (word.starts_with("./")) word.remove_prefix(2);
  return fs::path(std::string(word));
}

// Whether a file (a link inside followed) stands at `relative` of the held folder.
bool held_file_exists(const core::FolderHandle& folder, const fs::path& relative) {
  auto opened = folder.open_file(relative, O_PATH);
  return opened && *opened;
}

// The plan of a workspace server.
core::Result<LaunchPlan> workspace_plan(DevManager& manager, const std::shared_ptr<ServerEntry>& entry,
                                        const WorkspaceLink& link, const ServerConfig& config,
                                        const core::FolderHandle* held, const StartOptions& options) {
  const auto& runtime = manager.workspace_runtime();
  if (!runtime) return core::fail(unknown_workspace(link.workspace_id));
  const std::shared_ptr<const LoadedWorkspace> workspace = VARU_TRY(runtime->prepare_start(manager, link));
  std::vector<std::string> words = link.start;
  if (std::find(words.begin(), words.end(), "{java}") != words.end()) {
    const FoundJava java = VARU_TRY(pick_java(manager, link.java.value_or(21), options.java));
    for (auto& word : words)
      if (word == "{java}") word = java.path.string();
  }
  const std::string word = words.empty() ? "./start.sh" : words.front();
  std::string program = runtime->resolve_path(word, link.folder);
  const fs::path program_path(program);
  // A program of the server's folder runs from the held folder, named from
  // it (the process's folder), and is looked for there.
  const std::optional<fs::path> inside = held ? program_in_folder(word) : std::nullopt;
  bool missing = false;
  if (inside) {
    missing = !blocking([held, rel = *inside] { return held_file_exists(*held, rel); }).value_or(false);
  } else {
    std::error_code ec;
    missing = std::distance(program_path.begin(), program_path.end()) >= 2 && !fs::exists(program_path, ec);
  }
  if (missing) {
    return core::fail(core::CoreError::area("dev_start_failed", fmt::format("{} doesn't exist.", program), {},
                                            "set the server up first (its workspace's setup action)"));
  }
  if (inside) program = "./" + inside->generic_string();
  std::vector<ServerPort> ports;
  if (config.ports.game != 0) ports.push_back({config.ports.game, game_port_setting(link.kind)});
  if (config.ports.rcon && *config.ports.rcon != 0) ports.push_back({*config.ports.rcon, "rcon.port"});
  VARU_TRY_VOID(busy_ports_error(ports));
  std::shared_ptr<const re2::RE2> ready = builtin_ready();
  if (link.ready) {
    auto compiled = std::make_shared<const re2::RE2>(*link.ready, re2::RE2::Quiet);
    if (!compiled->ok()) {
      return core::fail(core::CoreError::invalid_input(fmt::format("Invalid ready regex: {}.", compiled->error())));
    }
    ready = std::move(compiled);
  }
  LaunchPlan plan;
  if (held) {
    plan.plugins = blocking([held, kind = link.kind] {
                     return folder_plugins(*held, kind);
                   }).value_or(std::vector<PluginPackage>{});
  } else {
    plan.plugins = VARU_TRY(folder_plugins(link.folder, entry->record_folder, link.kind));
  }
  for (auto& [name, value] : runtime->server_env(manager, *workspace)) {
    if (!link.env.contains(name)) plan.env.emplace_back(std::move(name), std::move(value));
  }
  plan.env.insert(plan.env.end(), link.env.begin(), link.env.end());
  plan.server_id = entry->id;
  plan.program = program;
  if (!words.empty()) plan.args.assign(words.begin() + 1, words.end());
  plan.work_dir = link.folder;
  plan.run_folder = entry->record_folder;
  plan.process_name = link.process_name;
  plan.ready = std::move(ready);
  plan.seed = next_run_seed(*entry);
  plan.kind = link.kind;
  return plan;
}

// The jar as the Java command line names it: from the server's folder,
// which the process runs in, when it lies there.
std::string jar_argument(const fs::path& files, const std::string& jar) {
  const fs::path path(jar);
  if (!path.is_absolute()) return jar;
  const fs::path relative = path.lexically_normal().lexically_relative(files.lexically_normal());
  if (relative.empty() || *relative.begin() == "..") return jar;
  return relative.string();
}

// The plan of a launcher-made server with a jar, whose folder `held` is
// checked and held (its jar named from it, its plugins listed through it).
core::Result<LaunchPlan> launcher_plan(DevManager& manager, const std::shared_ptr<ServerEntry>& entry,
                                       ServerConfig config, const core::FolderHandle& held,
                                       const StartOptions& options) {
  if (config.kind != ServerKind::Velocity && !blocking([&held] { return eula_accepted(held); }).value_or(false))
    return core::fail(eula_required_error());
  const FoundJava java = VARU_TRY(pick_java(manager, config.java_major.value_or(17), options.java));
  std::vector<ServerPort> ports{{config.ports.game, game_port_setting(config.kind)}};
  if (config.ports.rcon) ports.push_back({*config.ports.rcon, "rcon.port"});
  if (config.ports.steward) ports.push_back({*config.ports.steward, {}});
  VARU_TRY_VOID(busy_ports_error(ports));

  if (options.cds) config.launch.cds = *options.cds;
  const fs::path cds_folder = entry->record_folder / "cds";
  if (config.launch.cds) {
    std::error_code ec;
    fs::create_directories(cds_folder, ec);
    if (ec) return core::fail(core::CoreError::io(cds_folder, ec));
  }
  LaunchPlan plan;
  plan.args = server_jvm_args(config, java, cds_archive_path(cds_folder, java));
  plan.args.emplace_back("-jar");
  plan.args.push_back(jar_argument(held.path(), *config.jar));
  for (auto& arg : server_game_args(config.kind)) plan.args.push_back(std::move(arg));
  plan.plugins = blocking([&held, kind = config.kind] {
                   return folder_plugins(held, kind);
                 }).value_or(std::vector<PluginPackage>{});
  plan.server_id = entry->id;
  plan.program = java.path;
  plan.work_dir = held.path();
  plan.run_folder = entry->record_folder;
  plan.ready = builtin_ready();
  plan.seed = next_run_seed(*entry);
  plan.kind = config.kind;
  return plan;
}

bool missing_folder(const core::CoreError& e) {
  const auto* io = e.get<core::IoError>();
  return io && io->source.code == std::errc::no_such_file_or_directory;
}

}  // namespace

core::Result<ServerInfo> start_dev_server(DevManager& manager, const std::shared_ptr<ServerEntry>& entry,
                                          const StartOptions& asked) {
  // A start that names no Java (a profile's, the command line's, an agent's)
  // takes the one this server last started with in this host: a Java chosen
  // for it once holds for the session.
  StartOptions options = asked;
  if (!options.java) {
    if (auto last = entry->last_start_options()) options.java = std::move(last->java);
  }
  const CurrentRun current = current_run(manager, *entry);
  if (std::holds_alternative<CurrentAttached>(current)) return core::fail(running_here_error());
  if (const auto* outside = std::get_if<CurrentRunning>(&current)) {
    return core::fail(core::CoreError::area(
        "dev_server_running", "The server is already running, outside the dev host: take it over to run it here.", {},
        fmt::format("pid {}", outside->pid)));
  }
  if (std::holds_alternative<CurrentExternal>(current)) return core::fail(external_error());
  VARU_TRY_VOID(memory_budget_error(manager));
  if (options.rebuild || options.setup) {
    VARU_TRY_VOID(run_prepare_step(manager, entry, options.rebuild ? PrepareStep::Rebuild : PrepareStep::Setup));
    if (!blocking([&entry] {
          keep_folder_made_by_action(*entry);
          return true;
        }))
      core::log::warn(kTarget, "{}: the look at the folder its action made didn't end", entry->id);
  }
  const auto link = entry->link();
  const auto files = server_files_dir(entry->config(), manager.dev_home() / "servers");
  if (!link && !files) {
    return core::fail(
        core::CoreError::area("dev_external", "This server runs elsewhere: the launcher has no access to its files."));
  }
  // The server's folder is checked and held before anything there is read
  // or changed, and the server runs in that held folder: a folder moved into
  // its place at any time changes nothing the start does or the server
  // sees, and a refusal leaves everything as it was.
  std::optional<core::FolderHandle> held;
  // A folder that isn't there yet: nothing there to read or change, and no
  // process starts in it (the plan names what is missing).
  std::optional<core::CoreError> unopened;
  if (files) {
    auto opened = blocking([dir = *files, record = entry->record_folder] { return open_server_folder(dir, record); });
    if (!opened) return core::fail(core::CoreError::io_other("blocking task", "the folder's open didn't end"));
    if (*opened) {
      held.emplace(std::move(**opened));
    } else if (missing_folder(opened->error())) {
      unopened = std::move(*opened).error();
    } else {
      return core::fail(std::move(*opened).error());
    }
  }
  // Before anything of the folder is read or run: someone else who can
  // rename or replace it, or a folder on its way, could put their own jar
  // where the JVM finds it by its path, so the start goes on only in a
  // folder the user alone can change or trusts as it stands.
  if (held) {
    auto trusted = blocking([&manager, &held, trust = options.trust_folder] {
      return require_folder_trust(manager.dev_home(), *held, "start this server", trust);
    });
    if (!trusted) return core::fail(core::CoreError::io_other("blocking task", "the folder's check didn't end"));
    VARU_TRY_VOID(std::move(*trusted));
  }
  if (!link && held) {
    const ServerConfig config = entry->config();
    // A launcher-made server's ports are its record's until its own files
    // move them (a workspace server's files are read again by every sync).
    // Its server.properties holds its RCON password: one written before it
    // was made owner-only becomes so at this start.
    const bool made_here = std::holds_alternative<ManagedLocation>(config.location);
    auto taken = blocking([&manager, &entry, &held, made_here]() -> core::Result<bool> {
      if (made_here) VARU_TRY_VOID(make_owner_only_file(*held, kServerPropertiesFile));
      return take_file_ports(manager.dev_home(), *entry, *held);
    });
    if (!taken) return core::fail(core::CoreError::io_other("blocking task", "the ports' read didn't end"));
    if (VARU_TRY(std::move(*taken))) server_statuses_future(manager);
  }
  const ServerConfig config = entry->config();
  // What others could do through the server's files: a server.properties
  // they may read (which gives away the RCON password). The start goes on
  // and says so.
  std::vector<std::string> warnings;
  if (held) {
    auto said = blocking([&held, record = entry->record_folder, game = config.kind != ServerKind::Velocity] {
      std::vector<std::string> out;
      if (game) {
        if (auto readable = readable_rcon_password_warning(*held)) out.push_back(std::move(*readable));
      }
      // Worlds a restore cut short left from two snapshots run, and are said.
      if (auto cut = restore_cut_short_warning(record)) out.push_back(std::move(*cut));
      return out;
    });
    if (said) warnings = std::move(*said);
  }
  // Old rotated logs and crash reports go before the server starts, and so
  // do the copies saves cut short left anywhere in its folder.
  if (held) {
    core::ignore(blocking([dir = *files, record = entry->record_folder] { sweep_server_folder_temps(dir, record); }),
                 "the sweep is done as well as it can be");
    const std::uint32_t keep_files = link ? link->log_keep_files.value_or(kDefaultKeepLogFiles) : kDefaultKeepLogFiles;
    const std::uint32_t keep_days = link ? link->log_keep_days.value_or(kDefaultKeepLogDays) : kDefaultKeepLogDays;
    core::ignore(blocking([dir = *files, record = entry->record_folder, keep_files, keep_days] {
                   prune_server_logs_now(dir, record, keep_files, keep_days);
                 }),
                 "pruning is done as well as it can be");
  }
  StartOptions remembered = options;
  remembered.rebuild = false;
  std::optional<std::chrono::seconds> wait;
  LaunchPlan plan;
  if (link) {
    remembered.setup = false;
    plan = VARU_TRY(workspace_plan(manager, entry, *link, config, held ? &*held : nullptr, options));
    if (unopened) {
      return core::fail(core::CoreError::area("dev_start_failed", fmt::format("{} doesn't exist.", files->string()), {},
                                              "set the server up first (its workspace's setup action)"));
    }
    if (options.wait) wait = std::chrono::seconds(options.timeout_secs.value_or(link->ready_timeout_s));
  } else {
    if (!config.jar) return core::fail(core::CoreError::area("dev_no_jar", "This server has no jar to start."));
    if (unopened) return core::fail(std::move(*unopened));
    plan = VARU_TRY(launcher_plan(manager, entry, config, *held, options));
    if (options.wait) wait = std::chrono::seconds(options.timeout_secs.value_or(240));
  }
  // The warnings stay with the server's record until its next start.
  for (const auto& warning : warnings) core::log::warn(kTarget, "{}: {}", entry->id, warning);
  entry->start_warnings.set(warnings);
  auto started = start_server_process(manager, entry, plan, std::move(remembered), wait, held ? &*held : nullptr);
  if (!started) entry->start_warnings.set({});
  return started;
}

core::Result<ServerInfo> start_and_refresh(DevManager& manager, const std::shared_ptr<ServerEntry>& entry,
                                           const StartOptions& options) {
  auto result = start_dev_server(manager, entry, options);
  if (options.rebuild || options.setup) {
    const bool had = entry->preparing().has_value();
    entry->set_preparing(std::nullopt);
    if (had) server_statuses_future(manager);
  }
  return result;
}

namespace {

// The options a required server or a backend starts with.
StartOptions dependency_options(const StartOptions& o, bool keep_rebuild) {
  return StartOptions{.wait = true, .timeout_secs = o.timeout_secs, .java = o.java, .with_network = false,
                      .rebuild = keep_rebuild && o.rebuild, .setup = o.setup, .cds = o.cds};
}

}  // namespace

core::Result<ServerInfo> start_server_with_backends(DevManager& manager, std::string_view id,
                                                    const StartOptions& options) {
  sync_servers(manager, true);
  const auto entry = VARU_TRY(find_dev_server(manager, id));
  if (options.with_network) {
    const auto link = entry->link();
    for (const auto& required : link ? link->required : std::vector<std::string>{}) {
      auto other = find_dev_server(manager, required);
      if (!other || !stopped_here(current_run(manager, **other))) continue;
      VARU_TRY_VOID(start_server_with_backends(manager, (*other)->id, dependency_options(options, false)));
    }
    const auto network = entry->config().network;
    if (network && network->role == NetworkRole::Proxy) {
      for (const auto& other : server_handles(manager)) {
        const auto n = other->config().network;
        if (other == entry || !n || n->id != network->id || n->role != NetworkRole::Backend) continue;
        if (!stopped_here(current_run(manager, *other))) continue;
        VARU_TRY_VOID(start_server_with_backends(manager, other->id, dependency_options(options, true)));
      }
    }
  }
  auto guard = hold_operations(*entry);
  return start_and_refresh(manager, entry, options);
}

core::Result<StopOutcome> stop_process(DevManager& manager, const std::shared_ptr<ServerEntry>& entry,
                                       std::chrono::seconds timeout) {
  StopOutcome out{.server_id = entry->id};
  const std::string command = stop_plan(*entry).command;
  const CurrentRun current = current_run(manager, *entry);
  if (std::holds_alternative<CurrentExternal>(current)) return core::fail(external_error());
  if (std::holds_alternative<CurrentNone>(current)) {
    out.already_stopped = true;
    server_statuses_future(manager);
    return out;
  }
  if (const auto* a = std::get_if<CurrentAttached>(&current)) {
    out.via = "stdin";
    out.stop_ms = await_server_exit(*a->run, command, timeout, run_event_sink(manager));
    out.killed = a->run->killed.load();
  } else {
    const std::uint32_t pid = std::get<CurrentRunning>(current).pid;
    const auto start = Clock::now();
    bool termed = false;
    if (rcon_command(entry->rcon, entry->config(), command)) {
      out.via = "rcon";
    } else if (pid != 0 && ::kill(static_cast<pid_t>(pid), SIGTERM) == 0) {
      out.via = "signal";
      termed = true;
    } else {
      return core::fail(core::CoreError::area("dev_stop_failed", "The server couldn't be stopped.", {},
                                              fmt::format("pid {}: no RCON and no signal", pid)));
    }
    // A caller's time-out may be far beyond what the clock holds.
    auto deadline = timeout > Clock::time_point::max() - start ? Clock::time_point::max() : start + timeout;
    while (pid_alive(pid)) {
      if (Clock::now() >= deadline) {
        if (out.via == "rcon" && !termed && ::kill(static_cast<pid_t>(pid), SIGTERM) == 0) {
          termed = true;
          deadline = deadline > Clock::time_point::max() - 10s ? Clock::time_point::max() : deadline + 10s;
          continue;
        }
        return core::fail(core::CoreError::area("dev_stop_failed", "The server didn't stop in time.", {},
                                                fmt::format("pid {}", pid)));
      }
      core::ignore(core::async::sleep_for(200ms), "a nap with no token ends only at its time");
    }
    std::error_code ec;
    fs::remove(run_file_path(entry->record_folder), ec);
    entry->rcon.reset();
    manager.process_tables().clear();
    out.stop_ms = ms_since(start);
  }
  wait_for_ports(manager, *entry);
  server_statuses_future(manager);
  return out;
}

core::Result<StopOutcome> force_stop_server(DevManager& manager, std::string_view id) {
  const auto entry = VARU_TRY(find_dev_server(manager, id));
  StopOutcome out{.server_id = entry->id, .via = "kill"};
  const CurrentRun current = current_run(manager, *entry);
  if (std::holds_alternative<CurrentExternal>(current)) return core::fail(external_error());
  if (std::holds_alternative<CurrentNone>(current)) {
    out.already_stopped = true;
    return out;
  }
  const auto start = Clock::now();
  bool ended = false;
  if (const auto* a = std::get_if<CurrentAttached>(&current)) {
    ended = force_run_exit(*a->run);
  } else {
    const std::uint32_t pid = std::get<CurrentRunning>(current).pid;
    if (pid != 0) ::kill(static_cast<pid_t>(pid), SIGKILL);
    ended = core::proc::wait_process_gone(pid, std::chrono::steady_clock::now() + kStopSignalLimit);
  }
  if (!ended)
    return core::fail(core::CoreError::area("dev_stop_failed", "The server didn't stop in time.", {},
                                            fmt::format("{}: still running after the kill", entry->id)));
  out.killed = true;
  out.stop_ms = ms_since(start);
  core::ignore(blocking([&manager, sid = entry->id] { manager.note_server_running(sid, false); }),
               "the note gives nothing back");
  server_statuses_future(manager);
  return out;
}

std::chrono::seconds stop_timeout_of(std::uint64_t secs) {
  constexpr auto kFurthest = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::nanoseconds::max());
  return std::chrono::seconds(
      static_cast<std::int64_t>(std::min<std::uint64_t>(secs, static_cast<std::uint64_t>(kFurthest.count()))));
}

core::Result<StopOutcome> stop_server(DevManager& manager, std::string_view id,
                                      std::optional<std::chrono::seconds> timeout, bool forget) {
  const auto entry = VARU_TRY(find_dev_server(manager, id));
  core::Result<StopOutcome> outcome;
  {
    auto guard = hold_operations(*entry);
    outcome = stop_process(manager, entry, timeout.value_or(std::chrono::seconds(stop_plan(*entry).timeout_s)));
  }
  if (outcome && forget) {
    core::ignore(blocking([&manager, sid = entry->id] {
                   manager.note_server_running(sid, false);
                 }),
                 "the note gives nothing back");
  }
  return outcome;
}

core::Result<ServerInfo> restart_server_now(DevManager& manager, const std::shared_ptr<ServerEntry>& entry,
                                            bool rebuild, bool wait) {
  const auto timeout = std::chrono::seconds(stop_plan(*entry).timeout_s);
  if (auto run = entry->run(); run && !run_status_ended(run->status())) run->restarting.store(true);
  VARU_TRY_VOID(stop_process(manager, entry, timeout));
  const auto last = entry->last_start_options().value_or(StartOptions{});
  const StartOptions options{.wait = wait, .timeout_secs = last.timeout_secs, .java = last.java, .with_network = false,
                             .rebuild = rebuild, .setup = last.setup, .cds = last.cds};
  return start_and_refresh(manager, entry, options);
}

core::Result<ServerInfo> restart_server(DevManager& manager, std::string_view id, bool rebuild) {
  const auto entry = VARU_TRY(find_dev_server(manager, id));
  auto guard = hold_operations(*entry);
  return restart_server_now(manager, entry, rebuild, true);
}

}  // namespace varu::dev
