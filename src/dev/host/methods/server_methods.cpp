#include "dev/host/methods/server_methods.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "core/json/writer.h"
#include "dev/host/answer_records.h"
#include "dev/manager/linked_projects.h"
#include "dev/manager/world_snapshots.h"
#include "dev/records/server_config.h"
#include "dev/records/snapshot_record.h"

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
  return Exceptions{.run = VARU_TRY(p.optional<std::string>("run")),
                    .server_id = VARU_TRY(p.required<std::string>("serverId")),
                    .from_seq = VARU_TRY(p.optional<std::uint64_t>("fromSeq")).value_or(0)};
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
  return SnapshotCreate{.plugin_data = VARU_TRY(p.flag("pluginData")),
                        .server_id = VARU_TRY(p.required<std::string>("serverId")),
                        .name = VARU_TRY(p.required<std::string>("name"))};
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
  return SnapshotRestore{.restart = VARU_TRY(p.flag("restart")),
                         .server_id = VARU_TRY(p.required<std::string>("serverId")),
                         .name = VARU_TRY(p.required<std::string>("name"))};
}
Result<ordered_json> dev_snapshot_restore(HostState& host, SnapshotRestore&& a) {
  return restore_outcome_json(VARU_TRY(restore_snapshot(*host.manager, a.server_id, a.name, a.restart)));
}

struct ServerAndName {
  std::string server_id;
  std::string name;
};
Result<ServerAndName> read_server_and_name(const ParamReader& p) {
  return ServerAndName{.server_id = VARU_TRY(p.required<std::string>("serverId")),
                       .name = VARU_TRY(p.required<std::string>("name"))};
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
  return ServerAndProject{.server_id = VARU_TRY(p.required<std::string>("serverId")),
                          .project_id = VARU_TRY(p.required<std::string>("projectId"))};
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
  return ProjectWatch{.server_id = VARU_TRY(p.required<std::string>("serverId")),
                      .project_id = VARU_TRY(p.required<std::string>("projectId")),
                      .watch = VARU_TRY(p.required<bool>("watch"))};
}
Result<ordered_json> dev_project_watch(HostState& host, ProjectWatch&& a) {
  const Project linked = VARU_TRY(set_project_watch(*host.manager, a.server_id, a.project_id, a.watch));
  return projects_json({linked}).at(0);
}

}  // namespace

std::span<const HostRow> server_rows() {
  static const auto rows = std::to_array<HostRow>({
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
