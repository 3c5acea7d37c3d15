/*
 * Turns the `dev_deploy` and `dev_mods_install` calls into requests for the deploy code and its
 * results into answer text. `run_deploy` picks one of two roads from the `server` argument, and
 * each road reads just the arguments it uses. A workspace deploy can come back as a result that
 * still holds a failure, so `workspace_deploy_error` looks at it before it becomes an answer.
 * Faults travel up through `VARU_TRY`, which leaves the handler at the first one.
 */
#include "dev/mcp_tools/deploy_tools.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <utility>

#include "dev/deploy/client_mods.h"
#include "dev/deploy/run_pieces.h"
#include "dev/deploy/workspace_deploy.h"
#include "dev/manager/dev_event.h"
#include "dev/manager/linked_projects.h"
#include "dev/manager/registry.h"
#include "dev/manager/server_entry.h"
#include "dev/mcp_tools/bench_params.h"
#include "dev/mcp_tools/mcp_context.h"
#include "dev/mcp_tools/server_documents.h"

namespace varu::dev {

namespace json = core::json;
using nlohmann::ordered_json;

namespace {

using DeployArgs = ToolArgsOf<bench_params::kDeployParams>;

// An absent `mode` stays empty, so the deploy code gets no mode rather than a default picked here.
core::Result<std::optional<DeployMode>> read_deploy_mode(const DeployArgs& args) {
  const auto word = VARU_TRY(args.choice<"mode">());
  if (!word) return std::optional<DeployMode>();
  // One of the host's names: `choice` refused any other.
  const auto at = std::ranges::find(kDeployModeNames, *word);
  // The position in `kDeployModeNames` becomes the enum value, so the names and the enumerators of
  // `DeployMode` must keep the same order.
  return std::optional<DeployMode>(static_cast<DeployMode>(at - kDeployModeNames.begin()));
}

// `server_workspace` is the workspace of the server the call named, or none. The server itself
// doesn't go into the request: it contributes its workspace and nothing else.
core::Result<ordered_json> deploy_to_workspace(const ToolCall& call, const DeployArgs& args, std::string project,
                                               std::optional<std::string> server_workspace) {
  DeployRequest request;
  request.project = std::move(project);
  request.mode = VARU_TRY(read_deploy_mode(args));
  request.instance = args.get<"instance">();
  request.relaunch = args.get<"relaunch">().value_or(false);
  request.dry_run = args.get<"dry_run">().value_or(false);
  auto workspace = args.get<"workspace">();
  // A `workspace` given in the call wins over the one the server belongs to.
  if (!workspace) workspace = std::move(server_workspace);
  const WorkspaceDeployResult result =
      VARU_TRY(deploy_workspace_project(*call.context.manager, workspace, request, std::nullopt));
  // `VARU_TRY` above catches a deploy that gave no result. This catches one that ran and reported
  // a failure or plugin errors inside its result.
  if (auto error = workspace_deploy_error(result)) return core::fail(std::move(*error));
  return ordered_json(workspace_deploy_text(result));
}

// The deploy of a project linked to `entry`, a server without a workspace:
// a linked project by id, else a folder linked first, else the deploy's own
// refusal.
core::Result<ordered_json> deploy_to_linked_server(const ToolCall& call, const DeployArgs& args,
                                                   const std::string& project,
                                                   const std::shared_ptr<ServerEntry>& entry) {
  DevManager& manager = *call.context.manager;
  const auto projects = entry->config().projects;
  std::string project_id = project;
  // Ids are tried before folders, so a project that is already linked isn't linked again when a
  // folder of the same name exists.
  const bool linked = std::ranges::any_of(projects, [&](const Project& p) { return p.id == project; });
  std::error_code ec;
  // With `ec` a path that can't be read counts as no folder instead of throwing. The text then
  // goes on as an id, and `deploy_linked_project` refuses it.
  if (!linked && std::filesystem::is_directory(project, ec)) {
    // `jar_glob` and `build_command` are used just here, for a new link. For a project linked
    // earlier they have no effect.
    ProjectSpec spec{.path = project, .name = std::nullopt, .jar_glob = args.get<"jar_glob">(),
                     .build_command = args.get<"build_command">(), .watch = false};
    // The link is made before the deploy and stays when the deploy fails, so a later call can use
    // the project's id.
    project_id = VARU_TRY(link_server_project(manager, entry->id, spec)).id;
  }
  DeployOptions options{.build = args.get<"build">().value_or(false), .cancel = std::nullopt};
  options.trust_folder = args.get<"trust_folder">().value_or(false);
  const DeployResult result = VARU_TRY(deploy_linked_project(manager, entry->id, project_id, "manual", options));
  return ordered_json(document_text(deploy_result_json(result)));
}

core::Result<ordered_json> run_deploy(const ToolCall& call, const json::ParamReader& params) {
  const DeployArgs args(params.params());
  // `project` is read before the server is looked up, so a call that lacks it gets that fault
  // first, whatever server it names.
  std::string project = VARU_TRY(args.get<"project">());
  const auto server = args.get<"server">();
  // The road is decided once: no server, or a workspace's server, deploys
  // the workspace's project; a server the launcher made, its linked one.
  if (!server) return deploy_to_workspace(call, args, std::move(project), std::nullopt);
  const auto entry = VARU_TRY(find_dev_server(*call.context.manager, *server));
  if (const auto link = entry->link()) return deploy_to_workspace(call, args, std::move(project), link->workspace_id);
  return deploy_to_linked_server(call, args, project, entry);
}

core::Result<ordered_json> run_mods_install(const ToolCall& call, const json::ParamReader& params) {
  const ToolArgsOf<bench_params::kModsInstallParams> args(params.params());
  ModsInstallRequest request;
  request.instance = VARU_TRY(args.get<"instance">());
  request.dry_run = args.get<"dry_run">().value_or(false);
  // Without a `workspace` the choice is left to `install_client_mods`; the closing line of the
  // answer names the one it used.
  const auto workspace = args.get<"workspace">();
  const ModsInstallResult result = VARU_TRY(install_client_mods(*call.context.manager, workspace, request));
  return ordered_json(fmt::format("{}\n({} into {}, Minecraft {})", fmt::join(result.lines, "\n"), result.workspace,
                                  result.instance, result.minecraft));
}

}  // namespace

std::string workspace_deploy_text(const WorkspaceDeployResult& result) {
  return fmt::format("{}\n({} {}, {:.1f} s)", fmt::join(result.lines, "\n"), result.workspace, result.project,
                     static_cast<double>(result.ms) / 1000.0);
}

// The order of the checks matters: a result with both `error` and `plugin_errors` is reported as
// failed.
std::optional<core::CoreError> workspace_deploy_error(const WorkspaceDeployResult& result) {
  if (result.error)
    return core::CoreError::area("dev_deploy_failed",
                                 fmt::format("The deploy of {} failed: {}", result.project, *result.error), {},
                                 workspace_deploy_text(result));
  if (result.plugin_errors)
    return core::CoreError::area(
        "dev_deploy_errors", fmt::format("{} logged errors after its reload or restart (below).", result.project), {},
        workspace_deploy_text(result));
  return std::nullopt;
}

std::span<const ToolRow> deploy_tool_rows() {
  // Static because the returned span only points at the rows; a local array would be gone once the
  // function returns.
  static const std::array<ToolRow, 2> rows = {{
      {"dev_deploy", run_deploy},
      {"dev_mods_install", run_mods_install},
  }};
  return rows;
}

}  // namespace varu::dev
