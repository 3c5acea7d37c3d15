/*
 * Builds a server's status record from its saved config, its registry entry and the run look-up,
 * and puts the records of all servers together for events and the bench overview. The main path
 * goes through server_status_record: callers probe the server's address first and hand the outcome
 * in, so composing a record does no connecting itself. For lists, the probes run as blocking jobs
 * and are joined in entry order. The bench overview reads the machine's memory figures in a job of
 * its own while the registry is synced and the records are made.
 */
#include "dev/manager/server_status.h"

#include <unistd.h>

#include <nlohmann/json.hpp>


#include "core/async/runtime.h"
#include "core/json/writer.h"
#include "core/util/proc.h"
#include "core/util/time.h"
#include "dev/machine/procscan.h"
#include "dev/manager/registry.h"
#include "dev/manager/registry_sync.h"
#include "dev/process/figures.h"
#include "dev/process/run_file.h"
#include "dev/process/server_files.h"

namespace varu::dev {

namespace {

std::string location_name(const Location& l) {
  if (std::holds_alternative<ManagedLocation>(l)) return "managed";
  if (std::holds_alternative<FolderLocation>(l)) return "folder";
  return "external";
}

// A status that isn't an end counts as stopped, so this gives Crashed just for a run that ended
// with its crashed flag set.
ServerState ended_state(const RunStatus& s) {
  if (const auto* e = std::get_if<RunEnded>(&s)) return e->crashed ? ServerState::Crashed : ServerState::Stopped;
  return ServerState::Stopped;
}

ServerState attached_state(const RunStatus& s) {
  if (std::holds_alternative<RunStarting>(s)) return ServerState::Starting;
  if (std::holds_alternative<RunRunning>(s)) return ServerState::Running;
  if (std::holds_alternative<RunStopping>(s)) return ServerState::Stopping;
  return ended_state(s);
}

}  // namespace

std::optional<bool> probe_server_port(const ServerEntry& entry) { return dev::probe_server_port(entry.config()); }

// A figure above INT64_MAX is dropped before the cast, which would otherwise turn it into a
// negative time.
std::optional<std::int64_t> parse_boot_time(std::string_view text) {
  const auto boot = core::proc::figure(text, "btime ");
  if (!boot || *boot > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
  return static_cast<std::int64_t>(*boot);
}

// The kernel counts a process's start in clock ticks since boot, so the boot time is added. With
// btime 1766800000, a start at tick 5000 and 100 ticks a second, the result is the text for
// 1766800050; the division drops parts of a second.
std::optional<std::string> process_started_at(std::uint32_t pid) {
  auto proc = process_start_time(pid);
  if (!proc) return std::nullopt;
  auto boot = parse_boot_time(core::proc::read_file("/proc/stat").value_or(""));
  if (!boot) return std::nullopt;
  long tck = ::sysconf(_SC_CLK_TCK);
  // sysconf answers -1 on failure; the divisor below must be neither zero nor negative.
  if (tck < 2) tck = 1;
  const auto text = core::rfc3339_from_unix_secs(*boot + static_cast<std::int64_t>(proc->starttime / tck));
  if (!text || text->empty()) return std::nullopt;
  return text;
}

ServerInfo server_status_record(DevManager& manager, const ServerEntry& entry, std::optional<bool> probe) {
  const ServerConfig c = entry.config();
  ServerInfo s;
  // Copies just the identity part of the config, its id included, so the entry's id has to be set
  // after this line.
  static_cast<ServerIdentity&>(s) = c;
  s.id = entry.id;  // the registry's id, which can differ from the record's (a workspace's servers)
  s.template_ = c.template_;
  s.location = location_name(c.location);
  if (auto dir = server_files_dir(c, manager.dev_home() / "servers")) s.dir = dir->string();
  const auto* ext = std::get_if<ExternalLocation>(&c.location);
  s.address = ext ? ext->address : "127.0.0.1:" + std::to_string(c.ports.game);
  s.ports = c.ports;
  s.steward = ext ? ext->steward_url.has_value() : c.ports.steward.has_value();
  s.memory_mb = c.memory_mb;
  s.java_major = c.java_major;
  s.projects = c.projects;
  entry.watch_notes.with([&](const auto& notes) {
    for (const auto& [id, note] : notes) s.watch_notes[id] = note.second;
  });
  s.network = c.network;
  s.warnings = entry.start_warnings.get();

  const auto held = entry.run();
  bool live = false;
  const CurrentRun current = current_run(manager, entry);
  // An external server has no process to look at, so the probe alone decides; no probe outcome
  // counts as unreachable.
  if (std::holds_alternative<CurrentExternal>(current)) {
    live = probe.value_or(false);
    s.state = live ? ServerState::Running : ServerState::Unreachable;
  } else if (const auto* a = std::get_if<CurrentAttached>(&current)) {
    // The status is read once, so that the state, the live flag and the startup time below
    // describe the same moment even if the run moves on meanwhile.
    const RunStatus status = a->run->status();
    s.state = attached_state(status);
    s.attached = true;
    live = !run_status_ended(status);
    s.pid = a->run->pid;
    s.started_at = a->run->started_at;
    if (const auto* r = std::get_if<RunRunning>(&status)) s.startup_ms = r->startup_ms;
  } else if (const auto* r = std::get_if<CurrentRunning>(&current)) {
    s.state = ServerState::Running;
    s.pid = r->pid;
    s.outside = true;
    live = true;
    // The start text in the run file wins; without that file it is worked out from the process's
    // figures in /proc.
    auto file = read_run_file(entry.record_folder);
    s.started_at = file ? std::optional<std::string>(file->started_at) : process_started_at(r->pid);
  } else {
    // With nothing running, the run still held by the entry tells a crash from a stop; an entry
    // that holds none is stopped.
    s.state = held ? ended_state(held->status()) : ServerState::Stopped;
  }

  // Falls back to the held run, so the exception count of an ended run stays visible.
  const auto counted = std::holds_alternative<CurrentAttached>(current) ? std::get<CurrentAttached>(current).run : held;
  s.exceptions = counted ? counted->exception_count() : 0;

  if (auto link = entry.link()) {
    s.workspace = link->workspace_id;
    s.group = link->group;
    s.snapshots = !ext && link->snapshots;
  } else {
    s.snapshots = !ext;
  }
  const auto kept = entry.kept_runs();
  // Goes from the back of the kept runs to the first with a startup time. If the last run ended
  // before it was ready and the one before took 1500 ms, the record says 1500.
  for (auto it = kept.rbegin(); it != kept.rend(); ++it) {
    if (auto ms = (*it)->startup_ms()) {
      s.last_startup_ms = ms;
      break;
    }
  }
  s.preparing = entry.preparing();
  // Figures sampled before the process ended must not show for a server that is down.
  if (live) s.stats = entry.newest_stats();
  return s;
}

core::Result<ServerInfo> server_status(DevManager& manager, std::string_view id) {
  auto entry = VARU_TRY(find_dev_server(manager, id));
  return server_status_record(manager, *entry, probe_server_port(*entry));
}

std::vector<ServerInfo> server_statuses(DevManager& manager) {
  const auto entries = server_handles(manager);
  std::vector<core::async::JoinHandle<std::optional<bool>>> probes;
  probes.reserve(entries.size());
  // Jobs are all spawned before the first join, so that slow external servers can wait side by
  // side. Each job holds its own copy of the entry's handle.
  for (const auto& e : entries) probes.push_back(core::async::spawn_blocking([e] { return probe_server_port(*e); }));
  std::vector<ServerInfo> out;
  out.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    auto probe = probes[i].join(core::async::Until::forever());
    // A probe job that failed is treated like no probe: the server still gets its record, and an
    // external one shows as unreachable.
    out.push_back(server_status_record(manager, *entries[i], probe ? *probe : std::nullopt));
  }
  return out;
}

std::vector<ServerInfo> servers_snapshot(DevManager& manager) {
  sync_servers(manager, false);
  return server_statuses(manager);
}

void server_statuses_future(DevManager& manager) { manager.publish(ServersChangedEvent{server_statuses(manager)}); }

void reset_after_exit(DevManager& manager, ServerEntry& entry) {
  // The cached connection goes before the publishing, so whoever reacts to the event doesn't find
  // the one to the ended process.
  entry.rcon.reset();
  server_statuses_future(manager);
}

BenchStatus bench_status(DevManager& manager) {
  BenchStatus b;
  const auto floor = dev_settings_snapshot(manager).memory_floor_mb;
  // The job borrows the manager by reference, which holds because it is joined without a limit
  // before this function returns.
  auto machine = core::async::spawn_blocking([&manager, floor] { return read_machine_budget(manager.host_cpu(), floor); });
  // If the job fails, the machine figures keep their defaults and the servers are still listed.
  if (auto m = machine.join(core::async::Until::forever())) b.machine = *m;
  b.servers = servers_snapshot(manager);
  return b;
}

nlohmann::ordered_json bench_status_json(const BenchStatus& status) {
  nlohmann::ordered_json o = nlohmann::ordered_json::object();
  o["machine"] = write_machine_budget(status.machine);
  o["servers"] = core::json::json_array_of(status.servers, server_info_json);
  // Clients, workspaces and shares are written as empty arrays, so readers find the keys present.
  o["clients"] = nlohmann::ordered_json::array();
  o["workspaces"] = nlohmann::ordered_json::array();
  o["shares"] = nlohmann::ordered_json::array();
  return o;
}

}  // namespace varu::dev
