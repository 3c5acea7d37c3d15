#include "content/pack/apply.h"

#include <algorithm>
#include <map>

#include "base/check.h"
#include "content/content/declared_jars.h"
#include "content/content/identify.h"
#include "content/content/installed.h"
#include "content/content/mods_index.h"
#include "content/content/remove.h"
#include "content/resolve/compat.h"
#include "content/resolve/driver.h"
#include "content/resolve/explain.h"
#include "core/log.h"

namespace varu::content {

namespace {

constexpr std::string_view kTarget = "varu_content::content::pack";

// The set's title for a project, else the id.
std::string title_for(const std::map<std::string, std::string>& titles, const std::string& id) {
  const auto at = titles.find(id);
  return at == titles.end() ? id : at->second;
}

// The projects that the picked candidate of choice `mod` is needed by: the
// other picks that require its project on Modrinth or declare a dependency
// on an id it answers to.
std::set<std::string> required_by_of(const ResolvePlan& plan, std::size_t mod) {
  const auto& mods = plan.problem.mods;
  const Candidate& mine = mods[mod].candidates[*plan.decisions[mod]];
  std::set<std::string> out;
  for (std::size_t other = 0; other < mods.size(); ++other) {
    if (other == mod || !plan.decisions[other]) continue;
    const Candidate& theirs = mods[other].candidates[*plan.decisions[other]];
    bool needs = std::find(theirs.required_projects.begin(), theirs.required_projects.end(),
                           mods[mod].project_id) != theirs.required_projects.end();
    for (const Relation& dep : theirs.declared.depends) {
      if (needs) break;
      for (const ModVersion& id : mine.declared.mods)
        if (id.id == dep.id) needs = true;
    }
    if (needs) out.insert(mods[other].project_id);
  }
  return out;
}

}  // namespace

PackSorting pack_sort_mods(const PackSet& set, const PackState& state, const std::set<std::string>& installed_ids) {
  PackSorting out;
  std::set<std::string> listed;
  for (const PackMod& mod : set.mods) {
    const std::string& id = mod.project_id;
    listed.insert(id);
    if (state.declined.contains(id)) continue;
    const auto owned = state.owned.find(id);
    if (installed_ids.contains(id)) {
      if (owned != state.owned.end()) out.wanted.push_back(id);
    } else if (owned == state.owned.end() || !owned->second.required_by.empty()) {
      out.wanted.push_back(id);
    } else {
      out.newly_declined.push_back(id);
    }
  }
  for (const auto& [id, owned] : state.owned) {
    if (listed.contains(id)) continue;
    if (!installed_ids.contains(id))
      out.forgotten.push_back(id);
    else if (owned.required_by.empty())
      out.dropped.push_back(id);
  }
  return out;
}

std::pair<std::vector<std::string>, std::vector<std::string>> split_needed_by_user(
    const std::vector<std::pair<std::string, std::vector<std::string>>>& pairs, const std::set<std::string>& picked_ids,
    const std::set<std::string>& user_needs) {
  std::pair<std::vector<std::string>, std::vector<std::string>> out;
  for (const auto& [project, ids] : pairs) {
    if (picked_ids.contains(project)) continue;
    const bool needed = std::any_of(ids.begin(), ids.end(), [&](const std::string& id) { return user_needs.contains(id); });
    (needed ? out.second : out.first).push_back(project);
  }
  return out;
}

namespace {

// An empty request for `target`.
ResolveRequest resolve_request_for(const GameTarget& target) {
  ResolveRequest request;
  request.target = target;
  return request;
}

}  // namespace

core::Result<PackReport> pack_install(const ContentTarget& target, const InstallServices& services,
                                      std::string_view pack_id, const std::filesystem::path& state_file,
                                      const PackSet& set, const core::TaskHandle& task, const PackLockGuard& held) {
  VARU_DCHECK(held.owns_lock());  // the outermost pack run's guard, handed in
  const Cancel cancel = task.cancellation();
  task.set_stage(core::Phrase{"checkingPack", {}, "Checking the pack"});
  PackState state = VARU_TRY(pack_state_read(state_file));
  state.pack = std::string(pack_id);

  VARU_TRY_VOID(content_identify(target, *services.modrinth, {ContentFolder::Mods}, cancel));
  const auto installed = content_installed_mods(target);
  std::set<std::string> installed_ids;
  for (const auto& [id, _] : installed) installed_ids.insert(id);

  const PackSorting sorting = pack_sort_mods(set, state, installed_ids);
  std::map<std::string, std::string> titles_by_id;
  for (const PackMod& mod : set.mods) titles_by_id.emplace(mod.project_id, mod.title);

  const DeclarationContext declarations = declaration_cache_for_install(
      target.cache_dir, target.loader, services.modrinth, services.modrinth->http(), services.downloads);
  const std::vector<ScannedMod> scanned = VARU_TRY(pack_mods_index(target, declarations));

  std::map<std::string, std::vector<std::string>> owned_provides;
  std::map<std::string, InstalledVersion> installed_versions;
  std::vector<InstalledItem> user_files;
  std::set<std::string> user_needs;
  for (const ScannedMod& mod : scanned) {
    if (mod.modrinth && state.owned.contains(mod.modrinth->project_id)) {
      const Identified& link = *mod.modrinth;
      std::vector<std::string> ids;
      for (const ModVersion& m : mod.declared.mods) ids.push_back(m.id);
      owned_provides[link.project_id] = std::move(ids);
      installed_versions[link.project_id] =
          InstalledVersion{link.version_id, link.version_number, link.version_type, link.date_published, mod.declared};
    } else if (mod.enabled) {
      InstalledItem item{.name = mod.name, .declared = mod.declared, .incompatible = {}, .project_id = {},
                         .version_id = {}};
      if (mod.modrinth) {
        item.incompatible = mod.modrinth->incompatible;
        item.project_id = mod.modrinth->project_id;
        item.version_id = mod.modrinth->version_id;
      }
      for (const Relation& dep : mod.declared.depends) user_needs.insert(dep.id);
      user_files.push_back(std::move(item));
    }
  }

  ResolveRequest request = resolve_request_for(compat_target(target));
  for (const std::string& id : sorting.wanted) request.requests.emplace_back(id, title_for(titles_by_id, id));
  request.present = std::move(user_files);
  request.installed = std::move(installed_versions);

  task.set_stage(core::Phrase{"resolvingPack", {}, "Resolving the pack"});
  const ResolveContext context{.modrinth = services.modrinth, .declarations = declarations,
                               .endpoints = services.endpoints, .read_declared = {}};
  const ResolvePlan plan = VARU_TRY(resolve_plan(context, request, cancel));
  if (task.is_cancelled()) return core::fail(core::CoreError::cancelled());

  const auto& mods = plan.problem.mods;
  PackReport report;
  for (const ReportEntry& entry : plan.report) {
    const ProblemMod& mod = mods[entry.mod];
    switch (entry.kind) {
      case ReportEntry::Kind::OlderRelease:
        report.held_back.push_back({mod.project_id, mod.title, entry.chosen_label.value_or(""),
                                    entry.first_label.value_or(""), entry.reason});
        break;
      case ReportEntry::Kind::NonRelease:
        report.prereleases.push_back({mod.title, entry.chosen_label.value_or(""), entry.reason});
        break;
      case ReportEntry::Kind::Missing:
        report.left_out.push_back({mod.title, entry.reason});
        break;
    }
  }
  report.conflicts = clash_warnings(plan.problem, plan.decisions);
  for (const HeldBackEntry& row : report.held_back)
    core::log::info(kTarget, "{}: {} kept at {}: {}", pack_id, row.title, row.version, why_text(row.verdict));
  for (const PrereleaseEntry& row : report.prereleases)
    core::log::info(kTarget, "{}: {} {} (no release fits): {}", pack_id, row.title, row.version,
                    why_text(row.verdict));
  for (const Why& conflict : report.conflicts) core::log::info(kTarget, "{}: {}", pack_id, why_text(conflict));
  for (const LeftOutEntry& row : report.left_out)
    core::log::info(kTarget, "{}: {} left out: {}", pack_id, row.title, why_text(row.verdict));

  std::set<std::string> picked_ids;
  std::map<std::string, Owned> new_owned;
  InstallPlan install;
  for (std::size_t i = 0; i < mods.size(); ++i) {
    if (!plan.decisions[i]) continue;
    const ProblemMod& mod = mods[i];
    picked_ids.insert(mod.project_id);
    new_owned.insert_or_assign(mod.project_id, Owned{mod.wanted ? std::set<std::string>{} : required_by_of(plan, i)});
    const Candidate& picked = mod.candidates[*plan.decisions[i]];
    if (picked.pinned) continue;
    const auto present = installed.find(mod.project_id);
    if (mod.wanted) (present != installed.end() ? report.updated : report.added).push_back(mod.title);
    PlanEntry entry{picked.version, std::nullopt, std::nullopt, LoaderFit::ModLoader};
    if (present != installed.end()) entry.replaces = present->second.file;
    install.entries.push_back(std::move(entry));
  }

  std::vector<std::pair<std::string, std::vector<std::string>>> recheck;
  for (const auto& [id, owned] : state.owned) {
    if (owned.required_by.empty() || !installed_ids.contains(id)) continue;
    const auto provides = owned_provides.find(id);
    recheck.emplace_back(id, provides == owned_provides.end() ? std::vector<std::string>{} : provides->second);
  }
  const auto [to_remove, needed] = split_needed_by_user(recheck, picked_ids, user_needs);

  std::vector<std::string> removal;
  const auto add_removal = [&](const std::string& id) {
    if (std::find(removal.begin(), removal.end(), id) == removal.end()) removal.push_back(id);
  };
  for (const std::string& id : sorting.dropped)
    if (!picked_ids.contains(id)) add_removal(id);
  for (std::size_t i = 0; i < mods.size(); ++i)
    if (mods[i].wanted && !plan.decisions[i] && state.owned.contains(mods[i].project_id) &&
        installed_ids.contains(mods[i].project_id))
      add_removal(mods[i].project_id);
  for (const std::string& id : to_remove) add_removal(id);

  std::vector<std::string> files;
  for (const std::string& id : removal) {
    const InstalledProject& file = installed.at(id);
    files.push_back(file.file);
    report.removed.push_back(titles_by_id.contains(id) ? titles_by_id.at(id)
                                                       : installed_mod_display_name(target, id, file.file));
  }
  VARU_TRY_VOID(content_remove(target, files));

  for (const std::string& id : removal) state.owned.erase(id);
  for (const std::string& id : sorting.forgotten) state.owned.erase(id);
  for (const std::string& id : needed) state.owned.erase(id);
  for (const std::string& id : sorting.newly_declined) {
    state.owned.erase(id);
    state.declined.insert(id);
  }
  VARU_TRY_VOID(pack_state_write(state_file, state));

  task.set_stage(core::Phrase{"installingPack", {}, "Installing the pack"});
  task.set_detail("");
  VARU_TRY_VOID(install_versions(target, services, install, task, &declarations));
  remove_declared_jars(declarations.folder);

  state.owned = std::move(new_owned);
  VARU_TRY_VOID(pack_state_write(state_file, state));
  return report;
}

core::Result<PackReport> pack_apply(const ContentTarget& target, const InstallServices& services,
                                    std::string_view pack_id, const PackSet& set, const core::TaskHandle& task,
                                    const PackLockGuard& held) {
  return pack_install(target, services, pack_id, target.meta_dir / kPackStateFile, set, task, held);
}

}  // namespace varu::content
