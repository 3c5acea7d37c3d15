/*
 * Decides whether a disabled file can be turned on by comparing the health of the instance as it
 * is with its health when the file counts as on. Problems involving the file lead to options,
 * tried from the cheapest: turning on what it needs, then other versions through the resolver,
 * then turning off the mods it clashes with. Nothing is changed here; the answer only describes
 * what could be done.
 */
#include "content/compat/turn_on_check.h"

#include <algorithm>

#include "content/compat/health.h"

namespace varu::content {

core::Result<CheckAnswer> turn_on_check(const ResolveContext& context, const ContentTarget& target,
                                        const std::string& file, const std::vector<ScannedMod>& records,
                                        const Cancel& cancel) {
  const HealthReport now = VARU_TRY(content_health_check(target, {}));
  const HealthReport on = VARU_TRY(content_health_check(target, {file}));

  CheckAnswer answer;
  const auto at = std::find(on.files.begin(), on.files.end(), file);
  if (at == on.files.end()) {
    // Its declarations couldn't be read: nothing to hold against it.
    answer.ok = true;
    answer.options.push_back({.kind = OptionKind::Asked, .enable = {{file, file}}});
    return answer;
  }
  // `files` and `problem.items` run in parallel, so this one index serves both.
  const auto x = static_cast<std::size_t>(at - on.files.begin());
  const FileRef self{file, on.problem.items[x].name};
  // Only problems that involve this file count, so `ok` can be true in an instance that has
  // unrelated problems.
  const std::vector<HealthProblem> mine = problems_of_item(on, x);
  // Warnings already present with the file off are not its doing and are skipped.
  for (const Why& w : on.warnings)
    if (!why_list_contains(now.warnings, w)) why_list_add(answer.warnings, w);
  if (mine.empty()) {
    answer.ok = true;
    answer.options.push_back({.kind = OptionKind::Asked, .enable = {self}});
    return answer;
  }
  for (const HealthProblem& p : mine) why_list_add(answer.problems, health_problem(on, p));

  // Turning on what it needs as well, when that adds no problem.
  const std::vector<FileRef> needed = turn_on_candidates(on, mine);
  if (!needed.empty()) {
    std::vector<std::string> files{file};
    for (const FileRef& f : needed) files.push_back(f.file);
    const HealthReport with_needed = VARU_TRY(content_health_check(target, files));
    const ModHealth before = health_result(now);
    const ModHealth after = health_result(with_needed);
    // Problems that existed before may stay, but no new one may appear: from {P}, ending with {P}
    // or {} passes and {P, Q} does not. On success the resolver is not run at all.
    if (std::all_of(after.problems.begin(), after.problems.end(),
                    [&](const Why& w) { return why_list_contains(before.problems, w); })) {
      CheckOption turn_on{.kind = OptionKind::TurnOn, .enable = {self}};
      turn_on.enable.insert(turn_on.enable.end(), needed.begin(), needed.end());
      answer.options.push_back(std::move(turn_on));
      answer.options.push_back({.kind = OptionKind::Anyway, .enable = {self}});
      return answer;
    }
  }

  // The other items its problems name.
  std::vector<std::size_t> involved;
  const auto involve = [&](std::size_t i) {
    if (i != x && std::find(involved.begin(), involved.end(), i) == involved.end()) involved.push_back(i);
  };
  for (const HealthProblem& p : mine) {
    for (std::size_t i : conflict_items(p.conflict)) involve(i);
    // The conflict may not name the item it is recorded for: two files of one mod are stored as
    // the later file, recorded for the earlier. When the later one is being turned on, only this
    // call finds its counterpart.
    involve(p.item);
  }

  const auto record = std::find_if(records.begin(), records.end(),
                                   [&](const ScannedMod& r) { return r.name == file && r.modrinth; });
  // The resolver needs a project id, so a file without a Modrinth link skips to the turn-off and
  // anyway options.
  if (record != records.end()) {
    const GameTarget game = compat_target(target);
    const std::string& project = record->modrinth->project_id;
    std::vector<AskedProject> asked{{project, self.title}};
    const ResolvePlan alone = VARU_TRY(resolve_plan(context, check_request(game, records, asked), cancel));
    if (plan_chose_first(alone, 1)) {
      auto installs = plan_installs(alone);
      const auto names_project = [&](const PlannedInstall& v) { return v.project_id == project; };
      // The plan must replace the file's own project; one that only installs other things is no
      // other version of it.
      if (std::any_of(installs.begin(), installs.end(), names_project))
        answer.options.push_back({.kind = OptionKind::Version, .installs = std::move(installs), .enable = {self}});
    }
    // Items without a project can't be asked for, and one already in the list is not added twice.
    for (std::size_t i : involved)
      if (const auto& item = on.problem.items[i];
          item.project_id && std::none_of(asked.begin(), asked.end(), [&](const AskedProject& a) { return a.first == *item.project_id; }))
        asked.emplace_back(*item.project_id, item.name);
    // With just the file's own project left, this run would repeat `alone`.
    if (asked.size() > 1) {
      const ResolvePlan together = VARU_TRY(resolve_plan(context, check_request(game, records, asked), cancel));
      if (auto installs = plan_installs(together); plan_chose_first(together, asked.size()) && !installs.empty())
        answer.options.push_back({.kind = OptionKind::WithOthers, .installs = std::move(installs), .enable = {self}});
    }
  }

  if (!involved.empty()) {
    CheckOption turn_off{.kind = OptionKind::TurnOff, .enable = {self}};
    // All involved items go into one option, since leaving one on could keep its problem.
    for (std::size_t i : involved) turn_off.disable.push_back({on.files[i], on.problem.items[i].name});
    answer.options.push_back(std::move(turn_off));
  }
  answer.options.push_back({.kind = OptionKind::Anyway, .enable = {self}});
  return answer;
}

}  // namespace varu::content
