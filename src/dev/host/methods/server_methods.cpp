/*
 * Answers the dev host's methods about servers, with their runs, snapshots, linked projects and
 * deploys. A method with params has a small struct, a constexpr list that says which wire key
 * fills which member, and a function; server_rows ties the three together under the method's name.
 * On a call the list fills the struct, the function passes the values to the DevManager, and the
 * result is turned into JSON. A param that doesn't read ends the call before its function runs,
 * and a failing manager call returns its error through VARU_TRY. The functions keep no state
 * between calls.
 */
#include "dev/host/methods/server_methods.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "base/ascii.h"
#include "core/async/cancel_token.h"
#include "core/json/writer.h"
#include "dev/create/adopt.h"
#include "dev/create/create_server.h"
#include "dev/deploy/linked_deploy_run.h"
#include "dev/host/host_state.h"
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
#include "dev/mcp/steward.h"
#include "dev/records/server_config.h"
#include "dev/records/settings.h"
#include "dev/records/snapshot_record.h"
#include "dev/workspace/server_starts.h"

namespace varu::dev {

// Clearing nothing is a normal answer too: {"cleared":0}.
nlohmann::ordered_json runs_cleared_json(std::size_t cleared) {
  nlohmann::ordered_json out;
  out["cleared"] = cleared;
  return out;
}

// Flattens the look at a folder and what was done about it into one object. The same shape serves
// a mere look and a folder really taken; taken tells them apart.
nlohmann::ordered_json folder_use_json(const ServerFolderUse& use) {
  const ServerFolderLook& l = use.look;
  nlohmann::ordered_json out;
  out["folder"] = l.folder.string();
  // Left out unless the look holds such a path, so a reader must test for the key and not for an
  // empty text.
  if (l.leads_to) out["leadsTo"] = l.leads_to->string();
  out["owner"] = l.owner;
  out["ownerIsYou"] = l.owner_is_me;
  // Goes out as a plain number, so the octal mode 0755 reads as 493 in the answer.
  out["mode"] = l.mode;
  // An absent key isn't the same as false: it means that the look holds no value for this.
  if (l.group_writes) out["groupWrites"] = *l.group_writes;
  // The octal digit 2 is the write bit for others: 0755 has it clear and gives false, 0777 has it
  // set and gives true.
  out["everyoneWrites"] = (l.mode & 02) != 0;
  // Octal 01000 is the sticky bit. A mode of 01777 gives true both here and for everyoneWrites.
  out["sticky"] = (l.mode & 01000) != 0;
  out["kept"] = l.kept;
  out["taken"] = use.taken;
  out["identity"] = l.identity;
  out["message"] = server_folder_use_text(use);
  return out;
}

namespace {

namespace json = core::json;
using core::Result;
using json::ordered_json;

// Shared by the methods whose only param is the server's id.
struct Server {
  std::string server_id;
};
// Binds the wire key to the member it fills. The member's type decides which JSON kind is
// accepted, so {"serverId": 7} is refused as no string.
constexpr auto kServer = json::param_list<Server>(json::required_param<&Server::server_id>("serverId"));

// A server that never ran answers with an empty array, an unknown one with an error.
Result<ordered_json> dev_server_runs(HostState& host, Server&& a) {
  return json::json_array_of(VARU_TRY(server_runs_list(*host.manager, a.server_id)), write_run_summary);
}

struct Exceptions {
  // Stays optional because absence has a meaning of its own, the current run.
  std::optional<std::string> run;
  std::string server_id;
  // 0 is the smallest sequence number there can be, so leaving fromSeq out cuts nothing off.
  std::uint64_t from_seq = 0;
};
// "run" is read before the server.
constexpr auto kExceptions = json::param_list<Exceptions>(json::optional_param<&Exceptions::run>("run", 2),
                                                          json::required_param<&Exceptions::server_id>("serverId", 0),
                                                          json::optional_param<&Exceptions::from_seq>("fromSeq", 1));
Result<ordered_json> dev_server_exceptions(HostState& host, Exceptions&& a) {
  return json::json_array_of(VARU_TRY(server_exceptions(*host.manager, a.server_id, a.run, a.from_seq)),
                             write_exception_group);
}

Result<ordered_json> dev_snapshots_list(HostState& host, Server&& a) {
  return json::json_array_of(VARU_TRY(list_server_snapshots(*host.manager, a.server_id)), snapshot_record_json);
}

struct SnapshotCreate {
  bool plugin_data = false;
  // False when absent, so a caller has to send true in the call itself; nothing is remembered here
  // for a later one.
  bool trust_folder = false;
  std::string server_id;
  std::string name;
};
// The list's order is the order of reading, so a malformed pluginData is answered before an absent
// serverId. The order of the struct's members plays no part, since each param names its own.
constexpr auto kSnapshotCreate =
    json::param_list<SnapshotCreate>(json::optional_param<&SnapshotCreate::plugin_data>("pluginData", 2),
                                     json::required_param<&SnapshotCreate::server_id>("serverId", 0),
                                     json::required_param<&SnapshotCreate::name>("name", 1),
                                     json::optional_param<&SnapshotCreate::trust_folder>("trustFolder", 3));
Result<ordered_json> dev_snapshot_create(HostState& host, SnapshotCreate&& a) {
  // The 120000 ms are fixed, two minutes; no param of the call feeds them. The arguments go by
  // position, with the two flags on either side of the time, so take care not to swap them.
  return snapshot_record_json(VARU_TRY(create_snapshot(*host.manager, a.server_id, a.name, a.plugin_data,
                                                       std::chrono::milliseconds(120000), a.trust_folder)));
}

struct SnapshotRestore {
  // A restore asks for a restart only when the caller says so.
  bool restart = false;
  bool trust_folder = false;
  std::string server_id;
  std::string name;
};
// Read in this order as well: restart, serverId, name, trustFolder.
constexpr auto kSnapshotRestore =
    json::param_list<SnapshotRestore>(json::optional_param<&SnapshotRestore::restart>("restart", 2),
                                      json::required_param<&SnapshotRestore::server_id>("serverId", 0),
                                      json::required_param<&SnapshotRestore::name>("name", 1),
                                      json::optional_param<&SnapshotRestore::trust_folder>("trustFolder", 3));
Result<ordered_json> dev_snapshot_restore(HostState& host, SnapshotRestore&& a) {
  return restore_outcome_json(
      VARU_TRY(restore_snapshot(*host.manager, a.server_id, a.name, a.restart, a.trust_folder)));
}

struct ServerAndName {
  std::string server_id;
  std::string name;
};
constexpr auto kServerAndName =
    json::param_list<ServerAndName>(json::required_param<&ServerAndName::server_id>("serverId"),
                                    json::required_param<&ServerAndName::name>("name"));
Result<ordered_json> dev_snapshot_delete(HostState& host, ServerAndName&& a) {
  // A failure returns from here, so the null below is answered only after a delete that went
  // through.
  VARU_TRY_VOID(delete_snapshot(*host.manager, a.server_id, a.name));
  // The parentheses matter: with braces the JSON library may build an array that holds a null
  // instead of a plain null.
  return ordered_json(nullptr);
}

struct ServerAndProject {
  std::string server_id;
  std::string project_id;
};
constexpr auto kServerAndProject =
    json::param_list<ServerAndProject>(json::required_param<&ServerAndProject::server_id>("serverId"),
                                       json::required_param<&ServerAndProject::project_id>("projectId"));
// Takes the link's two ids and answers null, as there is no project record left to show.
Result<ordered_json> dev_project_unlink(HostState& host, ServerAndProject&& a) {
  VARU_TRY_VOID(unlink_project(*host.manager, a.server_id, a.project_id));
  return ordered_json(nullptr);
}

struct ProjectWatch {
  std::string server_id;
  std::string project_id;
  // The false here never stands in for an absent param: watch is required, so a call without it is
  // refused instead of quietly switching the watch off.
  bool watch = false;
};
constexpr auto kProjectWatch =
    json::param_list<ProjectWatch>(json::required_param<&ProjectWatch::server_id>("serverId"),
                                   json::required_param<&ProjectWatch::project_id>("projectId"),
                                   json::required_param<&ProjectWatch::watch>("watch"));
Result<ordered_json> dev_project_watch(HostState& host, ProjectWatch&& a) {
  const Project linked = VARU_TRY(set_project_watch(*host.manager, a.server_id, a.project_id, a.watch));
  // projects_json writes a list, so the one project goes in as a list of one and its object is
  // taken back out. That way a single project has the same form as one in a list.
  return projects_json({linked}).at(0);
}

// Can't fail by itself; it returns a Result so that the method below can return it directly.
Result<ordered_json> server_list_json(const std::vector<ServerInfo>& servers) {
  return json::json_array_of(servers, server_info_json);
}

// Takes no params, which is why its row names no param list.
Result<ordered_json> dev_servers_list(HostState& host) { return server_list_json(servers_snapshot(*host.manager)); }

struct ServersStart {
  std::vector<std::string> ids;
  // When options is absent this stays a default StartOptions, in which wait and with_network are
  // on and rebuild and setup are off.
  StartOptions options;
};
constexpr auto kServersStart = json::param_list<ServersStart>(json::required_param<&ServersStart::ids>("serverIds"),
                                                              json::optional_param<&ServersStart::options>("options"));
Result<ordered_json> dev_servers_start(HostState& host, ServersStart&& a) {
  // A server that doesn't start doesn't fail the call. Its error stands in its own entry, so a
  // caller has to look at each ok and not only at whether the method answered.
  return server_outcomes(start_listed_servers(*host.manager, a.ids, a.options));
}

struct ServerIds {
  std::vector<std::string> ids;
};
constexpr auto kServerIds = json::param_list<ServerIds>(json::required_param<&ServerIds::ids>("serverIds"));
Result<ordered_json> dev_servers_order(HostState& host, ServerIds&& a) {
  // Has to come first, so that the order below is worked out on the servers as the sync leaves
  // them.
  sync_servers(*host.manager, false);
  return ordered_json(order_servers_for_start(*host.manager, a.ids));
}

Result<ordered_json> dev_server_get(HostState& host, Server&& a) {
  return server_info_json(VARU_TRY(server_status(*host.manager, a.server_id)));
}

struct Create {
  CreateSpec spec;
};
constexpr auto kCreate = json::param_list<Create>(json::required_param<&Create::spec>("spec"));
// The EULA comes from the host's own settings, not from the spec. A spec the
// host refuses is answered before any task opens, so a refusal is no failed
// task.
Result<ordered_json> dev_server_create(HostState& host, Create&& a) {
  CreateSpec& spec = a.spec;
  // Replaces whatever the caller's spec carried, and does so before the check, so that the check
  // and the creation both go by the host's value. If the settings have none, the spec ends up with
  // none too.
  spec.eula_accepted_at = dev_settings_snapshot(*host.manager).eula_accepted_at;
  VARU_TRY_VOID(check_create_spec(*host.manager, spec));
  // The name goes in twice, as a param beside the code and inside the ready English text: a spec
  // named "x" gives "Creating x".
  core::TaskSpec task{.kind = "dev_server_create",
                      .title = core::Phrase{.code = "createServer",
                                            .params = {core::Param{"name", spec.name}},
                                            .english = fmt::format("Creating {}", spec.name)}};
  // The task is moved away here and must not be used after this line.
  return create_answer_json(VARU_TRY(create_server_as_task(*host.manager, *host.tasks, std::move(task), spec)));
}

struct StartRequest {
  std::string server_id;
  // Absent and null both leave the defaults; any other value that isn't a record, such as 5, is
  // refused while reading.
  StartOptions options;
};
constexpr auto kServerStart =
    json::param_list<StartRequest>(json::required_param<&StartRequest::server_id>("serverId"),
                                   json::optional_param<&StartRequest::options>("options"));
Result<ordered_json> dev_server_start(HostState& host, StartRequest&& a) {
  // A failed start is this method's own error, unlike in dev_servers_start, where it is an entry
  // in the list.
  return server_info_json(VARU_TRY(start_server_with_backends(*host.manager, a.server_id, a.options)));
}

struct ServerStop {
  // Optional rather than a number with a default, so that none asked for can be told from a given
  // 0. Because it is read first, {"timeoutSecs": -1} without a serverId is answered with the bad
  // number and not with the absent id.
  std::optional<std::uint64_t> timeout_secs;
  std::string server_id;
  bool force = false;
};
// The time-out is read first.
constexpr auto kServerStop = json::param_list<ServerStop>(json::optional_param<&ServerStop::timeout_secs>("timeoutSecs"),
                                                          json::required_param<&ServerStop::server_id>("serverId"),
                                                          json::optional_param<&ServerStop::force>("force"));
// A forced stop kills at once, without waiting for a stop in progress (which
// holds the server's operations).
Result<ordered_json> dev_server_stop(HostState& host, ServerStop&& a) {
  // Returns before the time-out is looked at, so timeoutSecs has no effect on a forced stop. A
  // malformed one has already refused the call by then.
  if (a.force) return stop_outcome_json(VARU_TRY(force_stop_server(*host.manager, a.server_id)));
  std::optional<std::chrono::seconds> timeout;
  // The param accepts counts up to 18446744073709551615, more than a signed count of seconds
  // holds, so the conversion goes through stop_timeout_of and not through a plain cast.
  if (a.timeout_secs) timeout = stop_timeout_of(*a.timeout_secs);
  // Without a time-out in the call the empty optional is passed on, which leaves the choice of one
  // to stop_server.
  return stop_outcome_json(VARU_TRY(stop_server(*host.manager, a.server_id, timeout, /*forget=*/true)));
}

struct ServerRestart {
  std::string server_id;
  // Only true, false or null read here. A 1 is refused, never converted.
  bool rebuild = false;
};
constexpr auto kServerRestart =
    json::param_list<ServerRestart>(json::required_param<&ServerRestart::server_id>("serverId"),
                                    json::optional_param<&ServerRestart::rebuild>("rebuild"));
Result<ordered_json> dev_server_restart(HostState& host, ServerRestart&& a) {
  return server_info_json(VARU_TRY(restart_server(*host.manager, a.server_id, a.rebuild)));
}

Result<ordered_json> dev_server_delete(HostState& host, Server&& a) {
  VARU_TRY_VOID(delete_server(*host.manager, a.server_id));
  return ordered_json(nullptr);
}

// The way on from a server folder refused as moved: the folder at the
// server's place looked at, and with confirm (and the look's identity)
// that very folder taken as its folder from now on (`folder_use_json`).
struct UseFolder {
  std::string server_id;
  bool confirm = false;
  // Optional, since a first call has none to give. That call, without confirm, answers the
  // folder's identity; the second sends it back with confirm, which ties the consent to the folder
  // that was looked at and not to whatever lies at the path by then.
  std::optional<std::string> identity;
  bool trust_folder = false;
};
constexpr auto kUseFolder = json::param_list<UseFolder>(json::required_param<&UseFolder::server_id>("serverId"),
                                                        json::optional_param<&UseFolder::confirm>("confirm"),
                                                        json::optional_param<&UseFolder::identity>("identity"),
                                                        json::optional_param<&UseFolder::trust_folder>("trustFolder"));
Result<ordered_json> dev_server_use_folder(HostState& host, UseFolder&& a) {
  // Both calls end here and answer in the same form, so a caller reads taken to learn whether the
  // folder changed hands.
  return folder_use_json(
      VARU_TRY(use_server_folder(*host.manager, a.server_id, a.confirm, a.identity, a.trust_folder)));
}

Result<ordered_json> dev_server_takeover(HostState& host, Server&& a) {
  return server_info_json(VARU_TRY(takeover_server(*host.manager, a.server_id)));
}

// What an adopt of the folder would take from it, for the dialog to show
// before the adopt.
struct AdoptScan {
  std::string path;
};
constexpr auto kAdoptScan = json::param_list<AdoptScan>(json::required_param<&AdoptScan::path>("path"));
// The host isn't named because the scan needs nothing from it: only the given path is looked at,
// and no server has to exist.
Result<ordered_json> dev_server_adopt_scan(HostState&, AdoptScan&& a) {
  // Blanks around a pasted path are cut, so " /srv/mc " is scanned as "/srv/mc"; blanks inside the
  // path stay.
  return folder_scan_json(VARU_TRY(inspect_server_folder(std::string(base::trim_ascii_space(a.path)))));
}

// Uses the shared Request wrapper and its list in place of a struct of its own. The whole record
// comes under the key request, so a bad field inside is reported as an invalid request with the
// inner reason.
Result<ordered_json> dev_server_adopt_folder(HostState& host, Request<AdoptFolder>&& a) {
  return server_info_json(VARU_TRY(dev_adopt_folder(*host.manager, a.request)));
}

Result<ordered_json> dev_server_adopt_external(HostState& host, Request<AdoptExternal>&& a) {
  return server_info_json(VARU_TRY(dev_adopt_external(*host.manager, a.request)));
}

struct ServerSend {
  std::string server_id;
  std::string command;
};
constexpr auto kServerSend = json::param_list<ServerSend>(json::required_param<&ServerSend::server_id>("serverId"),
                                                          json::required_param<&ServerSend::command>("command"));
// Answers null, so nothing the command prints comes back this way; dev_server_console is the
// method that returns an answer from the console.
Result<ordered_json> dev_server_send(HostState& host, ServerSend&& a) {
  VARU_TRY_VOID(send_console_line(*host.manager, a.server_id, a.command));
  return ordered_json(nullptr);
}

struct ServerConsole {
  std::string server_id;
  // Required, and so is the command inside it: an empty object is refused for the absent command
  // field before the console is touched.
  ConsoleRequest request;
};
constexpr auto kServerConsole =
    json::param_list<ServerConsole>(json::required_param<&ServerConsole::server_id>("serverId"),
                                    json::required_param<&ServerConsole::request>("request"));
Result<ordered_json> dev_server_console(HostState& host, ServerConsole&& a) {
  return console_answer_json(VARU_TRY(console_command(*host.manager, a.server_id, a.request)));
}

struct ServerLogs {
  std::string server_id;
  // Without a query a default LogQuery is used. A tail too large for its signed field has already
  // become the largest count by now, not a negative one.
  LogQuery query;
};
constexpr auto kServerLogs = json::param_list<ServerLogs>(json::required_param<&ServerLogs::server_id>("serverId"),
                                                          json::optional_param<&ServerLogs::query>("query"));
Result<ordered_json> dev_server_logs(HostState& host, ServerLogs&& a) {
  return server_log_json(VARU_TRY(server_log(*host.manager, a.server_id, a.query)));
}

Result<ordered_json> dev_server_runs_clear(HostState& host, Server&& a) {
  return runs_cleared_json(VARU_TRY(clear_server_runs(*host.manager, a.server_id)));
}

struct ServerSince {
  std::string server_id;
  // Absent and null both leave 0, the smallest value a u64 can have.
  std::uint64_t since = 0;
};
constexpr auto kServerSince = json::param_list<ServerSince>(json::required_param<&ServerSince::server_id>("serverId"),
                                                            json::optional_param<&ServerSince::since>("since"));
Result<ordered_json> dev_server_stats(HostState& host, ServerSince&& a) {
  return json::json_array_of(VARU_TRY(server_stats(*host.manager, a.server_id, a.since)), write_server_stats);
}

struct ServerFiles {
  std::string server_id;
  // An action other than list, read or write is refused while the request is read, so server_files
  // never sees one such as "delete".
  FilesRequest request;
};
constexpr auto kServerFiles = json::param_list<ServerFiles>(json::required_param<&ServerFiles::server_id>("serverId"),
                                                            json::required_param<&ServerFiles::request>("request"));
Result<ordered_json> dev_server_files(HostState& host, ServerFiles&& a) {
  return files_result_json(VARU_TRY(server_files(*host.manager, a.server_id, a.request)));
}

struct ServerCall {
  // An absent tool is no error at this point; it is passed on as absent, and call_server_steward
  // decides what that means.
  std::optional<std::string> tool;
  // Starts as an empty object because a default JSON value would be null. A call without arguments
  // thus passes {} on.
  ordered_json arguments = ordered_json::object();
  std::optional<std::uint64_t> timeout_secs;
  std::string server_id;
};
// The server is last in the list, so a malformed tool, arguments or time-out is answered before an
// absent serverId.
constexpr auto kServerCall =
    json::param_list<ServerCall>(json::optional_param<&ServerCall::tool>("tool", 1),
                                 json::optional_param<&ServerCall::arguments>("arguments", 2),
                                 json::optional_param<&ServerCall::timeout_secs>("timeoutSecs", 3),
                                 json::required_param<&ServerCall::server_id>("serverId", 0));
Result<ordered_json> dev_server_call(HostState& host, ServerCall&& a) {
  // Value and error pass through as they come: there is no record to write here, unlike in the
  // neighbouring methods. The wait is worked out from the optional time-out first, so an absent
  // one is handled there too.
  return call_server_steward(*host.manager, a.server_id, a.tool, a.arguments, steward_call_wait(a.timeout_secs));
}

struct ProjectLink {
  std::string server_id;
  ProjectSpec spec;
};
constexpr auto kProjectLink = json::param_list<ProjectLink>(json::required_param<&ProjectLink::server_id>("serverId"),
                                                            json::required_param<&ProjectLink::spec>("spec"));
Result<ordered_json> dev_project_link(HostState& host, ProjectLink&& a) {
  // The link comes back in the form dev_project_watch answers with, one project's object and not a
  // list.
  return projects_json({VARU_TRY(link_server_project(*host.manager, a.server_id, a.spec))}).at(0);
}

struct Deploy {
  bool build = false;
  bool trust_folder = false;
  std::string server_id;
  std::string project_id;
  // Both an absent id and an empty text mean a plain deploy without a run of its own.
  std::optional<std::string> run_id;
};
// Reads build first, then the two ids. The ids are both plain texts, so swapping their members
// here would still compile and would send each to the wrong place.
constexpr auto kDeploy = json::param_list<Deploy>(
    json::optional_param<&Deploy::build>("build", 2), json::required_param<&Deploy::server_id>("serverId", 0),
    json::required_param<&Deploy::project_id>("projectId", 1), json::optional_param<&Deploy::run_id>("runId", 3),
    json::optional_param<&Deploy::trust_folder>("trustFolder", 4));
// A caller that goes away stops the deploy: its build is killed, and the
// server's deploy turn is free again. With a run id the deploy is a run of
// its own: its build's lines live, stopped by a cancel of the id.
Result<ordered_json> dev_deploy(HostState& host, Deploy&& a, const core::async::CancelToken& cancel) {
  // Named for the plain deploy only; the run with an id is given no trigger by this function.
  static constexpr std::string_view kTrigger = "manual";
  // The test for a value has to come first, since the second half and the call below dereference
  // the id.
  if (a.run_id && !a.run_id->empty()) {
    // The fields are named, and C++ requires them in the order in which the struct declares them,
    // so a new one goes in at its declared place. The cancel token must be passed in both
    // branches, or a caller that goes away would no longer stop that kind of deploy.
    return deploy_result_json(VARU_TRY(run_linked_deploy(*host.manager, {.server_id = a.server_id,
                                                                         .project_id = a.project_id,
                                                                         .build = a.build,
                                                                         .run_id = *a.run_id,
                                                                         .cancel = cancel,
                                                                         .trust_folder = a.trust_folder})));
  }
  // Answers the same record as the branch above, so a caller reads the result alike with or
  // without a run id.
  return deploy_result_json(
      VARU_TRY(deploy_linked_project(*host.manager, a.server_id, a.project_id, std::string(kTrigger),
                                     {.build = a.build, .cancel = cancel, .trust_folder = a.trust_folder})));
}

}  // namespace

// The table through which these methods are reached: a function above without a row here can't be
// called by name. The list in a row must fill the struct its function takes. A function that also
// takes a cancel token needs cancellable_row, as dev_deploy does.
std::span<const HostRow> server_rows() {
  // Built once, on the first call, and shared by the later ones. to_array counts the rows itself,
  // so adding a method needs no size changed.
  static const auto rows = std::to_array<HostRow>({
      json::method_row<HostState>("dev_servers_list", dev_servers_list),
      json::method_row<HostState>("dev_servers_start", kServersStart, dev_servers_start),
      json::method_row<HostState>("dev_servers_order", kServerIds, dev_servers_order),
      json::method_row<HostState>("dev_server_get", kServer, dev_server_get),
      json::method_row<HostState>("dev_server_create", kCreate, dev_server_create),
      json::method_row<HostState>("dev_server_start", kServerStart, dev_server_start),
      json::method_row<HostState>("dev_server_stop", kServerStop, dev_server_stop),
      json::method_row<HostState>("dev_server_restart", kServerRestart, dev_server_restart),
      json::method_row<HostState>("dev_server_delete", kServer, dev_server_delete),
      json::method_row<HostState>("dev_server_takeover", kServer, dev_server_takeover),
      json::method_row<HostState>("dev_server_use_folder", kUseFolder, dev_server_use_folder),
      json::method_row<HostState>("dev_server_adopt_scan", kAdoptScan, dev_server_adopt_scan),
      json::method_row<HostState>("dev_server_adopt_folder", kRequest<AdoptFolder>, dev_server_adopt_folder),
      json::method_row<HostState>("dev_server_adopt_external", kRequest<AdoptExternal>, dev_server_adopt_external),
      json::method_row<HostState>("dev_server_send", kServerSend, dev_server_send),
      json::method_row<HostState>("dev_server_console", kServerConsole, dev_server_console),
      json::method_row<HostState>("dev_server_logs", kServerLogs, dev_server_logs),
      json::method_row<HostState>("dev_server_runs_clear", kServer, dev_server_runs_clear),
      json::method_row<HostState>("dev_server_stats", kServerSince, dev_server_stats),
      json::method_row<HostState>("dev_server_files", kServerFiles, dev_server_files),
      json::method_row<HostState>("dev_server_call", kServerCall, dev_server_call),
      json::method_row<HostState>("dev_project_link", kProjectLink, dev_project_link),
      json::cancellable_row<HostState>("dev_deploy", kDeploy, dev_deploy),
      json::method_row<HostState>("dev_server_runs", kServer, dev_server_runs),
      json::method_row<HostState>("dev_server_exceptions", kExceptions, dev_server_exceptions),
      json::method_row<HostState>("dev_snapshots_list", kServer, dev_snapshots_list),
      json::method_row<HostState>("dev_snapshot_create", kSnapshotCreate, dev_snapshot_create),
      json::method_row<HostState>("dev_snapshot_restore", kSnapshotRestore, dev_snapshot_restore),
      json::method_row<HostState>("dev_snapshot_delete", kServerAndName, dev_snapshot_delete),
      json::method_row<HostState>("dev_project_unlink", kServerAndProject, dev_project_unlink),
      json::method_row<HostState>("dev_project_watch", kProjectWatch, dev_project_watch),
  });
  // The span only views the rows and doesn't own them. It stays valid after the return because
  // rows is static; a plain local array would be gone.
  return rows;
}

}  // namespace varu::dev
