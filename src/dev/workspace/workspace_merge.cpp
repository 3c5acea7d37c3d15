/*
 * Brings the manager's registry in line with a round of workspace scans and writes the registered
 * workspaces as JSON. A merge gives each declared server a registry id, creates or updates its
 * entry, holds on to undeclared servers that still have a run record, and only then removes the
 * rest and replaces the workspace list. The summaries read that list: a loaded manifest gives the
 * full form, an error a form with the same basic keys left empty. Server ids in them are registry
 * ids, which can carry the workspace's id as a prefix.
 */
#include "dev/workspace/workspace_merge.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "core/async/runtime.h"
#include "core/command_error.h"
#include "core/log.h"
#include "core/util/utf8.h"
#include "dev/manager/registry.h"
#include "dev/manifest/manifest_lookups.h"
#include "dev/manifest/manifest_rules.h"
#include "dev/process/server_files.h"
#include "dev/records/server_folder.h"
#include "dev/workspace/workspace_sources.h"

namespace varu::dev {

namespace fs = std::filesystem;

namespace {

// The identity of a newly registered server's folder kept from now on, so
// that even its first start holds the folder it was registered with. A
// folder that can't be kept now is said in the log; its start says why.
void keep_registered_folder(DevManager& manager, const ServerEntry& entry) {
  const auto files = server_files_dir(entry.config(), manager.dev_home() / "servers");
  if (!files) return;
  // The folder and record are copied into the job, and the caller waits for it, so the identity is
  // settled before the entry is registered.
  auto kept = core::async::spawn_blocking(
      [folder = *files, record = entry.record_folder] { return register_server_folder(folder, record); });
  auto done = kept.join(core::async::Until::forever());
  // `done` says whether the job finished and `*done` whether the folder was kept. Neither stops
  // the registration.
  if (done && !*done)
    core::log::warn("varu_dev::workspace", "the folder of {} wasn't kept at its registration: {}", entry.id,
                    done->error().to_string());
}

std::uint16_t default_game_port(ServerKind kind) { return kind == ServerKind::Velocity ? 25577 : 25565; }

ServerConfig declared_config(const WorkspaceServer& ws, std::vector<Project> projects) {
  const WorkspaceLink& d = ws.server;
  ServerConfig c;
  c.id = d.server_id;
  c.name = d.name;
  c.kind = d.kind;
  c.version = ws.facts.version.value_or("unknown");
  c.memory_mb = d.memory_mb.value_or(0);
  c.ports.game = ws.facts.game_port.value_or(default_game_port(d.kind));
  // The port and password come from the same finding and are set together or not at all.
  if (ws.facts.rcon) {
    c.ports.rcon = ws.facts.rcon->port;
    c.rcon_password = ws.facts.rcon->password;
  }
  if (ws.facts.steward) {
    c.ports.steward = ws.facts.steward->port;
    c.steward_token = ws.facts.steward->token;
  }
  c.launch = LaunchFlags{.cds = true, .c1_only = false, .jvm_args = {}};
  c.projects = std::move(projects);
  c.location = FolderLocation{.path = d.folder.string()};
  return c;
}

// The registry id of a declared server: the plain id stays with whoever
// holds it already.
std::string registry_id_for(const DevManager& manager, const std::string& workspace, const std::string& id) {
  auto held = manager.registered(id);
  if (!held) return id;
  // A holder without a link, or linked to another workspace, keeps the plain id. If `lobby` is
  // held that way, workspace `shop` gets `shop:lobby` for its own lobby; on later merges `shop`
  // keeps plain `lobby` if it is the holder.
  auto link = held->link();
  if (link && link->workspace_id == workspace) return id;
  return fmt::format("{}:{}", workspace, id);
}

// Registers the server or updates its entry in place, and returns true when anything changed. An
// entry under this id that isn't linked to this workspace doesn't count as current, so a new one
// is registered.
bool merge_one(DevManager& manager, const std::string& workspace, WorkspaceServer ws, const std::string& registry_id) {
  WorkspaceLink link = ws.server;
  link.workspace_id = workspace;
  auto current = manager.registered(registry_id);
  if (!current || !current->link() || current->link()->workspace_id != workspace) {
    ServerConfig config = declared_config(ws, ws.projects.value_or(std::vector<Project>{}));
    // The folder is named by the workspace and the plain server id, not by the registry id with
    // its possible prefix.
    fs::path folder = workspace_server_dir(manager.dev_home(), workspace, link.server_id);
    auto entry = new_registry_entry(registry_id, std::move(folder), std::move(config), std::move(link));
    // Has to come before register_server, which takes the entry over.
    keep_registered_folder(manager, *entry);
    manager.register_server(std::move(entry));
    return true;
  }
  bool changed = false;
  current->update_config([&](ServerConfig& old) {
    // The projects in the current config survive; those of the declaration count only at the first
    // registration. The comparison below therefore sees only differences in the other declared
    // values.
    ServerConfig fresh = declared_config(ws, old.projects);
    if (fresh == old) return;
    old = std::move(fresh);
    // What was set for the old config goes with it, since the steward port or token may have
    // changed. An unchanged config returns earlier and leaves it in place.
    current->steward.set(nullptr);
    changed = true;
  });
  // The link can change while the config stays equal, for example when only the group differs, so
  // it is compared separately.
  if (current->link() != link) {
    current->set_link(std::move(link));
    changed = true;
  }
  return changed;
}

}  // namespace

MergeResult merge_workspace_servers(DevManager& manager, std::vector<WorkspaceScan> scans) {
  MergeResult result;
  // Collects the registry ids to keep across all the scans, not one workspace at a time.
  std::set<std::string> seen;
  std::vector<WorkspaceEntry> list;
  for (auto& scan : scans) {
    WorkspaceEntry entry{.root = scan.root};
    // A failed scan adds no ids to `seen`, and its entry holds the error's text where a manifest
    // would be.
    if (auto* error = std::get_if<std::string>(&scan.outcome)) {
      entry.manifest = std::move(*error);
      entry.error_params = std::move(scan.error_params);
      list.push_back(std::move(entry));
      continue;
    }
    auto manifest = std::make_shared<const LoadedWorkspace>(std::move(std::get<LoadedWorkspace>(scan.outcome)));
    const std::string& w = manifest->id;
    std::set<std::string> groups;
    for (auto& ws : scan.servers) {
      const std::string id = registry_id_for(manager, w, ws.server.server_id);
      // The group must be read before `ws` is moved into merge_one.
      if (ws.server.group) groups.insert(*ws.server.group);
      // `|=` evaluates its right side even when a change is already noted; with a short-circuiting
      // `||` the later servers would not be merged.
      result.servers_changed |= merge_one(manager, w, std::move(ws), id);
      seen.insert(id);
      entry.servers.push_back(id);
    }
    for (const auto& kept : server_handles(manager)) {
      // A server dropped from the manifest stays listed under its workspace while it has a run
      // record. The ones just merged are in `seen` already and aren't listed twice.
      if (seen.contains(kept->id) || !kept->run_record()) continue;
      auto link = kept->link();
      if (!link || link->workspace_id != w) continue;
      if (link->group) groups.insert(*link->group);
      seen.insert(kept->id);
      entry.servers.push_back(kept->id);
    }
    // Coming from a set, the groups are sorted and each appears once.
    entry.groups.assign(groups.begin(), groups.end());
    entry.manifest = std::move(manifest);
    entry.param_values = std::move(scan.param_values);
    list.push_back(std::move(entry));
  }
  // Must follow the loop: with `seen` incomplete, servers of a later workspace would pass for
  // undeclared.
  result.servers_changed |= manager.remove_undeclared(seen);
  result.workspaces_changed = manager.replace_workspaces(std::move(list));
  return result;
}

nlohmann::ordered_json write_step_issue(const StepIssue& issue) {
  nlohmann::ordered_json out{{"server", issue.server}, {"step", issue.step}};
  if (issue.reason) out["reason"] = *issue.reason;
  return out;
}

// Maps a name in a profile to the registry id in use. With `shop:lobby` among the entry's servers,
// `lobby` gives `shop:lobby`; otherwise the name comes back unchanged, even when no such server is
// listed.
std::string profile_server_id(const WorkspaceEntry& entry, std::string_view workspace_id, const std::string& name) {
  std::string prefixed = fmt::format("{}:{}", workspace_id, name);
  if (std::find(entry.servers.begin(), entry.servers.end(), prefixed) != entry.servers.end()) return prefixed;
  return name;
}

// An action counts as per server as soon as one word of its command has the placeholder `id`.
bool action_is_per_server(const ActionSpec& action) {
  return std::any_of(action.run.begin(), action.run.end(), [](const std::string& word) {
    const auto names = template_placeholders(word);
    return std::find(names.begin(), names.end(), "id") != names.end();
  });
}

nlohmann::ordered_json workspace_summary(const LoadedWorkspace& ws, const WorkspaceEntry& entry) {
  using J = nlohmann::ordered_json;
  const WorkspaceManifest& m = ws.manifest;
  J actions = J::array();
  for (const auto& [name, a] : m.actions) {
    J one{{"name", name}};
    if (a.description) one["description"] = *a.description;
    std::string run;
    // Words are joined by single spaces without quoting, so this is text to show: a word that
    // holds a space can't be told from two words.
    for (const auto& word : a.run) run += (run.empty() ? "" : " ") + word;
    one["params"] = a.params;
    one["perServer"] = action_is_per_server(a);
    one["stopped"] = a.stopped;
    one["run"] = run;
    actions.push_back(std::move(one));
  }
  J params = J::array();
  for (const auto& [name, p] : m.params) {
    J one{{"name", name}};
    if (p.description) one["description"] = *p.description;
    // Values worked out by the scan, such as folders matched by a pattern, win over those written
    // in the manifest.
    auto resolved = entry.param_values.find(name);
    one["values"] = resolved != entry.param_values.end() ? resolved->second : p.values;
    one["dynamic"] = p.values_from_command.has_value();
    params.push_back(std::move(one));
  }
  J profiles = J::array();
  for (const auto& [name, p] : m.profiles) {
    J one{{"name", name}};
    if (p.description) one["description"] = *p.description;
    J servers = J::array();
    for (const auto& s : p.servers) servers.push_back(profile_server_id(entry, ws.id, s));
    one["servers"] = std::move(servers);
    profiles.push_back(std::move(one));
  }
  J out{{"id", ws.id},
        {"name", ws.name},
        {"root", ws.folder.string()},
        {"servers", entry.servers},
        {"groups", entry.groups},
        {"actions", std::move(actions)}};
  // The optional keys are left out rather than written as null when there is nothing to name.
  if (auto r = rebuild_action_name(m)) out["rebuild"] = *r;
  if (auto s = setup_action_name(m)) out["setup"] = *s;
  out["params"] = std::move(params);
  out["profiles"] = std::move(profiles);
  out["envFiles"] = m.env_files;
  // Only the number of settings and client mods is written, not their contents.
  out["settings"] = m.settings.size();
  out["clientMods"] = m.clients ? m.clients->mods.size() : 0;
  out["kept"] = ws.from_settings;
  out["logHide"] = m.logs ? m.logs->hide : std::vector<std::string>{};
  if (m.share) out["shareRelay"] = std::string(core::trim_unicode(m.share->relay));
  return out;
}

nlohmann::ordered_json failed_workspace_summary(const WorkspaceEntry& entry) {
  using J = nlohmann::ordered_json;
  const std::string folder = entry.root.string();
  const fs::path last = entry.root.filename();
  // A path such as `/srv/shop` gives the id `shop`. One that ends in a slash has an empty last
  // part, and `.` and `..` name no folder, so these give an empty id.
  const bool plain = !last.empty() && last != "." && last != "..";
  const auto* error = std::get_if<std::string>(&entry.manifest);
  J out{{"id", plain ? core::utf8_lossy(last.native()) : std::string()},
        {"name", folder},
        {"root", folder},
        {"servers", J::array()},
        {"groups", J::array()},
        {"actions", J::array()},
        {"params", J::array()},
        {"profiles", J::array()},
        {"envFiles", J::array()},
        {"settings", 0},
        {"clientMods", 0},
        {"kept", false},
        {"logHide", J::array()},
        {"error", error ? *error : std::string()}};
  // Written only when the error came with parameters, so a reader must be able to do with the text
  // alone.
  if (!entry.error_params.empty()) out["errorParams"] = core::params_json(entry.error_params);
  return out;
}

nlohmann::ordered_json list_workspaces(const DevManager& manager) {
  using J = nlohmann::ordered_json;
  J out = J::array();
  for (const auto& entry : manager.workspaces()) {
    if (const auto* m = std::get_if<std::shared_ptr<const LoadedWorkspace>>(&entry.manifest)) {
      out.push_back(workspace_summary(**m, entry));
    } else {
      out.push_back(failed_workspace_summary(entry));
    }
  }
  return out;
}

}  // namespace varu::dev
