/*
 * Puts a workspace's client mods into one launcher instance, or works out in a dry run what would
 * change. install_client_mods resolves the workspace and checks the instance, then takes the local
 * jars first and the Modrinth projects second, adding their changes to the result in that order.
 * modrinth_change handles one project by comparing the instance's mod list with what the project
 * offers or what its install brought. The first failure ends the call with its error, and mods
 * placed before it stay in the folder.
 */
#include "dev/deploy/client_mods.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <system_error>

#include "base/ascii.h"
#include "content/content/identify.h"
#include "content/content/install.h"
#include "content/content/install_fit.h"
#include "content/content/instance_json.h"
#include "content/content/listing.h"
#include "content/modrinth/lookups.h"
#include "content/modrinth/search.h"
#include "core/task.h"
#include "dev/clients/client_mod_jars.h"
#include "dev/deploy/relaunch.h"
#include "dev/deploy/run_pieces.h"
#include "dev/deploy/workspace_deploy.h"
#include "dev/manager/registry_sync.h"
#include "dev/templates/template_services.h"
#include "game/instance/instance_config.h"

namespace varu::dev {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

// Serves both an id of the wrong form and an instance that can't be read, so a caller gets the
// same code and message for either.
core::CoreError unknown_instance(std::string_view id) {
  return core::CoreError::area("dev_unknown_instance",
                               fmt::format("There's no instance \"{}\": `varu instances` lists their ids.", id));
}

// Items without a Modrinth link are passed over, so a jar added by hand counts only once
// content_identify has linked it. Several files of one project all come back.
std::vector<std::string> linked_files(const std::vector<content::ContentItem>& items, const std::string& project_id) {
  std::vector<std::string> out;
  for (const content::ContentItem& item : items) {
    if (item.modrinth && item.modrinth->project_id == project_id) out.push_back(item.file);
  }
  return out;
}

// `value` is what the manifest wrote, a slug such as "sodium"; every later comparison uses the id
// of the fetched project, because installed items are linked by project id.
core::Result<ClientModChange> modrinth_change(const TemplateServices& services, const content::ContentTarget& target,
                                              const std::string& value, const std::string& minecraft, bool dry_run) {
  content::ModrinthClient& modrinth = *services.content.modrinth;
  const content::SharedProject project = VARU_TRY(content::modrinth_get_project(modrinth, value));
  const auto before = VARU_TRY(content::content_list(target, content::ContentFolder::Mods));
  std::vector<std::string> linked = linked_files(before, project->id);
  ClientModChange change{.entry = fmt::format("modrinth:{}", value)};

  if (dry_run) {
    const content::SharedVersionList versions = VARU_TRY(content::modrinth_project_versions(
        modrinth, project->id, {"fabric"}, {content::modrinth_game_version(minecraft)}));
    const content::Version* version =
        content::install_loader_check(*versions, {.game_version = minecraft, .loader = game::Loader::Fabric});
    if (version == nullptr) {
      return core::fail(core::CoreError::area(
          "content_no_compatible_version",
          fmt::format("{} has no version for Minecraft {} with Fabric yet.", project->title, minecraft)));
    }
    // One linked file at the chosen version is enough for Kept, and the files reported are then
    // all those linked to the project.
    const bool current = std::ranges::any_of(before, [&](const content::ContentItem& item) {
      return item.modrinth && item.modrinth->project_id == project->id && item.modrinth->version_id == version->id;
    });
    if (current) {
      change.change = ClientModKind::Kept;
      change.files = std::move(linked);
      return change;
    }
    // The primary file is named, else the first one, and a version without files leaves the list
    // empty. Dependencies aren't looked up here, so a dry run names sodium-0.6.1.jar where the
    // install also lists fabric-api-0.1.jar.
    const auto primary = std::ranges::find_if(version->files, &content::VersionFile::primary);
    if (primary != version->files.end()) change.files = {primary->filename};
    else if (!version->files.empty()) change.files = {version->files.front().filename};
    // Reads `linked` before the next line moves it away; in the other order each replacement would
    // be reported as added.
    change.change = linked.empty() ? ClientModKind::Added : ClientModKind::Replaced;
    change.removed = std::move(linked);
    return change;
  }

  const core::StartedTask task = core::create_detached_task("dev_mods_install");
  const content::InstallReport report =
      VARU_TRY(content::install_project(target, services.content, project->id, std::nullopt, task.handle));
  // An install that brought nothing means the project was already in place, so the files linked
  // beforehand are the answer.
  if (report.installed.empty()) {
    change.change = ClientModKind::Kept;
    change.files = std::move(linked);
    return change;
  }
  // The folder is listed again to see what the install took away: a linked file counts as removed
  // only if its name is gone. With sodium-mine.jar before and sodium-0.6.1.jar after, `removed` is
  // sodium-mine.jar; a file replaced under the same name isn't listed.
  const auto after = VARU_TRY(content::content_list(target, content::ContentFolder::Mods));
  for (const std::string& file : linked) {
    const bool still = std::ranges::any_of(after, [&](const content::ContentItem& i) { return i.file == file; });
    if (!still) change.removed.push_back(file);
  }
  // The report covers required dependencies too, so one entry can have several files. Each key is
  // cut down to its file name.
  for (const std::string& key : report.installed) change.files.push_back(fs::path(key).filename().string());
  change.change = linked.empty() ? ClientModKind::Added : ClientModKind::Replaced;
  return change;
}

}  // namespace

// The keys keep the order they are written in here, and the tests compare the dumped text, so
// moving a key changes the answer.
ordered_json write_mods_install_result(const ModsInstallResult& result) {
  ordered_json mods = ordered_json::array();
  for (const ClientModChange& c : result.mods) {
    mods.push_back(ordered_json{{"entry", c.entry},
                                {"change", client_mod_kind_name(c.change)},
                                {"files", c.files},
                                {"removed", c.removed}});
  }
  return ordered_json{{"workspace", result.workspace}, {"instance", result.instance},
                      {"minecraft", result.minecraft}, {"dryRun", result.dry_run},
                      {"mods", std::move(mods)},       {"running", result.running},
                      {"lines", result.lines}};
}

// The id becomes one folder name under "instances", so separators and a leading dot are refused:
// "main" passes, while "a/b" and ".." don't.
bool valid_instance_id(std::string_view id) {
  if (id.empty() || id.size() > 64 || id.front() == '.') return false;
  return std::ranges::all_of(id, [](char c) { return base::is_ascii_alnum(c) || c == '-' || c == '.' || c == '_'; });
}

core::Result<ModsInstallResult> install_client_mods(DevManager& manager, const std::optional<std::string>& workspace_id,
                                                    const ModsInstallRequest& request) {
  sync_servers(manager, false);
  const WorkspaceHandle workspace = VARU_TRY(workspace_by_id_or_folder(manager, workspace_id));
  const auto& clients = workspace->manifest.clients;
  // A manifest without a clients section and one with an empty mods list get the same error.
  if (!clients || clients->mods.empty()) {
    return core::fail(core::CoreError::area(
        "dev_no_client_mods",
        fmt::format("The workspace {} has no client mods (clients.mods in its {}).", workspace->id, "varu-dev.yml")));
  }
  if (!valid_instance_id(request.instance)) return core::fail(unknown_instance(request.instance));
  const std::optional<LauncherInstance> instance =
      read_launcher_instance(launcher_data_folder(manager) / "instances" / request.instance);
  if (!instance) return core::fail(unknown_instance(request.instance));
  // The loader is optional, and an absent one also differs from "fabric"; the message then calls
  // the instance vanilla.
  if (instance->loader != "fabric") {
    return core::fail(core::CoreError::area(
        "dev_mods_not_fabric", fmt::format("{} is a {} instance: a workspace's client mods are Fabric mods.",
                                           request.instance, instance->loader.value_or("vanilla"))));
  }
  // The version decides which local jars and which Modrinth versions fit, so there is no going on
  // without it.
  if (!instance->game_version) {
    return core::fail(core::CoreError::area(
        "dev_unknown_instance", fmt::format("{}'s instance.json doesn't say its Minecraft version.", request.instance)));
  }
  const std::string& minecraft = *instance->game_version;

  // Every local jar is found before anything is written.
  const auto jars = VARU_TRY(resolve_workspace_client_mods(*workspace, minecraft));
  ModsInstallResult result{.workspace = workspace->id,
                           .instance = request.instance,
                           .minecraft = minecraft,
                           .dry_run = request.dry_run};
  for (const auto& [entry, jar] : jars) {
    ClientModChange change = VARU_TRY(place_client_mod(*instance, jar, request.dry_run));
    change.entry = entry;
    result.mods.push_back(std::move(change));
  }

  const std::vector<std::string> projects = client_mod_projects(workspace->manifest);
  // The game services are needed only for Modrinth projects, so a workspace with nothing but local
  // jars works without them.
  if (!projects.empty()) {
    const std::shared_ptr<const TemplateServices>& services = manager.game_services();
    if (!services || !services->game || !services->content.modrinth) {
      return core::fail(
          core::CoreError::area("dev_clients_unavailable", "Test clients aren't available in this launcher process."));
    }
    const content::ContentTarget target = VARU_TRY(content::instance_json_read(services->game->paths(), request.instance));
    // Runs in a dry run too. Without it a jar the player added by hand would have no link, and its
    // project would be reported as added instead of replaced.
    VARU_TRY_VOID(content::content_identify(target, *services->content.modrinth, {content::ContentFolder::Mods}));
    for (const std::string& value : projects) {
      // Each call lists the folder afresh, so a project sees files that an earlier one brought in
      // as dependencies.
      result.mods.push_back(VARU_TRY(modrinth_change(*services, target, value, minecraft, request.dry_run)));
    }
  }

  // A running game doesn't stop the install; it is only reported, in `running` and to the code
  // that writes the lines.
  result.running = game_runs_in(game::instance_game_dir(instance->folder));
  result.lines = client_mod_lines(result.mods, request.dry_run, request.instance, result.running);
  return result;
}

}  // namespace varu::dev
