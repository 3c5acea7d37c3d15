/*
 * Starts and stops the servers of a workspace profile, a named list of servers in the manifest,
 * and reports one step for each server it dealt with. Both operations sync the registry and then
 * use `find_profile` to turn the profile's server names into the manager's ids. Starting follows
 * the order of `order_servers_for_start`, stopping the reverse. A server that fails to start or
 * stop clears `ok` in the result but doesn't end the call, whereas a profile that can't be
 * resolved is an error of the whole call.
 */
#include "dev/workspace/profiles.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <set>
#include <variant>

#include "dev/manager/lifecycle.h"
#include "dev/manager/registry.h"
#include "dev/manager/registry_sync.h"
#include "dev/manager/resume.h"
#include "dev/manager/server_status.h"
#include "dev/workspace/server_starts.h"

namespace varu::dev {

using nlohmann::ordered_json;

namespace {

std::string names_or_none(const std::vector<std::string>& names) {
  return names.empty() ? std::string("none") : fmt::format("{}", fmt::join(names, ", "));
}

std::vector<std::string> profile_names(const LoadedWorkspace& workspace) {
  std::vector<std::string> out;
  for (const auto& [name, _] : workspace.manifest.profiles) out.push_back(name);
  return out;
}

// The workspace that declares the profile when the call names none.
core::Result<WorkspaceHandle> workspace_with_profile(const DevManager& manager, std::string_view profile) {
  std::vector<WorkspaceHandle> matches;
  std::vector<std::string> every;
  manager.scan_workspaces([&](const std::vector<WorkspaceEntry>& list) {
    for (const auto& entry : list) {
      // A workspace whose manifest didn't load has no profiles to offer and is passed over.
      const auto* w = std::get_if<std::shared_ptr<const LoadedWorkspace>>(&entry.manifest);
      if (!w || !*w) continue;
      for (const auto& [name, _] : (*w)->manifest.profiles) every.push_back(name);
      if ((*w)->manifest.profiles.contains(std::string(profile))) matches.push_back(*w);
    }
  });
  // Only a single match is an answer. With none, the error lists the profiles that do exist; with
  // several, it lists the workspaces, so the caller can name one.
  if (matches.size() == 1) return matches.front();
  if (matches.empty())
    return core::fail(core::CoreError::area("dev_unknown_profile",
                                            fmt::format("No workspace has a profile \"{}\".", profile), {},
                                            fmt::format("profiles: {}", names_or_none(every))));
  std::vector<std::string> ids;
  for (const auto& w : matches) ids.push_back(w->id);
  return core::fail(core::CoreError::invalid_input(
      fmt::format("Several workspaces have a profile \"{}\": say which ({}).", profile, fmt::join(ids, ", "))));
}

bool runs_now(DevManager& manager, const ServerEntry& entry) {
  return !std::holds_alternative<CurrentNone>(current_run(manager, entry));
}

// An id the manager doesn't know counts as not running.
bool runs_now(DevManager& manager, std::string_view id) {
  auto entry = find_dev_server(manager, id);
  return entry && runs_now(manager, **entry);
}

}  // namespace

// `error` and `server` are written only when they are set, so a reader must expect either key to
// be absent.
ordered_json profile_run_step_json(const ProfileRunStep& step) {
  ordered_json o = ordered_json::object();
  o["serverId"] = step.server_id;
  o["outcome"] = step.outcome;
  if (step.error) o["error"] = core::command_error_json(*step.error);
  if (step.server) o["server"] = server_info_json(*step.server);
  return o;
}

ordered_json profile_run_result_json(const ProfileRunResult& result) {
  ordered_json o = ordered_json::object();
  o["workspace"] = result.workspace;
  o["profile"] = result.profile;
  ordered_json steps = ordered_json::array();
  for (const auto& s : result.steps) steps.push_back(profile_run_step_json(s));
  o["steps"] = std::move(steps);
  o["ok"] = result.ok;
  return o;
}

// Pairs the manager's id of each server (first) with the name the workspace gives it (second). A
// server that can't be found any more or has no link to a workspace is left out, so the result can
// be shorter than the workspace's list.
std::vector<std::pair<std::string, std::string>> workspace_server_names(const DevManager& manager,
                                                                        std::string_view workspace_id) {
  std::vector<std::string> ids;
  // The scan only copies the ids; the lookups follow after it has ended.
  manager.scan_workspaces([&](const std::vector<WorkspaceEntry>& list) {
    for (const auto& entry : list) {
      const auto* w = std::get_if<std::shared_ptr<const LoadedWorkspace>>(&entry.manifest);
      if (w && *w && (*w)->id == workspace_id) {
        ids = entry.servers;
        return;
      }
    }
  });
  std::vector<std::pair<std::string, std::string>> out;
  for (auto& id : ids) {
    auto entry = find_dev_server(manager, id);
    if (!entry) continue;
    auto link = (*entry)->link();
    if (!link) continue;
    out.emplace_back(std::move(id), link->server_id);
  }
  return out;
}

core::Result<FoundProfile> find_profile(const DevManager& manager, const std::optional<std::string>& workspace_id,
                                        std::string_view profile) {
  const WorkspaceHandle workspace =
      workspace_id ? VARU_TRY(find_workspace(manager, *workspace_id)) : VARU_TRY(workspace_with_profile(manager, profile));
  const auto spec = workspace->manifest.profiles.find(std::string(profile));
  if (spec == workspace->manifest.profiles.end())
    return core::fail(core::CoreError::area(
        "dev_unknown_profile", fmt::format("The workspace {} has no profile \"{}\".", workspace->id, profile), {},
        fmt::format("profiles: {}", names_or_none(profile_names(*workspace)))));
  const auto pairs = workspace_server_names(manager, workspace->id);
  FoundProfile found{.workspace = workspace, .server_ids = {}};
  for (const auto& name : spec->second.servers) {
    // Profiles use the workspace's own server names, so the search goes by `second` and the result
    // takes `first`. One unknown name fails the whole lookup: a found profile is complete and in
    // the manifest's order.
    const auto pair = std::ranges::find_if(pairs, [&](const auto& p) { return p.second == name; });
    if (pair == pairs.end())
      return core::fail(core::CoreError::area(
          "dev_unknown_server",
          fmt::format("The profile {} names {}, which the workspace {} doesn't have.", profile, name, workspace->id)));
    found.server_ids.push_back(pair->first);
  }
  return found;
}

core::Result<ProfileRunResult> start_servers_in_order(DevManager& manager,
                                                      const std::optional<std::string>& workspace_id,
                                                      const StartOptions& options, std::string_view profile) {
  sync_servers(manager, false);
  const FoundProfile found = VARU_TRY(find_profile(manager, workspace_id, profile));
  ProfileRunResult result{.workspace = found.workspace->id, .profile = std::string(profile), .steps = {}, .ok = true};
  // Running servers get their step at once, stopped ones are gathered and started together
  // afterwards. With a, b and c in start order and only b running, b's step comes first in the
  // result.
  std::vector<std::string> stopped;
  for (const auto& id : order_servers_for_start(manager, found.server_ids)) {
    const auto entry = VARU_TRY(find_dev_server(manager, id));
    if (runs_now(manager, *entry)) {
      result.steps.push_back(
          {.server_id = id, .outcome = "running", .error = {}, .server = server_status_record(manager, *entry, probe_server_port(*entry))});
    } else {
      stopped.push_back(id);
    }
  }
  if (!stopped.empty()) {
    for (auto& [id, started] : start_listed_servers(manager, stopped, options)) {
      if (started) {
        result.steps.push_back({.server_id = id, .outcome = "started", .error = {}, .server = std::move(*started)});
      } else {
        result.steps.push_back(
            {.server_id = id, .outcome = "failed", .error = core::command_error_from_core(started.error()), .server = {}});
        // The failure is kept as this server's step, and the results of the others are still
        // added.
        result.ok = false;
      }
    }
  }
  return result;
}

core::Result<ProfileRunResult> stop_workspace_profile(DevManager& manager,
                                                      const std::optional<std::string>& workspace_id,
                                                      std::string_view profile) {
  sync_servers(manager, false);
  const FoundProfile found = VARU_TRY(find_profile(manager, workspace_id, profile));
  // Tells the profile's own servers from the others when the sharing is worked out below.
  const std::set<std::string> own(found.server_ids.begin(), found.server_ids.end());

  // The servers another running profile of the workspace uses, with those
  // profiles' names in name order.
  std::map<std::string, std::vector<std::string>> used_by;
  for (const auto& [name, _] : found.workspace->manifest.profiles) {
    if (name == profile) continue;
    // A profile that names a server the workspace doesn't have can't be resolved; it is ignored
    // here and doesn't prevent the stop.
    auto other = find_profile(manager, found.workspace->id, name);
    if (!other) continue;
    // Another profile counts as running only if a server outside this one is up, since a shared
    // server says nothing about which profile wants it. Take profiles A with x and y, and B with y
    // and z. Stopping A while z runs stops x and keeps y; with z down, both x and y are stopped.
    const bool running = std::ranges::any_of(other->server_ids, [&](const std::string& id) {
      return !own.contains(id) && runs_now(manager, id);
    });
    if (!running) continue;
    // All servers of that profile are noted, though only those in `own` are looked up later. The
    // check before the push keeps a profile that lists a server twice from being named twice.
    for (const auto& id : other->server_ids) {
      auto& names = used_by[id];
      if (std::ranges::find(names, name) == names.end()) names.push_back(name);
    }
  }

  ProfileRunResult result{.workspace = found.workspace->id, .profile = std::string(profile), .steps = {}, .ok = true};
  auto order = order_servers_for_start(manager, found.server_ids);
  // Servers go down in the opposite order to the start, so what was started last is stopped first.
  std::ranges::reverse(order);
  for (const auto& id : order) {
    // A server that isn't running gets no step, so a profile that is already down gives an empty
    // list with `ok` still true.
    if (!runs_now(manager, id)) continue;
    if (auto kept = used_by.find(id); kept != used_by.end()) {
      // A kept server carries an error that explains why, but this is an expected outcome and
      // leaves `ok` as it is.
      result.steps.push_back(
          {.server_id = id,
           .outcome = "kept",
           .error = core::command_error_from_core(core::CoreError::area(
               "dev_profile_shared", fmt::format("Kept: the profile {} uses it.", fmt::join(kept->second, ", ")))),
           .server = {}});
      continue;
    }
    if (auto stopped = stop_server(manager, id, std::nullopt, /*forget=*/true); stopped) {
      result.steps.push_back({.server_id = id, .outcome = "stopped", .error = {}, .server = {}});
    } else {
      result.steps.push_back(
          {.server_id = id, .outcome = "failed", .error = core::command_error_from_core(stopped.error()), .server = {}});
      // The loop goes on after a failed stop, so the remaining servers still get their turn.
      result.ok = false;
    }
  }
  return result;
}

}  // namespace varu::dev
