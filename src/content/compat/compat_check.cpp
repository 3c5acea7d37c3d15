/*
 * Checks a proposed change to an instance's mods and answers with problems, ways to go on and
 * held-back mods. `compat_check` opens the instance, identifies its files, builds the index of
 * mods and then branches on the kind of change; install, update and enable go to their own checks,
 * while updating everything and repairing are worked out here from resolver plans. The steps must
 * keep that order, because each branch picks its projects by the links in the index. The options
 * of whichever branch ran pass through `turned_off_copies` at the end. A failing step ends the
 * check with its error.
 */
#include "content/compat/compat_check.h"

#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "content/compat/health.h"
#include "content/compat/install_check.h"
#include "content/compat/turn_on_check.h"
#include "content/content/identify.h"
#include "content/content/open_target.h"
#include "content/resolve/explain.h"
#include "content/modrinth/lookups.h"
#include "game/state/game.h"

namespace varu::content {

namespace json = core::json;

// All fields but `kind` are read as optional, since which of them is needed depends on a kind that
// may come later in the record. The switch then insists on the one its kind can't do without.
json::Read<ChangeRequest> change_request_read(const json::Value& v) {
  ChangeRequest out;
  std::size_t kind = 0;
  std::optional<std::string> project_id;
  std::optional<std::vector<std::string>> files;
  std::optional<std::string> file;
  VARU_TRY_VOID(json::read_record(
      v, {.name = "ChangeRequest", .unknown = json::UnknownFields::Skip, .positional = false},
      {json::custom(
           "kind",
           [&](const json::Value& k) -> json::ReadStatus {
             // `read_variant` gives the position of the name in this list, and that number is cast
             // to `Kind` below, so the names must stay in the order of the enumerators.
             kind = VARU_TRY(json::read_variant(k, {"install", "update", "updateAll", "enable", "repair"}));
             return {};
           },
           true),
       json::field("projectId", project_id), json::field("versionId", out.version_id), json::field("files", files),
       json::field("file", file)}));
  out.kind = static_cast<ChangeRequest::Kind>(kind);
  const auto missing = [&](std::string_view key) { return json::fail(v.error(fmt::format("missing field `{}`", key))); };
  switch (out.kind) {
    case ChangeRequest::Kind::Install:
      if (!project_id) return missing("projectId");
      out.project_id = std::move(*project_id);
      break;
    case ChangeRequest::Kind::Update:
      // Only an absent list is an error; an empty one is accepted.
      if (!files) return missing("files");
      out.files = std::move(*files);
      break;
    case ChangeRequest::Kind::Enable:
      if (!file) return missing("file");
      out.file = std::move(*file);
      break;
    // These kinds cover the whole instance and need no further field.
    case ChangeRequest::Kind::UpdateAll:
    case ChangeRequest::Kind::Repair: break;
  }
  return out;
}

namespace {

// The (project, title) of the linked records named in `files`, in scan order.
std::vector<AskedProject> linked_requests_for_files(const std::vector<ScannedMod>& mods,
                                                    const std::vector<std::string>& files) {
  // Unlinked files and names without a record are passed over silently, so the result can be
  // empty.
  std::vector<AskedProject> out;
  for (const ScannedMod& m : mods)
    if (m.modrinth && std::find(files.begin(), files.end(), m.name) != files.end())
      out.emplace_back(m.modrinth->project_id, m.label);
  return out;
}

void add_asked(std::vector<AskedProject>& asked, std::string project, std::string title) {
  // A project already asked keeps its first title. `repair` relies on there being one entry per
  // project when it takes the size of this list as the number of asked mods in the plan.
  if (std::none_of(asked.begin(), asked.end(), [&](const AskedProject& a) { return a.first == project; }))
    asked.emplace_back(std::move(project), std::move(title));
}

// Every turned-on linked mod at its newest fitting version; the mods that
// can't take their best version are held back.
core::Result<CheckAnswer> update_all(const ResolveContext& context, const GameTarget& game,
                                     const std::vector<ScannedMod>& mods, const Cancel& cancel) {
  std::vector<AskedProject> asked;
  for (const ScannedMod& m : mods)
    if (m.enabled && m.modrinth) add_asked(asked, m.modrinth->project_id, m.label);
  const ResolvePlan plan = VARU_TRY(resolve_plan(context, check_request(game, mods, asked), cancel));
  const auto changes = plan_installs(plan);
  CheckAnswer answer;
  const auto& problem_mods = plan.problem.mods;
  // The plan puts the asked projects first, so its first `asked.size()` mods are the ones to
  // report on and the rest are dependencies.
  for (std::size_t m = 0; m < asked.size() && m < problem_mods.size(); ++m) {
    const ProblemMod& mod = problem_mods[m];
    const ModOutcome& outcome = plan.outcomes.at(m);
    // Being set is what marks the mod as held back. An empty string counts as set and means that
    // no version was taken, so it mustn't be confused with `nullopt`.
    std::optional<std::string> version;
    std::optional<Conflict> reason;
    if (const auto* older = std::get_if<outcome::OlderRelease>(&outcome)) {
      version = candidate_version_label(mod.candidates.at(*plan.decisions.at(m)));
      reason = older->conflict;
    } else if (const auto* missing = std::get_if<outcome::Missing>(&outcome)) {
      // Nothing was chosen for this mod, so the version reported is the one installed now, if
      // there is one.
      const auto installed =
          std::find_if(mod.candidates.begin(), mod.candidates.end(), [](const Candidate& c) { return c.pinned; });
      version = installed == mod.candidates.end() ? std::string() : candidate_version_label(*installed);
      reason = missing->conflict;
    }
    // If the best candidate is the pinned one, there is nothing newer to miss. With 3.0 above a
    // pinned 2.0 and 2.0 chosen, the mod is held back and `newer` is 3.0; with 2.0 alone it is
    // skipped.
    if (!version || mod.candidates.empty() || mod.candidates.front().pinned) continue;
    auto why = resolve_outcome_why(plan.problem, plan.decisions, m, reason);
    answer.held_back.push_back({mod.project_id, mod.title, std::move(*version),
                                candidate_version_label(mod.candidates.front()), why ? std::move(*why) : why::DoesntFit{}});
  }
  // Speaks only of held-back mods: `ok` can be true while there are updates to install, and false
  // while an option is still offered.
  answer.ok = answer.held_back.empty();
  if (!changes.empty()) answer.options.push_back({.kind = OptionKind::Asked, .installs = changes});
  return answer;
}

// What fixes the instance's problems now: turning on what they need,
// other versions of the mods involved, and turning off the broken ones.
core::Result<CheckAnswer> repair(const ResolveContext& context, const ContentTarget& target,
                                 const std::vector<ScannedMod>& mods, const Cancel& cancel) {
  const HealthReport report = VARU_TRY(content_health_check(target, {}));
  const ModHealth health = health_result(report);
  CheckAnswer answer{.ok = health.ok, .problems = health.problems, .warnings = health.warnings};
  // Without problems there is nothing to repair, but the answer still carries the warnings.
  if (report.problems.empty()) return answer;

  if (const auto needed = turn_on_candidates(report, report.problems); !needed.empty()) {
    std::vector<std::string> files;
    for (const FileRef& f : needed) files.push_back(f.file);
    // The health check runs again with the needed files passed in, and the option is offered only
    // if no problem at all is left. Turning on files that would cure just some of them isn't
    // suggested.
    const HealthReport turned_on = VARU_TRY(content_health_check(target, files));
    if (turned_on.problems.empty()) answer.options.push_back({.kind = OptionKind::TurnOn, .enable = needed});
  }

  std::vector<std::size_t> involved;
  // Other versions can be looked up only for linked files, so one problem without a linked file
  // among those involved rules out the resolver step below.
  bool every_problem_linked = true;
  const auto& items = report.problem.items;
  for (const HealthProblem& p : report.problems) {
    auto files = health_problem_files(report, p);
    files.push_back(p.item);
    every_problem_linked = every_problem_linked && std::any_of(files.begin(), files.end(), [&](std::size_t i) {
                             return items[i].project_id.has_value();
                           });
    // Files shared by several problems are taken once, in order of first appearance.
    for (std::size_t i : files)
      if (std::find(involved.begin(), involved.end(), i) == involved.end()) involved.push_back(i);
  }
  if (every_problem_linked) {
    std::vector<AskedProject> asked;
    // Unlinked files can still turn up here, next to a linked one of the same problem; they can't
    // be asked about and are left out.
    for (std::size_t i : involved)
      if (items[i].project_id) add_asked(asked, *items[i].project_id, items[i].name);
    const ResolvePlan plan = VARU_TRY(resolve_plan(context, check_request(compat_target(target), mods, asked), cancel));
    // Every asked project needs a version, or the plan would be only a partial repair. A plan that
    // changes nothing isn't offered either.
    if (plan_chose_first(plan, asked.size()))
      if (auto changes = plan_installs(plan); !changes.empty())
        answer.options.push_back({.kind = OptionKind::Repair, .installs = std::move(changes)});
  }

  // Open whether or not the other two ways work out. There is at least one problem at this point,
  // so the list can't be empty, and a file with several problems is named once.
  CheckOption turn_off{.kind = OptionKind::TurnOff};
  for (const HealthProblem& p : report.problems) {
    const std::string& file = report.files[p.item];
    if (std::none_of(turn_off.disable.begin(), turn_off.disable.end(), [&](const FileRef& f) { return f.file == file; }))
      turn_off.disable.push_back({file, items[p.item].name});
  }
  answer.options.push_back(std::move(turn_off));
  return answer;
}

}  // namespace

core::Result<CheckAnswer> compat_check(const InstallServices& services, game::Game& game,
                                       game::java::ProbeCache& probes, std::string_view instance_id,
                                       std::string_view content_kind, const ChangeRequest& change,
                                       const Cancel& cancel) {
  const ContentTarget target = VARU_TRY(open_content_target(game.paths(), game, probes, instance_id));
  // Returned with `checked` still false, which tells a change that wasn't examined from one that
  // was examined and doesn't fit.
  if (content_kind != "mod" || target.loader == game::Loader::Vanilla) return CheckAnswer{};

  ModrinthClient& client = *services.modrinth;
  const ResolveContext context{
      .modrinth = services.modrinth,
      .declarations = declaration_cache_for_install(target.cache_dir, target.loader, services.modrinth, client.http(),
                                                    services.downloads),
      .endpoints = services.endpoints,
      .read_declared = {}};
  // Has to come before the index is built, since the records read next supply the links that the
  // branches work with.
  VARU_TRY_VOID(content_identify(target, client, {ContentFolder::Mods}, cancel));
  const std::vector<ScannedMod> mods = VARU_TRY(pack_mods_index(target, context.declarations));
  const GameTarget game_target = compat_target(target);

  CheckAnswer answer;
  switch (change.kind) {
    case ChangeRequest::Kind::Install: {
      const SharedProject project = VARU_TRY(modrinth_get_project(client, change.project_id, cancel));
      std::map<std::string, std::string> pinned;
      // Keyed by the id the lookup returned, the same one that is asked about below, and not by
      // the text of the request, so the two are sure to match.
      if (change.version_id) pinned.emplace(project->id, *change.version_id);
      answer = VARU_TRY(install_check(context, game_target, {{project->id, project->title}}, mods, pinned, false, cancel));
      answer.checked = true;
      break;
    }
    case ChangeRequest::Kind::Update:
      // An update pins no version, so the map of pinned versions is empty.
      answer = VARU_TRY(
          install_check(context, game_target, linked_requests_for_files(mods, change.files), mods, {}, true, cancel));
      answer.checked = true;
      break;
    case ChangeRequest::Kind::Enable:
      answer = VARU_TRY(turn_on_check(context, target, change.file, mods, cancel));
      answer.checked = true;
      break;
    case ChangeRequest::Kind::UpdateAll: answer = VARU_TRY(update_all(context, game_target, mods, cancel)); break;
    case ChangeRequest::Kind::Repair: answer = VARU_TRY(repair(context, target, mods, cancel)); break;
  }
  // Runs once for every kind of change, on the same records the options were worked out from, so a
  // version already on disk as a turned-off file is turned on instead of downloaded.
  turned_off_copies(answer.options, mods);
  return answer;
}

}  // namespace varu::content
