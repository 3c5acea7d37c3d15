#include "content/retarget/plan.h"

#include <algorithm>
#include <map>

#include <nlohmann/json.hpp>

#include "content/content/identify.h"
#include "content/content/mods_index.h"
#include "content/resolve/driver.h"
#include "content/resolve/predicates.h"
#include "content/resolve/mod_version.h"
#include "content/retarget/managed.h"

namespace varu::content {

namespace {

std::string dependency_display_name(const std::string& id) {
  static const std::map<std::string, std::string> names = {
      {"java", "Java"},           {"forge", "Forge"},
      {"neoforge", "NeoForge"},   {"minecraft", "Minecraft"},
      {"fabricloader", "Fabric Loader"}, {"quilt_loader", "Quilt Loader"}};
  const auto at = names.find(id);
  return at == names.end() ? id : at->second;
}

InstalledVersion installed_of(const ScannedMod& mod) {
  const Identified& link = *mod.modrinth;
  return {link.version_id, link.version_number, link.version_type, link.date_published, mod.declared};
}

// The first dependency on the target itself that the target doesn't meet.
std::optional<TurnedOffMod> unmet_requirement(const ScannedMod& mod, const std::vector<EnvironmentId>& provided) {
  for (const Relation& dep : mod.declared.depends) {
    const auto env = std::find_if(provided.begin(), provided.end(), [&](const EnvironmentId& e) { return e.id == dep.id; });
    if (env == provided.end() || !env->version || dep.versions.empty()) continue;
    bool met = false;
    bool undecided = false;
    for (const std::string& predicate : dep.versions) {
      const Tri t = health_dependency_met(*env->version, predicate);
      if (t == Tri::True) met = true;
      if (t == Tri::Undetermined) undecided = true;
    }
    if (met || undecided) continue;
    return TurnedOffMod{mod.name, mod.label,
                        why::Needs{Party{mod.label, declared_for_retarget(mod.declared.mods)},
                                   dependency_display_name(dep.id), resolve_need(dep.versions), *env->version}};
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> declared_for_retarget(const std::vector<ModVersion>& mods) {
  if (mods.empty() || !mods.front().version) return std::nullopt;
  const std::string& v = *mods.front().version;
  std::string cut = v.substr(0, v.find('+'));
  if (cut.empty()) return std::nullopt;
  return cut;
}

core::Result<RetargetPlan> content_retarget_plan(const ContentTarget& current, const ContentTarget& next,
                                                 const InstallServices& services,
                                                 const std::set<std::string>& pack_project_ids, bool leaves_pack,
                                                 const Cancel& cancel) {
  VARU_TRY_VOID(content_identify(current, *services.modrinth, {ContentFolder::Mods}, cancel));
  RetargetPlan plan;
  plan.game_version = next.game_version;
  plan.loader = next.loader;
  plan.loader_version = next.loader_version;
  plan.pack = !pack_project_ids.empty();
  plan.leaves_pack = leaves_pack;

  const DeclarationContext declarations = declaration_cache_for_install(
      next.cache_dir, next.loader, services.modrinth, services.modrinth->http(), services.downloads);
  std::vector<ScannedMod> mods = VARU_TRY(pack_mods_index(next, declarations));
  // Managed mods are cleared by every retarget: no list names them.
  const std::set<std::string> managed = retarget_restore_managed(next.meta_dir);
  std::erase_if(mods, [&](const ScannedMod& m) { return managed.contains(m.name); });

  const GameTarget game_target = compat_target(next);
  const std::vector<EnvironmentId> provided = resolve_environment_ids(game_target);
  plan.left_off = static_cast<std::size_t>(std::count_if(mods.begin(), mods.end(), [](const ScannedMod& m) { return !m.enabled; }));

  ResolveRequest request;
  request.target = game_target;
  request.skip_installed_fetch = true;
  std::map<std::string, std::pair<std::string, std::optional<std::string>>> sent;  // project -> (file, version)
  const bool vanilla = next.loader == game::Loader::Vanilla;
  for (const ScannedMod& mod : mods) {
    if (!mod.enabled) continue;
    if (vanilla) {
      if (mod.modrinth && pack_project_ids.contains(mod.modrinth->project_id)) continue;
      plan.turned_off.push_back({mod.name, mod.label, why::NoLoader{next.game_version}});
      continue;
    }
    if (mod.modrinth) {
      const std::string& project = mod.modrinth->project_id;
      if (pack_project_ids.contains(project)) continue;
      request.requests.emplace_back(project, mod.label);
      std::optional<std::string> version = declared_for_retarget(mod.declared.mods);
      if (!version) version = mod.modrinth->version_number;
      sent[project] = {mod.name, version};
      request.installed[project] = installed_of(mod);
      continue;
    }
    if (mod.declared.mods.empty()) {
      plan.turned_off.push_back({mod.name, mod.label, why::NotMadeFor{next.loader}});
      continue;
    }
    if (auto unmet = unmet_requirement(mod, provided)) {
      plan.turned_off.push_back(std::move(*unmet));
      continue;
    }
    plan.unchecked.push_back({mod.name, mod.label});
  }
  for (const ScannedMod& mod : mods) {
    if (mod.enabled || !mod.modrinth) continue;
    const std::string& project = mod.modrinth->project_id;
    if (pack_project_ids.contains(project) || request.installed.contains(project)) continue;
    request.keep_installed.insert(project);
    request.installed[project] = installed_of(mod);
  }
  if (request.requests.empty()) return plan;

  const ResolveContext context{.modrinth = services.modrinth, .declarations = declarations,
                               .endpoints = services.endpoints, .read_declared = {}};
  const ResolvePlan resolution = VARU_TRY(resolve_plan(context, request, cancel));

  for (VersionChange change : plan_installs(resolution)) {
    if (!change.dependency) {
      const auto at = sent.find(change.project_id);
      change.from = at == sent.end() ? std::nullopt : at->second.second;
    }
    if (retarget_version_match(mods, plan.turned_on, change)) plan.changes.push_back(std::move(change));
  }
  plan.left_off = plan.left_off > plan.turned_on.size() ? plan.left_off - plan.turned_on.size() : 0;

  const auto& problem_mods = resolution.problem.mods;
  for (std::size_t i = 0; i < request.requests.size() && i < problem_mods.size(); ++i) {
    const ProblemMod& mod = problem_mods[i];
    if (const auto& pick = resolution.decisions[i]) {
      if (mod.candidates[*pick].pinned) plan.kept.push_back(mod.title);
      continue;
    }
    std::optional<Why> why;
    for (const ReportEntry& entry : resolution.report)
      if (entry.mod == i) {
        why = entry.reason;
        break;
      }
    if (!why) why = mod.candidates.empty() ? Why(why::NoVersion{std::nullopt, next.game_version, next.loader})
                                           : Why(why::DoesntFit{});
    const auto at = sent.find(mod.project_id);
    plan.turned_off.push_back({at == sent.end() ? std::string() : at->second.first, mod.title, std::move(*why)});
  }
  return plan;
}

nlohmann::ordered_json retarget_plan_json(const RetargetPlan& plan) {
  nlohmann::ordered_json out{{"gameVersion", plan.game_version}, {"loader", game::loader_name(plan.loader)}};
  out["loaderVersion"] = plan.loader_version ? nlohmann::ordered_json(*plan.loader_version) : nlohmann::ordered_json();
  write_planned_installs(out, "changes", plan.changes);
  out["kept"] = plan.kept;
  out["turnedOff"] = nlohmann::ordered_json::array();
  for (const TurnedOffMod& t : plan.turned_off)
    out["turnedOff"].push_back({{"file", t.file}, {"title", t.title}, {"why", why_json(t.why)}});
  write_file_refs(out, "unchecked", plan.unchecked);
  out["leftOff"] = plan.left_off;
  if (!plan.turned_on.empty()) write_file_refs(out, "turnedOn", plan.turned_on);
  out["pack"] = plan.pack;
  if (plan.leaves_pack) out["leavesPack"] = true;
  return out;
}

}  // namespace varu::content
