/*
 * Turns a plan, a single project or a list of exact version ids into files placed in an instance.
 * Both install_project and install_version_ids build an InstallPlan and hand it to
 * install_versions, which works out the downloads, fetches them into staging and then places them.
 * The installed mods are read only after identification has run, because the plan is compared with
 * them. Cancellation is checked between these stages, the last time just before placing. An error
 * ends the run at once, except a failed title lookup.
 */
#include "content/content/install.h"

#include <algorithm>

#include "content/content/declared_jars.h"
#include "content/content/identify.h"
#include "content/content/install_files.h"
#include "content/content/toggle.h"
#include "content/modrinth/lookups.h"

namespace varu::content {

namespace {

const std::vector<ContentFolder> kAllFolders(kContentFolders.begin(), kContentFolders.end());

const core::Endpoints& endpoints_of(const InstallServices& services) {
  return services.endpoints ? *services.endpoints : core::Endpoints::process();
}

InstallTarget install_target_of(const ContentTarget& target) { return {target.game_version, target.loader}; }

core::Status check_cancelled(const core::TaskHandle& task) {
  if (task.is_cancelled()) return std::unexpected(core::CoreError::cancelled());
  return {};
}

core::Status set_mods_enabled(const ContentTarget& target, const std::vector<std::string>& names, bool enabled) {
  // Stops at the first name that fails; the names before it keep their new state, as nothing here
  // turns them back.
  for (const std::string& name : names) VARU_TRY(content_set_enabled(target, ContentFolder::Mods, name, enabled));
  return {};
}

}  // namespace

core::Result<InstallReport> install_versions(const ContentTarget& target, const InstallServices& services,
                                             const InstallPlan& plan, const core::TaskHandle& task,
                                             const DeclarationContext* declarations) {
  // An empty plan returns before a stage is set or a request made, yet its kept list still reaches
  // the report.
  if (plan.entries.empty()) return InstallReport{{}, plan.kept, {}};
  const Cancel cancel = task.cancellation();

  // Everything is checked before the first byte moves.
  std::optional<std::filesystem::path> jars;
  if (declarations) jars = declarations->folder;
  const std::vector<InstallDownload> downloads =
      VARU_TRY(install_downloads(target, plan.entries, jars, endpoints_of(services)));

  ProjectNames titles;
  std::vector<std::string> ids;
  for (const PlanEntry& e : plan.entries) ids.push_back(e.version.project_id);
  if (auto projects = modrinth_get_projects(*services.modrinth, ids, cancel))
    for (const SharedProject& p : *projects) titles[p->id] = {p->slug, p->title};

  VARU_TRY_VOID(fetch_install_downloads(*services.downloads, downloads, task));
  // Catches a cancel that arrives after the batch has already succeeded. It is the last check in
  // this function before files are placed.
  VARU_TRY_VOID(check_cancelled(task));

  task.set_stage(core::Phrase{"installing", {}, "Installing"});
  std::vector<StagedFile> staged;
  staged.reserve(downloads.size());
  // The order of the downloads is kept, so a data pack's own file comes before its resource packs.
  for (const InstallDownload& d : downloads) staged.push_back(d.staged());
  return place_staged_files(target, std::move(staged), titles, plan.kept,
                            content_index_lock(content_index_path(target.meta_dir)));
}

namespace {

// The kind a project installs as: its type, a mod or other one whose
// loaders are all "datapack" read as a data pack, any other "other" as a mod.
ContentKind install_kind(const Project& project) {
  const std::string& type = project.project_type;
  // A type string not listed below stays Other, which the block after the chain turns into Mod or
  // Datapack, so Other itself is never returned.
  ContentKind kind = ContentKind::Other;
  if (type == "mod") kind = ContentKind::Mod;
  else if (type == "modpack") kind = ContentKind::Modpack;
  else if (type == "resourcepack") kind = ContentKind::ResourcePack;
  else if (type == "shader") kind = ContentKind::Shader;
  else if (type == "datapack") kind = ContentKind::Datapack;
  if (kind == ContentKind::Mod || kind == ContentKind::Other) {
    // all_of is true for an empty list, so without the first test a mod that names no loaders
    // would become a data pack. {"datapack"} gives Datapack, {"datapack", "fabric"} gives Mod.
    const bool only_datapack = !project.loaders.empty() &&
                               std::ranges::all_of(project.loaders, [](const std::string& l) { return l == "datapack"; });
    if (only_datapack) return ContentKind::Datapack;
    return ContentKind::Mod;
  }
  return kind;
}

}  // namespace

core::Result<InstallReport> install_project(const ContentTarget& target, const InstallServices& services,
                                            const std::string& project, const std::optional<std::string>& version_id,
                                            const core::TaskHandle& task) {
  const Cancel cancel = task.cancellation();
  task.set_stage(core::Phrase{"resolvingDependencies", {}, "Resolving dependencies"});
  const SharedProject found = VARU_TRY(modrinth_get_project(*services.modrinth, project, cancel));
  const ContentKind kind = install_kind(*found);
  // Has to come before content_installed_mods is called, so that the plan is made from the state
  // after identification.
  VARU_TRY_VOID(content_identify(target, *services.modrinth, kAllFolders, cancel));
  // The plan gets found->id rather than the caller's text, which may be a slug.
  const InstallPlan plan = VARU_TRY(install_plan(*services.modrinth, install_target_of(target),
                                                 content_installed_mods(target), found->id, version_id, kind, cancel));
  VARU_TRY_VOID(check_cancelled(task));
  return install_versions(target, services, plan, task);
}

core::Result<InstallReport> install_version_ids(const ContentTarget& target, const InstallServices& services,
                                                const std::vector<std::string>& version_ids,
                                                const std::vector<std::string>& enable,
                                                const std::vector<std::string>& disable, const core::TaskHandle& task) {
  const Cancel cancel = task.cancellation();
  task.set_stage(core::Phrase{"preparing", {}, "Preparing"});
  // Done before anything is fetched, so these files stay on even when a later step fails or is
  // cancelled.
  VARU_TRY_VOID(set_mods_enabled(target, enable, true));
  InstallReport report;
  if (!version_ids.empty()) {
    VARU_TRY_VOID(content_identify(target, *services.modrinth, kAllFolders, cancel));
    const PlanInstalledMap installed = content_installed_mods(target);
    const InstallTarget fit_target = install_target_of(target);
    InstallPlan plan;
    for (const std::string& id : version_ids) {
      const SharedVersion version = VARU_TRY(modrinth_get_version(*services.modrinth, id, cancel));
      PlanEntry entry{*version, std::nullopt, std::nullopt, loader_fit(fit_target, version->loaders)};
      // Nothing is refused for its loaders here: a version that fits the instance in no way is
      // still installed, as a mod.
      if (entry.folder == LoaderFit::None) entry.folder = LoaderFit::ModLoader;
      // The map is keyed by project id. With version A of a project installed, asking for A skips
      // the id, while asking for B adds an entry that replaces A's file.
      if (const auto at = installed.find(version->project_id); at != installed.end()) {
        if (at->second.version_id == version->id) continue;
        entry.replaces = at->second.file;
      }
      plan.entries.push_back(std::move(entry));
    }
    VARU_TRY_VOID(check_cancelled(task));
    const DeclarationContext declarations = declaration_cache_for_install(
        target.cache_dir, target.loader, services.modrinth, services.modrinth->http(), services.downloads);
    // When the ids were all installed already, the plan is empty and this gives an empty report
    // without downloading.
    report = VARU_TRY(install_versions(target, services, plan, task, &declarations));
    // The copies were only for the declaration reader of this run.
    remove_declared_jars(declarations.folder);
  }
  // Comes last, so a failed or cancelled install returns before it and leaves these files on.
  VARU_TRY_VOID(set_mods_enabled(target, disable, false));
  return report;
}

}  // namespace varu::content
