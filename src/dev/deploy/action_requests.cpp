/*
 * Turns a caller's request into one run of a workspace action. The workspace is settled first,
 * from the server's link when a server is given, and the action is looked up in it. A built-in
 * action then goes through the option parser to the deploy; any other may take a target server and
 * its operation lock before it runs. A step that fails returns its error at once, so nothing has
 * run by then.
 */
#include "dev/deploy/action_requests.h"

#include <fmt/format.h>

#include <variant>

#include "core/async/mutex.h"
#include "dev/deploy/run_pieces.h"
#include "dev/deploy/workspace_deploy.h"
#include "dev/manager/registry.h"
#include "dev/manager/registry_sync.h"
#include "dev/manifest/manifest_lookups.h"
#include "dev/workspace/action_runs.h"
#include "dev/workspace/workspace_merge.h"
#include "dev/workspace/workspace_registry.h"

namespace varu::dev {

namespace {

// The usage of the deploy action; ends in U+2026.
constexpr std::string_view kDeployUsage =
    "Which project? deploy <project> [--reload|--restart|--force] [--dry-run]\u2026";

}  // namespace

// Reads the arguments once from left to right. A later mode flag replaces an earlier one, so
// "--reload --force" means force, and the last --instance wins too. The known options must be
// tested before the general check for a leading dash, which refuses whatever is left.
core::Result<DeployRequest> parse_deploy_options(const std::vector<std::string>& args) {
  DeployRequest request;
  bool has_project = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--reload") {
      request.mode = DeployMode::Reload;
    } else if (arg == "--restart") {
      request.mode = DeployMode::Restart;
    } else if (arg == "--force") {
      request.mode = DeployMode::Force;
    } else if (arg == "--dry-run") {
      request.dry_run = true;
    } else if (arg == "--relaunch") {
      request.relaunch = true;
    } else if (arg == "--instance") {
      // The next argument is taken as the id whatever it looks like: "--instance --dry-run" names
      // an instance "--dry-run" and doesn't set a dry run.
      if (i + 1 == args.size()) return core::fail(core::CoreError::invalid_input("--instance needs an instance id."));
      request.instance = args[++i];
    } else if (arg.starts_with('-')) {
      return core::fail(core::CoreError::invalid_input(fmt::format("Unknown deploy option {}.", arg)));
    } else if (arg.empty() && !has_project) {
      // Empty arguments are skipped only until a project is known. After that an empty one counts
      // as a second project and is refused.
      continue;
    } else if (has_project) {
      return core::fail(
          core::CoreError::invalid_input(fmt::format("One project at a time ({} and {}).", request.project, arg)));
    } else {
      request.project = arg;
      has_project = true;
    }
  }
  if (!has_project) return core::fail(core::CoreError::invalid_input(std::string(kDeployUsage)));
  return request;
}

std::optional<std::string> server_local_id(const ServerEntry& entry) {
  auto link = entry.link();
  if (!link) return std::nullopt;
  return link->server_id;
}

core::Result<ActionResult> run_action_request(DevManager& manager, const ActionRunRequest& request) {
  sync_servers(manager, false);
  WorkspaceHandle workspace;
  if (request.server_id) {
    const auto entry = VARU_TRY(find_dev_server(manager, *request.server_id));
    const auto link = entry->link();
    if (!link) {
      return core::fail(
          core::CoreError::invalid_input(fmt::format("{} isn't a workspace server.", *request.server_id)));
    }
    // A caller may give both ids, but they have to agree; the server's link is what decides the
    // workspace.
    if (request.workspace_id && *request.workspace_id != link->workspace_id) {
      return core::fail(core::CoreError::invalid_input(
          fmt::format("{} belongs to the workspace {}.", *request.server_id, link->workspace_id)));
    }
    workspace = VARU_TRY(find_workspace(manager, link->workspace_id));
  } else {
    workspace = VARU_TRY(pick_workspace(manager, request.workspace_id));
  }
  const ActionSpec action = *VARU_TRY(find_workspace_action(*workspace, request.action));

  // For a deploy the server id has served only to find the workspace. All arguments belong to the
  // option parser, so none is taken off as a target.
  if (action.builtin) {
    const DeployRequest deploy = VARU_TRY(parse_deploy_options(request.args));
    const WorkspaceDeployResult result =
        run_workspace_deploy(manager, *workspace, deploy, request.run_id, {}, {}, request.cancel);
    return deploy_action_result(result, deploy_cli_argv(deploy));
  }

  std::optional<std::string> target = request.server_id;
  std::vector<std::string> args = request.args;
  // Without a server id, the first argument of a per-server action names the server: {"lobby",
  // "x"} runs on "lobby" with {"x"}. With a server id the arguments stay whole.
  if (!target && action_is_per_server(action) && !args.empty()) {
    target = args.front();
    args.erase(args.begin());
  }
  std::optional<std::string> id_value;
  // Declared outside the block below so that the lock lasts until the action has returned; inside
  // it, a start could overlap the run.
  std::optional<core::async::MutexGuard<std::monostate>> held;
  if (target) {
    const auto entry = VARU_TRY(find_dev_server(manager, *target));
    id_value = server_local_id(*entry).value_or(*target);
    // The lock is taken before the state is read. The other way round, a server could start
    // between the check and the lock.
    if (action.stopped) {
      auto guard = entry->operation_lock.lock(core::async::Until::forever());
      if (guard) held.emplace(std::move(*guard));
      if (!std::holds_alternative<CurrentNone>(current_run(manager, *entry))) {
        return core::fail(core::CoreError::area("dev_server_running",
                                                fmt::format("Stop {} before running {} on it.", entry->id,
                                                            request.action)));
      }
    }
  }
  return run_workspace_action(manager, *workspace, request.action, args, id_value, request.run_id);
}

}  // namespace varu::dev
