#include "dev/host/methods/server_methods.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "core/async/cancel_token.h"
#include "core/async/run_blocking.h"
#include "core/json/writer.h"
#include "dev/create/adopt.h"
#include "dev/create/create_server.h"
#include "dev/host/methods/params.h"
#include "dev/host/methods/records.h"
#include "dev/manager/lifecycle.h"
#include "dev/manager/linked_projects.h"
#include "dev/manager/registry_sync.h"
#include "dev/manager/resume.h"
#include "dev/manager/server_console.h"
#include "dev/manager/server_files_op.h"
#include "dev/manager/server_log.h"
#include "dev/manager/server_ops.h"
#include "dev/manager/server_status.h"
#include "dev/manager/world_snapshots.h"
#include "dev/records/server_config.h"
#include "dev/records/settings.h"
#include "dev/records/snapshot_record.h"
#include "dev/workspace/server_starts.h"

namespace varu::dev {

namespace {

namespace json = core::json;
using core::Result;
using json::ordered_json;
using json::ParamReader;

Result<std::string> read_server_id(const ParamReader& p) { return p.required<std::string>("serverId"); }

Result<ordered_json> dev_server_runs(HostState& host, std::string&& id) {
  return json::json_array_of(VARU_TRY(server_runs_list(*host.manager, id)), write_run_summary);
}

struct Exceptions {
  std::optional<std::string> run;
  std::string server_id;
  std::uint64_t from_seq = 0;
};
Result<Exceptions> read_exceptions(const ParamReader& p) {
  // "run" is read before the server.
  Exceptions a;
  a.run = VARU_TRY(p.optional<std::string>("run"));
  a.server_id = VARU_TRY(p.required<std::string>("serverId"));
  a.from_seq = VARU_TRY(p.optional<std::uint64_t>("fromSeq")).value_or(0);
  return a;
}
Result<ordered_json> dev_server_exceptions(HostState& host, Exceptions&& a) {
  return json::json_array_of(VARU_TRY(server_exceptions(*host.manager, a.server_id, a.run, a.from_seq)),
                             write_exception_group);
}

Result<ordered_json> dev_snapshots_list(HostState& host, std::string&& id) {
  return json::json_array_of(VARU_TRY(list_server_snapshots(*host.manager, id)), snapshot_record_json);
}

struct SnapshotCreate {
  bool plugin_data = false;
  std::string server_id;
  std::string name;
};
Result<SnapshotCreate> read_snapshot_create(const ParamReader& p) {
  SnapshotCreate a;
  a.plugin_data = VARU_TRY(p.flag("pluginData"));
  a.server_id = VARU_TRY(p.required<std::string>("serverId"));
  a.name = VARU_TRY(p.required<std::string>("name"));
  return a;
}
Result<ordered_json> dev_snapshot_create(HostState& host, SnapshotCreate&& a) {
  return snapshot_record_json(VARU_TRY(create_snapshot(*host.manager, a.server_id, a.name, a.plugin_data)));
}

struct SnapshotRestore {
  bool restart = false;
  std::string server_id;
  std::string name;
};
Result<SnapshotRestore> read_snapshot_restore(const ParamReader& p) {
  SnapshotRestore a;
  a.restart = VARU_TRY(p.flag("restart"));
  a.server_id = VARU_TRY(p.required<std::string>("serverId"));
  a.name = VARU_TRY(p.required<std::string>("name"));
  return a;
}
Result<ordered_json> dev_snapshot_restore(HostState& host, SnapshotRestore&& a) {
  return restore_outcome_json(VARU_TRY(restore_snapshot(*host.manager, a.server_id, a.name, a.restart)));
}

struct ServerAndName {
  std::string server_id;
  std::string name;
};
Result<ServerAndName> read_server_and_name(const ParamReader& p) {
  ServerAndName a;
  a.server_id = VARU_TRY(p.required<std::string>("serverId"));
  a.name = VARU_TRY(p.required<std::string>("name"));
  return a;
}
Result<ordered_json> dev_snapshot_delete(HostState& host, ServerAndName&& a) {
  VARU_TRY_VOID(delete_snapshot(*host.manager, a.server_id, a.name));
  return ordered_json(nullptr);
}

struct ServerAndProject {
  std::string server_id;
  std::string project_id;
};
Result<ServerAndProject> read_server_and_project(const ParamReader& p) {
  ServerAndProject a;
  a.server_id = VARU_TRY(p.required<std::string>("serverId"));
  a.project_id = VARU_TRY(p.required<std::string>("projectId"));
  return a;
}
Result<ordered_json> dev_project_unlink(HostState& host, ServerAndProject&& a) {
  VARU_TRY_VOID(unlink_project(*host.manager, a.server_id, a.project_id));
  return ordered_json(nullptr);
}

struct ProjectWatch {
  std::string server_id;
  std::string project_id;
  bool watch = false;
};
Result<ProjectWatch> read_project_watch(const ParamReader& p) {
  ProjectWatch a;
  a.server_id = VARU_TRY(p.required<std::string>("serverId"));
  a.project_id = VARU_TRY(p.required<std::string>("projectId"));
  a.watch = VARU_TRY(p.required<bool>("watch"));
  return a;
}
Result<ordered_json> dev_project_watch(HostState& host, ProjectWatch&& a) {
  const Project linked = VARU_TRY(set_project_watch(*host.manager, a.server_id, a.project_id, a.watch));
  return projects_json({linked}).at(0);
}

Result<ordered_json> server_list_json(const std::vector<ServerInfo>& servers) {
  return json::json_array_of(servers, server_info_json);
}

Result<ordered_json> dev_servers_list(HostState& host) { return server_list_json(servers_snapshot(*host.manager)); }

struct ServersStart {
  std::vector<std::string> ids;
  StartOptions options;
};
Result<ServersStart> read_servers_start(const ParamReader& p) {
  ServersStart a;
  a.ids = VARU_TRY(p.required<std::vector<std::string>>("serverIds"));
  a.options = VARU_TRY(p.optional<StartOptions>("options")).value_or(StartOptions{});
  return a;
}
Result<ordered_json> dev_servers_start(HostState& host, ServersStart&& a) {
  return server_outcomes(start_listed_servers(*host.manager, a.ids, a.options));
}

Result<std::vector<std::string>> read_server_ids(const ParamReader& p) {
  return p.required<std::vector<std::string>>("serverIds");
}
Result<ordered_json> dev_servers_order(HostState& host, std::vector<std::string>&& ids) {
  sync_servers(*host.manager, false);
  return ordered_json(order_servers_for_start(*host.manager, ids));
}

Result<ordered_json> dev_server_get(HostState& host, std::string&& id) {
  return server_info_json(VARU_TRY(server_status(*host.manager, id)));
}

// The EULA comes from the host's own settings, copied before the spec is read.
// A spec the host refuses is answered before any task opens, so a refusal
// is no failed task.
Result<ordered_json> dev_server_create(HostState& host, const ParamReader& p) {
  const DevSettings settings = dev_settings_snapshot(*host.manager);
  CreateSpec spec = VARU_TRY(p.required<CreateSpec>("spec"));
  spec.eula_accepted_at = settings.eula_accepted_at;
  VARU_TRY_VOID(core::async::run_blocking([&host, &spec] { return check_create_spec(*host.manager, spec); }));
  core::TaskSpec task{.kind = "dev_server_create",
                      .title = core::Phrase{.code = "createServer",
                                            .params = {core::Param{"name", spec.name}},
                                            .english = fmt::format("Creating {}", spec.name)}};
  return create_answer_json(VARU_TRY(create_server_as_task(*host.manager, *host.tasks, std::move(task), spec)));
}

struct StartRequest {
  std::string server_id;
  StartOptions options;
};
Result<StartRequest> read_server_start(const ParamReader& p) {
  StartRequest a;
  a.server_id = VARU_TRY(p.required<std::string>("serverId"));
  a.options = VARU_TRY(p.optional<StartOptions>("options")).value_or(StartOptions{});
  return a;
}
Result<ordered_json> dev_server_start(HostState& host, StartRequest&& a) {
  return server_info_json(VARU_TRY(start_server_with_backends(*host.manager, a.server_id, a.options)));
}

struct ServerStop {
  std::optional<std::uint64_t> timeout_secs;
  std::string server_id;
  bool force = false;
};
Result<ServerStop> read_server_stop(const ParamReader& p) {
  // The time-out is read first.
  ServerStop a;
  a.timeout_secs = VARU_TRY(p.optional<std::uint64_t>("timeoutSecs"));
  a.server_id = VARU_TRY(p.required<std::string>("serverId"));
  a.force = VARU_TRY(p.optional<bool>("force")).value_or(false);
  return a;
}
// A forced stop kills at once, without waiting for a stop in progress (which
// holds the server's operations).
Result<ordered_json> dev_server_stop(HostState& host, ServerStop&& a) {
  if (a.force) return stop_outcome_json(VARU_TRY(force_stop_server(*host.manager, a.server_id)));
  std::optional<std::chrono::seconds> timeout;
  if (a.timeout_secs) {
    // Unclamped, but no further than the clock can count.
    constexpr auto kFurthest = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::nanoseconds::max());
    timeout = std::chrono::seconds(static_cast<std::int64_t>(
        std::min<std::uint64_t>(*a.timeout_secs, static_cast<std::uint64_t>(kFurthest.count()))));
  }
  return stop_outcome_json(VARU_TRY(stop_server(*host.manager, a.server_id, timeout, /*forget=*/true)));
}

struct ServerRestart {
  std::string server_id;
  bool rebuild = false;
};
Result<ServerRestart> read_server_restart(const ParamReader& p) {
  ServerRestart a;
  a.server_id = VARU_TRY(p.required<std::string>("serverId"));
  a.rebuild = VARU_TRY(p.flag("rebuild"));
  return a;
}
Result<ordered_json> dev_server_restart(HostState& host, ServerRestart&& a) {
  return server_info_json(VARU_TRY(restart_server(*host.manager, a.server_id, a.rebuild)));
}

Result<ordered_json> dev_server_delete(HostState& host, std::string&& id) {
  VARU_TRY_VOID(delete_server(*host.manager, id));
  return ordered_json(nullptr);
}

Result<ordered_json> dev_server_takeover(HostState& host, std::string&& id) {
  return server_info_json(VARU_TRY(takeover_server(*host.manager, id)));
}

Result<AdoptFolder> read_adopt_folder(const ParamReader& p) { return p.required<AdoptFolder>("request"); }
Result<ordered_json> dev_server_adopt_folder(HostState& host, AdoptFolder&& request) {
  return server_info_json(VARU_TRY(dev_adopt_folder(*host.manager, request)));
}

Result<AdoptExternal> read_adopt_external(const ParamReader& p) { return p.required<AdoptExternal>("request"); }
Result<ordered_json> dev_server_adopt_external(HostState& host, AdoptExternal&& request) {
  return server_info_json(VARU_TRY(dev_adopt_external(*host.manager, request)));
}

struct ServerSend {
  std::string server_id;
  std::string command;
};
Result<ServerSend> read_server_send(const ParamReader& p) {
  ServerSend a;
  a.server_id = VARU_TRY(p.required<std::string>("serverId"));
  a.command = VARU_TRY(p.required<std::string>("command"));
  return a;
}
Result<ordered_json> dev_server_send(HostState& host, ServerSend&& a) {
  VARU_TRY_VOID(send_console_line(*host.manager, a.server_id, a.command));
  return ordered_json(nullptr);
}

struct ServerConsole {
  std::string server_id;
  ConsoleRequest request;
};
Result<ServerConsole> read_server_console(const ParamReader& p) {
  ServerConsole a;
  a.server_id = VARU_TRY(p.required<std::string>("serverId"));
  a.request = VARU_TRY(p.required<ConsoleRequest>("request"));
  return a;
}
Result<ordered_json> dev_server_console(HostState& host, ServerConsole&& a) {
  return console_answer_json(VARU_TRY(console_command(*host.manager, a.server_id, a.request)));
}

struct ServerLogs {
  std::string server_id;
  LogQuery query;
};
Result<ServerLogs> read_server_logs(const ParamReader& p) {
  ServerLogs a;
  a.server_id = VARU_TRY(p.required<std::string>("serverId"));
  a.query = VARU_TRY(p.optional<LogQuery>("query")).value_or(LogQuery{});
  return a;
}
Result<ordered_json> dev_server_logs(HostState& host, ServerLogs&& a) {
  return server_log_json(VARU_TRY(server_log(*host.manager, a.server_id, a.query)));
}

Result<ordered_json> dev_server_runs_clear(HostState& host, std::string&& id) {
  ordered_json out;
  out["cleared"] = VARU_TRY(clear_server_runs(*host.manager, id));
  return out;
}

struct ServerSince {
  std::string server_id;
  std::uint64_t since = 0;
};
Result<ServerSince> read_server_since(const ParamReader& p) {
  ServerSince a;
  a.server_id = VARU_TRY(p.required<std::string>("serverId"));
  a.since = VARU_TRY(p.optional<std::uint64_t>("since")).value_or(0);
  return a;
}
Result<ordered_json> dev_server_stats(HostState& host, ServerSince&& a) {
  return json::json_array_of(VARU_TRY(server_stats(*host.manager, a.server_id, a.since)), write_server_stats);
}

struct ServerFiles {
  std::string server_id;
  FilesRequest request;
};
Result<ServerFiles> read_server_files(const ParamReader& p) {
  ServerFiles a;
  a.server_id = VARU_TRY(p.required<std::string>("serverId"));
  a.request = VARU_TRY(p.required<FilesRequest>("request"));
  return a;
}
Result<ordered_json> dev_server_files(HostState& host, ServerFiles&& a) {
  return files_result_json(VARU_TRY(server_files(*host.manager, a.server_id, a.request)));
}

struct ServerCall {
  std::optional<std::string> tool;
  ordered_json arguments;
  std::chrono::seconds timeout{60};
  std::string server_id;
};
Result<ServerCall> read_server_call(const ParamReader& p) {
  ServerCall a;
  a.tool = VARU_TRY(p.optional<std::string>("tool"));
  a.arguments = VARU_TRY(json_param(p, "arguments", ordered_json::object()));
  a.timeout = call_timeout(VARU_TRY(p.optional<std::uint64_t>("timeoutSecs")));
  a.server_id = VARU_TRY(p.required<std::string>("serverId"));
  return a;
}
Result<ordered_json> dev_server_call(HostState& host, ServerCall&& a) {
  return call_server_steward(*host.manager, a.server_id, a.tool, a.arguments, a.timeout);
}

struct ProjectLink {
  std::string server_id;
  ProjectSpec spec;
};
Result<ProjectLink> read_project_link(const ParamReader& p) {
  ProjectLink a;
  a.server_id = VARU_TRY(p.required<std::string>("serverId"));
  a.spec = VARU_TRY(p.required<ProjectSpec>("spec"));
  return a;
}
Result<ordered_json> dev_project_link(HostState& host, ProjectLink&& a) {
  return projects_json({VARU_TRY(link_server_project(*host.manager, a.server_id, a.spec))}).at(0);
}

struct Deploy {
  bool build = false;
  std::string server_id;
  std::string project_id;
};
Result<Deploy> read_deploy(const ParamReader& p) {
  Deploy a;
  a.build = VARU_TRY(p.flag("build"));
  a.server_id = VARU_TRY(p.required<std::string>("serverId"));
  a.project_id = VARU_TRY(p.required<std::string>("projectId"));
  return a;
}
// A caller that goes away stops the deploy: its build is killed, and the
// server's deploy turn is free again.
Result<ordered_json> dev_deploy(HostState& host, Deploy&& a, const core::async::CancelToken& cancel) {
  static constexpr std::string_view kTrigger = "manual";
  return deploy_result_json(VARU_TRY(deploy_linked_project(*host.manager, a.server_id, a.project_id,
                                                           std::string(kTrigger),
                                                           {.build = a.build, .cancel = cancel})));
}

}  // namespace

std::span<const HostRow> server_rows() {
  static const auto rows = std::to_array<HostRow>({
      json::method_row<HostState>("dev_servers_list", dev_servers_list),
      json::method_row<HostState>("dev_servers_start", read_servers_start, dev_servers_start),
      json::method_row<HostState>("dev_servers_order", read_server_ids, dev_servers_order),
      json::method_row<HostState>("dev_server_get", read_server_id, dev_server_get),
      HostRow{"dev_server_create", dev_server_create},
      json::method_row<HostState>("dev_server_start", read_server_start, dev_server_start),
      json::method_row<HostState>("dev_server_stop", read_server_stop, dev_server_stop),
      json::method_row<HostState>("dev_server_restart", read_server_restart, dev_server_restart),
      json::method_row<HostState>("dev_server_delete", read_server_id, dev_server_delete),
      json::method_row<HostState>("dev_server_takeover", read_server_id, dev_server_takeover),
      json::method_row<HostState>("dev_server_adopt_folder", read_adopt_folder, dev_server_adopt_folder),
      json::method_row<HostState>("dev_server_adopt_external", read_adopt_external, dev_server_adopt_external),
      json::method_row<HostState>("dev_server_send", read_server_send, dev_server_send),
      json::method_row<HostState>("dev_server_console", read_server_console, dev_server_console),
      json::method_row<HostState>("dev_server_logs", read_server_logs, dev_server_logs),
      json::method_row<HostState>("dev_server_runs_clear", read_server_id, dev_server_runs_clear),
      json::method_row<HostState>("dev_server_stats", read_server_since, dev_server_stats),
      json::method_row<HostState>("dev_server_files", read_server_files, dev_server_files),
      json::method_row<HostState>("dev_server_call", read_server_call, dev_server_call),
      json::method_row<HostState>("dev_project_link", read_project_link, dev_project_link),
      json::cancellable_row<HostState>("dev_deploy", read_deploy, dev_deploy),
      json::method_row<HostState>("dev_server_runs", read_server_id, dev_server_runs),
      json::method_row<HostState>("dev_server_exceptions", read_exceptions, dev_server_exceptions),
      json::method_row<HostState>("dev_snapshots_list", read_server_id, dev_snapshots_list),
      json::method_row<HostState>("dev_snapshot_create", read_snapshot_create, dev_snapshot_create),
      json::method_row<HostState>("dev_snapshot_restore", read_snapshot_restore, dev_snapshot_restore),
      json::method_row<HostState>("dev_snapshot_delete", read_server_and_name, dev_snapshot_delete),
      json::method_row<HostState>("dev_project_unlink", read_server_and_project, dev_project_unlink),
      json::method_row<HostState>("dev_project_watch", read_project_watch, dev_project_watch),
  });
  return rows;
}

}  // namespace varu::dev
