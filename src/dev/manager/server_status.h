// What a dev server is doing now: its status record (`ServerInfo`) from its
// record, its entry's live state and the run look-up, the records of all
// servers published as `dev_servers_changed`, the task that resets a server
// after its process ended, and the bench overview behind `dev_status`.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "dev/manager/dev_manager.h"
#include "dev/manager/server_entry.h"
#include "dev/manager/server_info.h"
#include "dev/machine/stats.h"

namespace varu::dev {

// The entry's reachability probe: none for a local server; for an external
// one, whether its address took a TCP connection within 1 s.
std::optional<bool> probe_server_port(const ServerEntry& entry);

// Composes the record; `probe` is what `probe_server_port` gave.
ServerInfo server_status_record(DevManager& manager, const ServerEntry& entry, std::optional<bool> probe);

// One server's record (probed); `dev_unknown_server` for an unknown id.
core::Result<ServerInfo> server_status(DevManager& manager, std::string_view id);

// Every server's record, in id order; the probes run at once.
std::vector<ServerInfo> server_statuses(DevManager& manager);
// The registry synced (unforced; its outcome not looked at), then every
// server's record.
std::vector<ServerInfo> servers_snapshot(DevManager& manager);

// Computes every record and publishes them as one `dev_servers_changed`.
void server_statuses_future(DevManager& manager);

// After a server's process ended: the cached RCON connection and the name
// set are emptied, then every record is published.
void reset_after_exit(DevManager& manager, ServerEntry& entry);

// When a process started, from the boot time (`btime` of /proc/stat) and its
// start time in clock ticks; none when either can't be read.
std::optional<std::string> process_started_at(std::uint32_t pid);
// The `btime` value of a /proc/stat text.
std::optional<std::int64_t> parse_boot_time(std::string_view proc_stat);

// The parts of the `dev_status` answer.
struct BenchStatus {
  MachineBudget machine;
  std::vector<ServerInfo> servers;
  // Test clients, workspaces, shares and the MCP endpoint come with their
  // own parts of the bench; empty until then.
};
BenchStatus bench_status(DevManager& manager);
// The record: {machine, servers, clients, workspaces, shares}.
nlohmann::ordered_json bench_status_json(const BenchStatus& status);

}  // namespace varu::dev
