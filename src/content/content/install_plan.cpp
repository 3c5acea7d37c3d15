/*
 * Plans an install by following Modrinth's dependency records outward from one requested version.
 * install_plan refuses modpacks and gives everything else to a PlanWalk, whose stages depend on
 * their order: pick_root fills `root_`, check_root_fit fills `fit_`, root_installed may fill
 * `replaces_`, and walk puts all three into the first queue entry. walk then fills `plan_` through
 * follow_dependency, and check_conflicts reads the finished plan. A failing stage ends the run
 * with its error, so no partial plan is returned.
 */
#include "content/content/install_plan.h"

#include <algorithm>
#include <deque>
#include <set>

#include <fmt/format.h>

#include "content/modrinth/lookups.h"
#include "content/modrinth/search.h"
#include "content/util/accepted_loaders.h"
#include "core/log.h"

namespace varu::content {

namespace {

// The project of `versions` (project id to version id) the dependency
// points at: by project (and then exactly its version, when it names one),
// or by version alone (the first entry with that version id).
std::optional<std::string> dependency_hit(const Dependency& dependency,
                                          const std::map<std::string, std::string>& versions);

constexpr std::string_view kTarget = "varu_content::content::install";
constexpr std::string_view kShaderLoaderProject = "YL57xq9U";  // the loader iris shaders need

std::string joined(const std::vector<std::string>& names) { return fmt::format("{}", fmt::join(names, ", ")); }

core::CoreError plain_error(std::string code, std::string english, core::Params params) {
  return core::CoreError::area(std::move(code), std::move(english), std::move(params));
}

// A queued entry with the dependencies added by the walk itself. They stay outside
// `entry.version`, which remains a plain copy of Modrinth's record.
struct Walked {
  PlanEntry entry;
  std::vector<Dependency> extra;
};

// Each loader is tested by itself, because loader_fit accepts a whole list for a single match. On
// Fabric 1.20.1 the list "fabric", "forge" fits, but "forge" alone gives `None`, so the answer is
// true. An empty list gives false.
bool any_loader_alone_unfit(const InstallTarget& target, const Version& version) {
  for (const std::string& loader : version.loaders)
    if (loader_fit(target, std::span<const std::string>(&loader, 1)) == LoaderFit::None) return true;
  return false;
}

// The first incompatible pair of the plan against what the instance keeps.
std::optional<std::pair<std::string, std::string>> first_conflict(const std::vector<PlanEntry>& entries,
                                                                  const PlanInstalledMap& installed) {
  // `replaces` holds a file, so the installed items that are about to go are recognised by file
  // and not by project.
  std::set<std::string> replaced;
  for (const PlanEntry& e : entries)
    if (e.replaces) replaced.insert(*e.replaces);
  // What the instance holds once the plan is carried out: installed items that stay, overlaid with
  // the planned versions.
  std::map<std::string, std::string> after;
  for (const auto& [project, item] : installed)
    if (!replaced.contains(item.file)) after[project] = item.version_id;
  // The planned versions alone. Installed items are checked against this map, so a conflict
  // between two items that are both installed already doesn't block the plan.
  std::map<std::string, std::string> planned;
  for (const PlanEntry& e : entries) {
    after[e.version.project_id] = e.version.id;
    planned[e.version.project_id] = e.version.id;
  }
  for (const PlanEntry& e : entries)
    for (const Dependency& d : e.version.dependencies)
      if (d.dependency_type == "incompatible")
        if (auto hit = dependency_hit(d, after)) return std::pair{e.version.project_id, *hit};
  for (const auto& [project, item] : installed) {
    if (replaced.contains(item.file)) continue;
    // The pair is turned round here: the hit is the planned project and goes first, as in the loop
    // above, which lets check_conflicts word both cases alike.
    for (const Dependency& d : item.incompatible)
      if (auto hit = dependency_hit(d, planned)) return std::pair{*hit, project};
  }
  return std::nullopt;
}

}  // namespace

core::Result<std::optional<Version>> install_fetch_version(ModrinthClient& client, const std::string& id,
                                                           const Cancel& cancel) {
  auto got = modrinth_get_version(client, id, cancel);
  if (!got) {
    if (got.error().is<core::NotFoundError>()) return std::optional<Version>();
    return std::unexpected(std::move(got).error());
  }
  // Copies the record out, so callers can move from their result without touching the object the
  // client handed over.
  return std::optional<Version>(**got);
}

core::Result<std::vector<Version>> install_fetch_project_versions(ModrinthClient& client, const std::string& project,
                                                                  const std::vector<std::string>& loaders,
                                                                  const std::vector<std::string>& game_versions,
                                                                  const Cancel& cancel) {
  auto got = modrinth_project_versions(client, project, loaders, game_versions, cancel);
  if (!got) {
    if (got.error().is<core::NotFoundError>()) return std::vector<Version>();
    return std::unexpected(std::move(got).error());
  }
  return std::vector<Version>(**got);
}

// The titles only serve error texts in this code, so a failed request is dropped and title_or_id
// falls back to the ids. The original refusal is then still the one reported.
std::map<std::string, std::string> install_fetch_titles(ModrinthClient& client, const std::vector<std::string>& ids,
                                                        const Cancel& cancel) {
  std::map<std::string, std::string> titles;
  auto got = modrinth_get_projects(client, ids, cancel);
  if (got)
    for (const SharedProject& p : *got) titles[p->id] = p->title;
  return titles;
}

std::string title_or_id(const std::map<std::string, std::string>& titles, const std::string& id) {
  const auto found = titles.find(id);
  return found != titles.end() ? found->second : id;
}

namespace {

std::optional<std::string> dependency_hit(const Dependency& dependency,
                                          const std::map<std::string, std::string>& versions) {
  // A project id settles the matter, and the version id can only narrow it: a dependency on
  // project A at version A2 misses when the map has A at A1. The search by version id below is for
  // dependencies without a project.
  if (dependency.project_id) {
    const auto found = versions.find(*dependency.project_id);
    if (found == versions.end()) return std::nullopt;
    if (dependency.version_id && found->second != *dependency.version_id) return std::nullopt;
    return found->first;
  }
  if (dependency.version_id)
    for (const auto& [project, version] : versions)
      if (version == *dependency.version_id) return project;
  return std::nullopt;
}

// One install plan, its stages in the order `run` takes them: the requested
// version, its fit, then the walk of the required dependencies and the check
// for incompatible pairs.
class PlanWalk {
 public:
  PlanWalk(ModrinthClient& client, const InstallTarget& target, const PlanInstalledMap& installed,
           const std::string& project_id, const std::optional<std::string>& version_id, ContentKind kind,
           const Cancel& cancel)
      : client_(client),
        target_(target),
        installed_(installed),
        project_id_(project_id),
        version_id_(version_id),
        kind_(kind),
        cancel_(cancel),
        game_versions_{modrinth_game_version(target.game_version)} {}

  core::Result<InstallPlan> run() {
    VARU_TRY_VOID(pick_root());
    VARU_TRY_VOID(check_root_fit());
    // Ends before walk, so the dependencies of a version that is already installed are neither
    // fetched nor checked.
    if (root_installed()) return InstallPlan{};
    VARU_TRY_VOID(walk());
    VARU_TRY_VOID(check_conflicts());
    // `root_`, `replaces_` and `plan_` have been moved from by now, so an object can run only
    // once.
    return std::move(plan_);
  }

 private:
  std::map<std::string, std::string> titles_of(const std::vector<std::string>& ids) const {
    return install_fetch_titles(client_, ids, cancel_);
  }

  // The requested version: the one named, else the best of the first loader
  // set that has one.
  core::Status pick_root() {
    // A named version skips install_loader_check: its status, files and game versions are not
    // looked at, and only its loaders are tested, in check_root_fit.
    if (version_id_) {
      auto named = VARU_TRY(install_fetch_version(client_, *version_id_, cancel_));
      if (!named)
        return std::unexpected(core::CoreError::not_found(fmt::format("The Modrinth version \"{}\"", *version_id_)));
      root_ = std::move(*named);
      return {};
    }
    // Each set costs its own request, and the next one is asked for only when nothing in the
    // current list qualifies. A mod found under "fabric" never leads to the "datapack" request.
    for (const auto& loaders : install_loader_sets(target_, kind_)) {
      const auto listed =
          VARU_TRY(install_fetch_project_versions(client_, project_id_, loaders, game_versions_, cancel_));
      if (const Version* best = install_loader_check(listed, target_)) {
        // A copy is needed because `best` points into `listed`, which ends with this pass of the
        // loop.
        root_ = *best;
        return {};
      }
    }
    const std::string name = title_or_id(titles_of({project_id_}), project_id_);
    return std::unexpected(with_target_params(
        plain_error("content_no_compatible_version",
                    fmt::format("{} has no version for {} yet.", name, install_target_text(target_)), {{"mod", name}}),
        target_));
  }

  // Only a named version can fail here, as install_loader_check has already dropped listed ones
  // that fit nowhere.
  core::Status check_root_fit() {
    fit_ = loader_fit(target_, root_.loaders);
    if (fit_ != LoaderFit::None) return {};
    const std::string loaders = joined(root_.loaders);
    return std::unexpected(with_target_params(
        plain_error("content_unsupported",
                    fmt::format("This version can't be installed in {} (it's for {}).", install_target_text(target_),
                                loaders),
                    {{"loaders", loaders}}),
        target_));
  }

  // True when exactly this version is installed; else the installed file of
  // another version is what it replaces.
  bool root_installed() {
    // Has to run before walk, which moves `replaces_` into the root's entry.
    if (const auto found = installed_.find(root_.project_id); found != installed_.end()) {
      if (found->second.version_id == root_.id) return true;
      replaces_ = found->second.file;
    }
    return false;
  }

  // Breadth first from the request, which brings the shader loader along
  // when it is an iris shader for a loader that runs it.
  core::Status walk() {
    std::vector<Dependency> extra;
    const bool shader_loader_target = target_.loader == game::Loader::Fabric ||
                                      target_.loader == game::Loader::Quilt ||
                                      target_.loader == game::Loader::NeoForge;
    // The added dependency takes the same path as a listed one, so a shader loader that is
    // installed already ends up in `kept`. A shader that lists "optifine" without "iris" adds
    // nothing.
    if (fit_ == LoaderFit::Shader && shader_loader_target &&
        std::ranges::find(root_.loaders, "iris") != root_.loaders.end())
      extra.push_back(Dependency{.project_id = std::string(kShaderLoaderProject), .dependency_type = "required"});

    // Marking the root first stops a dependency that leads back to it from queuing it twice. The
    // id must be read before the next line moves `root_` away.
    seen_.insert(root_.project_id);
    queue_.push_back({PlanEntry{std::move(root_), std::nullopt, std::move(replaces_), fit_}, std::move(extra)});
    while (!queue_.empty()) {
      // The element is moved out because pop_front destroys it. `parent` and the pointers in
      // `follow` refer into `walked`, so its entry may go to the plan only after the loop over
      // them.
      Walked walked = std::move(queue_.front());
      queue_.pop_front();
      const Version& parent = walked.entry.version;
      std::vector<const Dependency*> follow;
      for (const Dependency& d : parent.dependencies)
        if (d.dependency_type == "required") follow.push_back(&d);
      for (const Dependency& d : walked.extra) follow.push_back(&d);
      for (const Dependency* dep : follow) VARU_TRY_VOID(follow_dependency(*dep, parent));
      plan_.entries.push_back(std::move(walked.entry));
    }
    return {};
  }

  // One required dependency of `parent`: met before, kept as installed, or
  // queued with its best version (the named one when it fits).
  core::Status follow_dependency(const Dependency& dep, const Version& parent) {
    std::optional<Version> named;
    // Fetched before the check for known projects, since a dependency may give only a version id
    // and its project is then known only from the record.
    if (dep.version_id) named = VARU_TRY(install_fetch_version(client_, *dep.version_id, cancel_));
    std::string project;
    // The dependency's own project id has priority. With neither that nor a known version there is
    // nothing to look for, and the dependency is passed over without an error.
    if (dep.project_id)
      project = *dep.project_id;
    else if (named)
      project = named->project_id;
    else
      return {};
    // The first dependency to reach a project decides for it, whether it is then queued, kept or
    // skipped. If A needs B and later names version B-old of the same project, the version chosen
    // first stays.
    if (!seen_.insert(project).second) return {};
    // Being installed is enough: the installed version is not compared with the one the dependency
    // names.
    if (installed_.contains(project)) {
      plan_.kept.push_back(project);
      return {};
    }
    std::optional<Version> chosen;
    // The named version needs a file and a fit, but its status isn't asked about. If it fails, the
    // project's full list is searched instead.
    if (named && !named->files.empty() && version_fits_target(target_, *named)) {
      chosen = std::move(named);
    } else {
      // Unlike pick_root, this asks for all loaders in one request and leaves it to the ranking to
      // put a mod before a datapack or pack.
      const auto listed = VARU_TRY(
          install_fetch_project_versions(client_, project, install_any_loaders(target_), game_versions_, cancel_));
      if (const Version* best = install_loader_check(listed, target_)) chosen = *best;
    }
    if (chosen) {
      LoaderFit dep_fit = loader_fit(target_, chosen->loaders);
      // Keeps to the rule that a PlanEntry's folder is never `None`; both ways of choosing above
      // already require a fit.
      if (dep_fit == LoaderFit::None) dep_fit = LoaderFit::ModLoader;
      // `replaces` stays empty because an installed project never gets this far.
      queue_.push_back({PlanEntry{std::move(*chosen), parent.project_id, std::nullopt, dep_fit}, {}});
      return {};
    }
    return no_version_for(project, parent);
  }

  // A dependency without a version for the target: skipped when a
  // multi-loader parent needs it only on another loader, else refused.
  core::Status no_version_for(const std::string& project, const Version& parent) {
    if (any_loader_alone_unfit(target_, parent)) {
      // Asks again without a game version. No result means the project has nothing for the
      // accepted loaders on any game version, so the need is put down to the parent's other
      // loader. A Fabric version for 1.16.5 alone would make the list non-empty and lead to the
      // refusal.
      const auto other = VARU_TRY(install_fetch_project_versions(
          client_, project, accepted_loaders_for_game(target_.loader, target_.game_version), {}, cancel_));
      if (other.empty()) {
        core::log::write(core::log::Level::Debug, kTarget, "another loader's dependency: skipped",
                         {{"project", project}, {"needed_by", parent.project_id}});
        return {};
      }
    }
    const auto titles = titles_of({parent.project_id, project});
    const std::string mod = title_or_id(titles, parent.project_id);
    const std::string dependency = title_or_id(titles, project);
    return std::unexpected(with_target_params(
        plain_error("content_missing_dependency",
                    fmt::format("{} needs {}, which has no version for {} yet.", mod, dependency,
                                install_target_text(target_)),
                    {{"mod", mod}, {"dependency", dependency}}),
        target_));
  }

  core::Status check_conflicts() const {
    // Runs on the whole plan, because a pair may consist of two dependencies from different
    // branches. Its error carries no "minecraft" or "loader" param, as the target plays no part in
    // the conflict.
    const auto conflict = first_conflict(plan_.entries, installed_);
    if (!conflict) return {};
    const auto titles = titles_of({conflict->first, conflict->second});
    const std::string mod = title_or_id(titles, conflict->first);
    const std::string other = title_or_id(titles, conflict->second);
    return std::unexpected(plain_error("content_incompatible",
                                       fmt::format("{} doesn't work together with {}.", mod, other),
                                       {{"mod", mod}, {"other", other}}));
  }

  // The references are to the caller's arguments, so the object must not outlive them;
  // install_plan uses it as a temporary within one statement.
  ModrinthClient& client_;
  const InstallTarget& target_;
  const PlanInstalledMap& installed_;
  const std::string& project_id_;
  const std::optional<std::string>& version_id_;
  const ContentKind kind_;
  const Cancel& cancel_;
  const std::vector<std::string> game_versions_;

  // Filled by pick_root and moved away by walk, so later stages must not read it.
  Version root_;
  LoaderFit fit_ = LoaderFit::None;
  std::optional<std::string> replaces_;
  InstallPlan plan_;
  std::set<std::string> seen_;
  // First in, first out: this makes the walk breadth first and gives the plan its order.
  std::deque<Walked> queue_;
};

}  // namespace

core::Result<InstallPlan> install_plan(ModrinthClient& client, const InstallTarget& target,
                                       const PlanInstalledMap& installed, const std::string& project_id,
                                       const std::optional<std::string>& version_id, ContentKind kind,
                                       const Cancel& cancel) {
  // Refused before any request. install_loader_sets gives no sets for a modpack, so pick_root
  // would otherwise report a missing compatible version.
  if (kind == ContentKind::Modpack)
    return std::unexpected(plain_error("content_is_modpack",
                                       "Modpacks create their own instance: install it from the modpacks page.", {}));
  return PlanWalk(client, target, installed, project_id, version_id, kind, cancel).run();
}

}  // namespace varu::content
