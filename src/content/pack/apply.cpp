/*
 * Brings an instance's mods in line with a pack's set: it compares the set with the recorded state
 * and the mods folder, resolves versions, removes what the pack no longer needs, then installs the
 * picks. `PackInstall` holds one such run, and its stages pass results on through its fields, so
 * their order matters. The state file records what the pack owns, so that the player's own mods
 * are left alone, and what the player declined. It is written once after the removals and again
 * after the installs.
 */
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
  // Choice `mod` must have a decision, as it is dereferenced here without a check.
  const Candidate& mine = mods[mod].candidates[*plan.decisions[mod]];
  std::set<std::string> out;
  for (std::size_t other = 0; other < mods.size(); ++other) {
    if (other == mod || !plan.decisions[other]) continue;
    const Candidate& theirs = mods[other].candidates[*plan.decisions[other]];
    bool needs = std::find(theirs.required_projects.begin(), theirs.required_projects.end(),
                           mods[mod].project_id) != theirs.required_projects.end();
    // Declared dependencies name mod ids rather than Modrinth projects, so they are compared with
    // the ids the picked file declares for itself, of which there can be several.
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

// Sorts by three facts: in the set, recorded as owned, and installed. An owned mod with an empty
// `required_by` was put in for its own sake, so if it is gone from the folder the player deleted
// it and it becomes declined. A missing one that was a mere dependency is wanted again. One that
// is installed but not owned is the player's and goes in no list.
PackSorting pack_sort_mods(const PackSet& set, const PackState& state, const std::set<std::string>& installed_ids) {
  PackSorting out;
  std::set<std::string> listed;
  for (const PackMod& mod : set.mods) {
    const std::string& id = mod.project_id;
    // Noted before the declined check, so a declined mod that is still in the set isn't taken for
    // one the set dropped.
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
  // Owned mods the set doesn't name. Those no longer installed are forgotten and top-level ones
  // are dropped; an installed dependency goes in neither list, because whether it is still needed
  // is known only after resolving.
  for (const auto& [id, owned] : state.owned) {
    if (listed.contains(id)) continue;
    if (!installed_ids.contains(id))
      out.forgotten.push_back(id);
    else if (owned.required_by.empty())
      out.dropped.push_back(id);
  }
  return out;
}

// Returns the projects to remove first and those the player's mods need second. Picked projects
// are in neither. For example, with pairs A {a}, B {b} and C {c}, C picked and the player needing
// b, the result is {A} and {B}.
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

// One run of a pack's set, its stages in the order `run` takes them; what a
// stage makes, the later ones use.
class PackInstall {
 public:
  // Keeps references to most of its arguments, so they must outlive the run.
  PackInstall(const ContentTarget& target, const InstallServices& services, std::string_view pack_id,
              const std::filesystem::path& state_file, const PackSet& set, const core::TaskHandle& task)
      : target_(target),
        services_(services),
        pack_id_(pack_id),
        state_file_(state_file),
        set_(set),
        task_(task),
        cancel_(task.cancellation()) {}

  // Good for one run, since stages move fields out as they go. Nothing is removed or installed
  // before the plan is resolved, so an error up to there leaves the mod files in place.
  core::Result<PackReport> run() {
    VARU_TRY_VOID(read_state());
    VARU_TRY_VOID(look_at_installed());
    VARU_TRY_VOID(scan_mods());
    VARU_TRY_VOID(resolve());
    report_plan();
    plan_installs();
    VARU_TRY_VOID(remove_unneeded());
    VARU_TRY_VOID(install_picks());
    return std::move(report_);
  }

 private:
  core::Status read_state() {
    task_.set_stage(core::Phrase{"checkingPack", {}, "Checking the pack"});
    state_ = VARU_TRY(pack_state_read(state_file_));
    // Set whatever the file held, so the state written later carries this pack's id.
    state_.pack = std::string(pack_id_);
    return {};
  }

  // The installed mods, linked to Modrinth first; how the set's mods stand
  // against them; and the context that reads the mods' declarations.
  core::Status look_at_installed() {
    // Linking comes first because the later stages know an installed mod by its Modrinth project.
    VARU_TRY_VOID(content_identify(target_, *services_.modrinth, {ContentFolder::Mods}, cancel_));
    installed_ = content_installed_mods(target_);
    for (const auto& [id, _] : installed_) installed_ids_.insert(id);

    sorting_ = pack_sort_mods(set_, state_, installed_ids_);
    for (const PackMod& mod : set_.mods) titles_by_id_.emplace(mod.project_id, mod.title);

    declarations_ = declaration_cache_for_install(target_.cache_dir, target_.loader, services_.modrinth,
                                                  services_.modrinth->http(), services_.downloads);
    return {};
  }

  // The mods folder: what the pack owns is its installed versions (and the
  // ids their files answer to); an enabled file of the player's is present
  // content, whose declared dependencies are the player's needs.
  core::Status scan_mods() {
    const std::vector<ScannedMod> scanned = VARU_TRY(pack_mods_index(target_, declarations_));
    for (const ScannedMod& mod : scanned) {
      // A file counts as the pack's only if it is linked and its project is recorded as owned,
      // enabled or not. A disabled file of the player's falls through both branches and has no say
      // in the plan.
      if (mod.modrinth && state_.owned.contains(mod.modrinth->project_id)) {
        const Identified& link = *mod.modrinth;
        std::vector<std::string> ids;
        for (const ModVersion& m : mod.declared.mods) ids.push_back(m.id);
        owned_provides_[link.project_id] = std::move(ids);
        installed_versions_[link.project_id] =
            InstalledVersion{link.version_id, link.version_number, link.version_type, link.date_published, mod.declared};
      } else if (mod.enabled) {
        InstalledItem item{.name = mod.name, .declared = mod.declared, .incompatible = {}, .project_id = {},
                           .version_id = {}};
        if (mod.modrinth) {
          item.incompatible = mod.modrinth->incompatible;
          item.project_id = mod.modrinth->project_id;
          item.version_id = mod.modrinth->version_id;
        }
        // These are mod ids; they later keep an owned dependency from being removed.
        for (const Relation& dep : mod.declared.depends) user_needs_.insert(dep.id);
        user_files_.push_back(std::move(item));
      }
    }
    return {};
  }

  core::Status resolve() {
    ResolveRequest request = resolve_request_for(compat_target(target_));
    for (const std::string& id : sorting_.wanted) request.requests.emplace_back(id, title_for(titles_by_id_, id));
    // Both fields are empty after these moves, so no later stage may read them.
    request.present = std::move(user_files_);
    request.installed = std::move(installed_versions_);

    task_.set_stage(core::Phrase{"resolvingPack", {}, "Resolving the pack"});
    const ResolveContext context{.modrinth = services_.modrinth, .declarations = declarations_,
                                 .endpoints = services_.endpoints, .read_declared = {}};
    plan_ = VARU_TRY(resolve_plan(context, request, cancel_));
    // The last check here before files are touched.
    if (task_.is_cancelled()) return core::fail(core::CoreError::cancelled());
    return {};
  }

  // The resolver's report, sorted into the pack's and logged.
  void report_plan() {
    // Sorts by kind: a version older than the first choice is held back, a pick that isn't a
    // release is a prerelease, and a mod nothing fits is left out.
    for (const ReportEntry& entry : plan_.report) {
      const ProblemMod& mod = plan_.problem.mods[entry.mod];
      switch (entry.kind) {
        case ReportEntry::Kind::OlderRelease:
          report_.held_back.push_back({mod.project_id, mod.title, entry.chosen_label.value_or(""),
                                       entry.first_label.value_or(""), entry.reason});
          break;
        case ReportEntry::Kind::NonRelease:
          report_.prereleases.push_back({mod.title, entry.chosen_label.value_or(""), entry.reason});
          break;
        case ReportEntry::Kind::Missing:
          report_.left_out.push_back({mod.title, entry.reason});
          break;
      }
    }
    report_.conflicts = clash_warnings(plan_.problem, plan_.decisions);
    for (const HeldBackEntry& row : report_.held_back)
      core::log::info(kTarget, "{}: {} kept at {}: {}", pack_id_, row.title, row.version, why_text(row.verdict));
    for (const PrereleaseEntry& row : report_.prereleases)
      core::log::info(kTarget, "{}: {} {} (no release fits): {}", pack_id_, row.title, row.version,
                      why_text(row.verdict));
    for (const Why& conflict : report_.conflicts) core::log::info(kTarget, "{}: {}", pack_id_, why_text(conflict));
    for (const LeftOutEntry& row : report_.left_out)
      core::log::info(kTarget, "{}: {} left out: {}", pack_id_, row.title, why_text(row.verdict));
  }

  // The picks: what the pack owns after this run, and the versions to
  // install (a pinned pick stays as it is).
  void plan_installs() {
    const auto& mods = plan_.problem.mods;
    for (std::size_t i = 0; i < mods.size(); ++i) {
      if (!plan_.decisions[i]) continue;
      const ProblemMod& mod = mods[i];
      picked_ids_.insert(mod.project_id);
      // An empty `required_by` marks a top-level mod, which the next run's sorting relies on. If
      // the set wants A and A requires B, A is recorded with none and B with A.
      new_owned_.insert_or_assign(mod.project_id,
                                  Owned{mod.wanted ? std::set<std::string>{} : required_by_of(plan_, i)});
      const Candidate& picked = mod.candidates[*plan_.decisions[i]];
      // A pinned pick is already recorded as picked and owned above, so skipping it here saves the
      // install without losing the ownership.
      if (picked.pinned) continue;
      const auto present = installed_.find(mod.project_id);
      // Dependencies are installed without being reported; the lists name the set's own mods.
      if (mod.wanted) (present != installed_.end() ? report_.updated : report_.added).push_back(mod.title);
      PlanEntry entry{picked.version, std::nullopt, std::nullopt, LoaderFit::ModLoader};
      // Names the installed file that the new version takes the place of.
      if (present != installed_.end()) entry.replaces = present->second.file;
      install_.entries.push_back(std::move(entry));
    }
  }

  // What the pack put in and no longer needs, each project once: owned
  // top-level mods the set dropped, wanted ones nothing fits now, and owned
  // dependencies no pick and no mod of the player's needs.
  std::vector<std::string> removal_of(const std::vector<std::string>& to_remove) const {
    std::vector<std::string> removal;
    // A project can qualify for more than one reason; the first mention keeps its place.
    const auto add_removal = [&](const std::string& id) {
      if (std::find(removal.begin(), removal.end(), id) == removal.end()) removal.push_back(id);
    };
    // A mod the set dropped may still be picked as a dependency of another, and then it stays.
    for (const std::string& id : sorting_.dropped)
      if (!picked_ids_.contains(id)) add_removal(id);
    const auto& mods = plan_.problem.mods;
    // The set wants it and the pack put it in, but no version was chosen for it.
    for (std::size_t i = 0; i < mods.size(); ++i)
      if (mods[i].wanted && !plan_.decisions[i] && state_.owned.contains(mods[i].project_id) &&
          installed_ids_.contains(mods[i].project_id))
        add_removal(mods[i].project_id);
    for (const std::string& id : to_remove) add_removal(id);
    return removal;
  }

  // The unneeded files taken out, and the state written without them (and
  // with the mods the player deleted declined).
  core::Status remove_unneeded() {
    std::vector<std::pair<std::string, std::vector<std::string>>> recheck;
    for (const auto& [id, owned] : state_.owned) {
      // Top-level mods are judged by the set, not here, and one that isn't installed has no file
      // to remove.
      if (owned.required_by.empty() || !installed_ids_.contains(id)) continue;
      const auto provides = owned_provides_.find(id);
      // With no known mod ids, nothing the player has can be seen to need it, so it is removed
      // unless picked.
      recheck.emplace_back(id, provides == owned_provides_.end() ? std::vector<std::string>{} : provides->second);
    }
    const auto [to_remove, needed] = split_needed_by_user(recheck, picked_ids_, user_needs_);
    const std::vector<std::string> removal = removal_of(to_remove);

    std::vector<std::string> files;
    for (const std::string& id : removal) {
      // Each way into `removal` checks that the project is installed, so `at` finds it.
      const InstalledProject& file = installed_.at(id);
      files.push_back(file.file);
      report_.removed.push_back(titles_by_id_.contains(id) ? titles_by_id_.at(id)
                                                           : installed_mod_display_name(target_, id, file.file));
    }
    // Files go before the record does. If this fails, the state file still lists them as owned and
    // the next run can try again.
    VARU_TRY_VOID(content_remove(target_, files));

    for (const std::string& id : removal) state_.owned.erase(id);
    for (const std::string& id : sorting_.forgotten) state_.owned.erase(id);
    // The player's mods need these, so the files stay but the pack gives up owning them. From then
    // on they count as the player's.
    for (const std::string& id : needed) state_.owned.erase(id);
    for (const std::string& id : sorting_.newly_declined) {
      state_.owned.erase(id);
      state_.declined.insert(id);
    }
    // Written before the installs, so that if one fails the record still tells of the removals and
    // the declined mods.
    return pack_state_write(state_file_, state_);
  }

  core::Status install_picks() {
    task_.set_stage(core::Phrase{"installingPack", {}, "Installing the pack"});
    task_.set_detail("");
    // New ownership is recorded only after this succeeds; on failure the state written by
    // `remove_unneeded` stands.
    VARU_TRY_VOID(install_versions(target_, services_, install_, task_, &declarations_));
    remove_declared_jars(declarations_.folder);

    // Replaces the whole owned map with this run's picks, while the declined mods in `state_` are
    // kept.
    state_.owned = std::move(new_owned_);
    return pack_state_write(state_file_, state_);
  }

  const ContentTarget& target_;
  const InstallServices& services_;
  std::string_view pack_id_;
  const std::filesystem::path& state_file_;
  const PackSet& set_;
  const core::TaskHandle& task_;
  const Cancel cancel_;

  // As read from the file, then changed in step with the mods folder.
  PackState state_;
  std::map<std::string, InstalledProject> installed_;
  std::set<std::string> installed_ids_;
  PackSorting sorting_;
  std::map<std::string, std::string> titles_by_id_;
  DeclarationContext declarations_;
  // Project id to the mod ids its file answers to, for the pack's mods found in the folder.
  std::map<std::string, std::vector<std::string>> owned_provides_;
  std::map<std::string, InstalledVersion> installed_versions_;
  std::vector<InstalledItem> user_files_;
  std::set<std::string> user_needs_;
  ResolvePlan plan_;
  PackReport report_;
  std::set<std::string> picked_ids_;
  // Built while planning, but it becomes the recorded ownership only after the installs.
  std::map<std::string, Owned> new_owned_;
  InstallPlan install_;
};

}  // namespace

// The caller must hold the pack lock for the whole run: the state is read at the start and written
// back later, so overlapping runs would overwrite each other's record.
core::Result<PackReport> pack_install(const ContentTarget& target, const InstallServices& services,
                                      std::string_view pack_id, const std::filesystem::path& state_file,
                                      const PackSet& set, const core::TaskHandle& task, const PackLockGuard& held) {
  VARU_DCHECK(held.owns_lock());  // the outermost pack run's guard, handed in
  return PackInstall(target, services, pack_id, state_file, set, task).run();
}

core::Result<PackReport> pack_apply(const ContentTarget& target, const InstallServices& services,
                                    std::string_view pack_id, const PackSet& set, const core::TaskHandle& task,
                                    const PackLockGuard& held) {
  // The path built here is a temporary, but it lives until the call returns, so the run may hold a
  // reference to it.
  return pack_install(target, services, pack_id, target.meta_dir / kPackStateFile, set, task, held);
}

}  // namespace varu::content
