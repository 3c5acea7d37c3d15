#include "dev/manager/lifecycle.h"

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <thread>

#include "base/unique_fd.h"
#include "core/async/runtime.h"
#include "core/ignore.h"
#include "core/log.h"
#include "dev/cleanup/cleanup_plan.h"
#include "dev/machine/java.h"
#include "dev/manager/registry.h"
#include "dev/manager/registry_sync.h"
#include "dev/manager/server_start.h"
#include "dev/manager/server_status.h"
#include "dev/manager/workspace_sources.h"
#include "dev/process/console.h"
#include "dev/process/rcon.h"
#include "dev/process/run_file.h"
#include "dev/process/server_files.h"
#include "dev/process/stop.h"
#include "dev/records/running_set.h"

namespace varu::dev {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr std::string_view kTarget = "varu_dev::manager";
using Clock = std::chrono::steady_clock;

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
    std::this_thread::sleep_for(200ms);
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
  return {{"serverId", o.server_id}, {"alreadyStopped", o.already_stopped}, {"stopMs", o.stop_ms}, {"via", o.via}};
}

std::vector<std::string> dev_server_jvm_flags(const ServerConfig& c, std::uint32_t java_major,
                                              const std::optional<fs::path>& cds_archive) {
  const std::uint32_t max_heap = c.memory_mb <= 256 ? 256 : c.memory_mb;
  const std::uint32_t min_heap = c.kind == ServerKind::Velocity ? 128 : std::min<std::uint32_t>(512, max_heap);
  std::vector<std::string> flags = {fmt::format("-Xms{}M", min_heap), fmt::format("-Xmx{}M", max_heap),
                                    "-XX:+UseSerialGC"};
  if (java_major >= 25) flags.emplace_back("-XX:+UseCompactObjectHeaders");
  if (c.launch.c1_only) flags.emplace_back("-XX:TieredStopAtLevel=1");
  if (c.launch.cds && cds_archive && java_major > 18) {
    flags.emplace_back("-XX:+AutoCreateSharedArchive");
    flags.push_back(fmt::format("-XX:SharedArchiveFile={}", cds_archive->string()));
    flags.emplace_back("-Xlog:cds=off");
    flags.emplace_back("-Xlog:cds+dynamic=off");
  }
  for (const char* f : {"-Dterminal.jline=false", "-Dterminal.ansi=true", "-Dfile.encoding=UTF-8"}) flags.emplace_back(f);
  flags.insert(flags.end(), c.launch.jvm_args.begin(), c.launch.jvm_args.end());
  return flags;
}

bool port_is_free(std::uint16_t port) {
  const base::UniqueFd socket_fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const int fd = socket_fd.get();
  if (fd < 0) return false;
  // As a server binds: a closed connection waiting out its time doesn't count.
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  return free;
}

core::Result<ServerInfo> start_dev_server(DevManager& manager, const std::shared_ptr<ServerEntry>& entry,
                                          const StartOptions& options) {
  sync_servers(manager, true);
  ServerConfig config = entry->config();
  if (std::holds_alternative<ExternalLocation>(config.location)) return core::fail(external_error());
  if (!stopped_here(current_run(manager, *entry))) {
    return core::fail(core::CoreError::area("dev_server_running", "The server is already running."));
  }
  if (entry->link()) {
    return core::fail(
        core::CoreError::area("dev_workspaces_unavailable", std::string(kWorkspacesUnavailable)));
  }
  const auto files = server_files_dir(config, manager.dev_home() / "servers");
  if (!config.jar || !files) return core::fail(core::CoreError::area("dev_no_jar", "This server has no jar to start."));
  if (!port_is_free(config.ports.game)) {
    return core::fail(core::CoreError::area("dev_port_in_use", "Another program uses this server's port."));
  }
  // Old rotated logs and crash reports go while the server starts.
  {
    const auto link = entry->link();
    const std::uint32_t keep_files = link ? link->log_keep_files.value_or(kDefaultKeepLogFiles) : kDefaultKeepLogFiles;
    const std::uint32_t keep_days = link ? link->log_keep_days.value_or(kDefaultKeepLogDays) : kDefaultKeepLogDays;
    core::async::spawn_blocking([dir = *files, keep_files, keep_days] {
      prune_server_logs_now(dir, keep_files, keep_days);
    }).detach();
  }
  std::optional<fs::path> named;
  if (options.java) named = fs::path(*options.java);
  const std::uint32_t needed = config.java_major.value_or(17);
  auto java = blocking([named, needed] { return find_java(named, needed); });
  if (!java) return core::fail(core::CoreError::io_other("blocking task", "the Java search didn't end"));
  if (!*java) return core::fail(java->error());
  if (options.cds) config.launch.cds = *options.cds;

  LaunchPlan plan;
  plan.server_id = entry->id;
  plan.program = (*java)->path;
  plan.args = dev_server_jvm_flags(config, (*java)->major, *files / "cds" / fmt::format("java-{}.jsa", (*java)->major));
  plan.args.emplace_back("-jar");
  const fs::path jar(*config.jar);
  plan.args.push_back((jar.is_absolute() ? jar : *files / jar).string());
  if (config.kind != ServerKind::Velocity) plan.args.emplace_back("--nogui");
  plan.work_dir = *files;
  plan.run_folder = entry->record_folder;
  plan.ready = std::shared_ptr<const re2::RE2>(&done_seconds_pattern(), [](const re2::RE2*) {});
  plan.seed = next_run_seed(*entry);
  plan.kind = config.kind;
  std::optional<std::chrono::seconds> wait;
  if (options.wait) wait = std::chrono::seconds(options.timeout_secs.value_or(240));
  return start_server_process(manager, entry, plan, options, wait);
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
    out.stop_ms = await_server_exit(*a->run, command, timeout);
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
      std::this_thread::sleep_for(200ms);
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
