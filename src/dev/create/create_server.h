// New dev servers from a template: a plugin playground (one Paper server
// with Steward, PlugManX and a flat world), a network (two Paper backends,
// lobby and game, behind a Velocity proxy, joined by modern forwarding with
// one secret), or empty (one server of the wanted kind). Each server gets a
// fresh record folder `servers/<id>`, is made by `resolve_server_source`
// and registered. Creations run one at a time under the manager's creation
// lock; a call either leaves all its servers or none of them.
//
// Blocking (lookups, downloads, file work): call it on the blocking pool,
// for instance as the work of a task.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/task.h"
#include "dev/manager/dev_manager.h"
#include "dev/manager/server_entry.h"
#include "dev/manager/server_info.h"
#include "dev/records/server_config.h"
#include "dev/sources/resolve.h"

namespace varu::dev {

struct CreateSpec {
  std::string name;  // trimmed before use
  std::optional<ServerKind> kind;
  ServerTemplate template_ = ServerTemplate::Empty;
  std::optional<std::string> version;
  std::optional<std::uint32_t> memory_mb;
  std::vector<std::string> ops;
  std::optional<std::string> eula_accepted_at;
  std::optional<bool> steward;
  std::vector<std::string> plugins;
};

struct CreateAnswer {
  std::vector<ServerInfo> servers;    // in creation order
  std::vector<std::string> warnings;  // the notes of every server, in order
  std::vector<sources::NotInstalled> not_installed;  // of every server, in order
  std::uint64_t ms = 0;
};

// The answer's record: {ms, servers, warnings, notInstalled: [{name,
// error: CommandError}]}.
nlohmann::ordered_json create_answer_json(const CreateAnswer& answer);

// What every plan of one call shares.
struct SharedPlanValues {
  std::uint32_t memory_mb = 2048;  // of non-proxy servers
  std::vector<std::string> ops;
  std::optional<std::string> version;
  std::optional<std::string> eula_accepted_at;
  std::optional<ServerTemplate> template_;
};

// The request's memory raised to 512 MB at least; 2048 when absent.
std::uint32_t shared_memory_mb(std::optional<std::uint32_t> asked);

// A plan of `kind` with the shared values; 512 MB for a proxy; no plugins,
// backends, network, secret, Steward or flat world.
sources::ServerPlan make_server_plan(const SharedPlanValues& shared, std::string_view name, ServerKind kind);

// The request's names, then each name of the operator name source that
// isn't among them yet (ASCII case ignored).
std::vector<std::string> merge_op_names(const DevManager& manager, const std::vector<std::string>& ops);

// Registers the server under its id (replacing an entry of that id).
std::shared_ptr<ServerEntry> register_server(DevManager& manager, const ServerConfig& config);

// A record folder named by the plan's name (with "-2", "-3", ... when
// taken), the server made in it and registered. A failed making removes the
// folder.
core::Result<ServerConfig> create_one_server(DevManager& manager, const sources::ServerPlan& plan,
                                             const core::TaskHandle& task, sources::SourceNotes& notes);

// The servers of the template `spec` names, their status records and notes.
// `InvalidInput` "Give the server a name." for a blank name (no lock is
// taken); "The Plugin playground is a Paper server." for a playground of
// another kind.
core::Result<CreateAnswer> dev_create_server(DevManager& manager, const CreateSpec& spec,
                                             const std::optional<core::TaskHandle>& task = std::nullopt);

// What can be told of the spec before anything is made or a task opened:
// the refusals of dev_create_server, then, when a version is asked for,
// whether the first server's software has it (`dev_version_not_found`
// "Paper has no version 9.9.9.", `dev_no_server_jar`). A lookup that fails
// otherwise (no network) is left to the creation, which says so. The
// lookups are cached, so the creation's own ones hit the cache. Blocks.
core::Status check_create_spec(DevManager& manager, const CreateSpec& spec);

// Registers the prepared task in `tasks`, runs the creation on the blocking
// pool with the task's handle, and ends the task: done, cancelled on
// `Cancelled`, else failed with the error. The creation's own result.
core::Result<CreateAnswer> create_server_as_task(DevManager& manager, core::TaskList& tasks, core::TaskSpec task,
                                                 const CreateSpec& spec);

}  // namespace varu::dev
