/*
 * Turns an instance's mod files into a health report and answers questions about that report.
 * content_health goes through content_health_check, which takes a snapshot of the files, runs the
 * rules on the mods that load and attaches the turned-off ones, and health_result then reduces the
 * report to reasons and a verdict. The other public functions read a finished report. The item
 * numbers they take and return are positions in report.problem.items, so they only make sense with
 * the report they came from.
 */
#include "content/compat/health.h"

#include <algorithm>
#include <utility>

#include <nlohmann/json.hpp>

#include "content/resolve/compat.h"
#include "content/content/health_snapshot.h"
#include "content/content/index.h"
#include "content/content/store.h"
#include "core/json/record_fields.h"
#include "core/overload.h"

namespace varu::content {

namespace {

void add_once(std::vector<std::size_t>& list, std::size_t index) {
  if (std::find(list.begin(), list.end(), index) == list.end()) list.push_back(index);
}

// The health's two halves; its two forms put them in either order.
core::json::WriteFields health_reasons(const ModHealth& health) {
  // The lambdas hold `health` by reference, so the fields have to be written while it is alive.
  // Both callers do so within one statement.
  return {
      core::json::rows::written("problems",
                                [&health](nlohmann::ordered_json& o) { write_why_list(o, "problems", health.problems); }),
      core::json::rows::written("warnings",
                                [&health](nlohmann::ordered_json& o) { write_why_list(o, "warnings", health.warnings); }),
  };
}

core::json::WriteFields health_verdict(const ModHealth& health) {
  return {core::json::rows::field("checked", health.checked), core::json::rows::field("ok", health.ok)};
}

}  // namespace

nlohmann::ordered_json mod_health_answer_json(const ModHealth& health) {
  return health_verdict(health).then(health_reasons(health)).write();
}

nlohmann::ordered_json mod_health_json(const ModHealth& health) {
  return health_reasons(health).then(health_verdict(health)).write();
}

core::Result<HealthReport> content_health_check(const ContentTarget& target, const std::vector<std::string>& turned_on) {
  // The lock is created inside the call and gets no name here, so this function doesn't keep it
  // while the rules run.
  HealthSnapshot snapshot =
      VARU_TRY(health_snapshot(target, turned_on, content_index_lock(content_index_path(target.meta_dir))));
  // Turned-off mods are attached after the rules have run, so they can't count as providers. They
  // serve only to explain and mend a missing dependency.
  return health_report_set_turned_off(health_rules(compat_target(target), std::move(snapshot.loading)),
                                      std::move(snapshot.turned_off));
}

core::Result<ModHealth> content_health(const ContentTarget& target) {
  // The default has ok false as well as checked false, so a caller has to look at `checked` before
  // it reads ok as a verdict.
  if (target.loader == game::Loader::Vanilla) return ModHealth{};
  const HealthReport report = VARU_TRY(content_health_check(target, {}));
  return health_result(report);
}

ModHealth health_result(const HealthReport& report) {
  ModHealth out;
  for (const HealthProblem& p : report.problems) why_list_add(out.problems, health_problem(report, p));
  out.warnings = report.warnings;
  out.checked = true;
  // Warnings don't count: a report with nothing but conflicts is still ok.
  out.ok = out.problems.empty();
  return out;
}

std::vector<FileRef> turn_on_candidates(const HealthReport& report, const std::vector<HealthProblem>& problems) {
  std::vector<FileRef> out;
  for (const HealthProblem& p : problems) {
    const auto* missing = std::get_if<conflict::MissingDependency>(&p.conflict);
    if (!missing || missing->found) continue;
    const TurnedOffProvider provider = dependency_provider(report, Relation{missing->id, missing->versions});
    // A turned-off file with the right id but an unfit version is passed over, since turning it on
    // would leave the dependency unmet.
    if (provider.status != TurnedOffProvider::Status::Satisfied) continue;
    const HealthMod& mod = report.turned_off[provider.index];
    // Two mods that miss the same library lead to the same file, which is listed once.
    if (std::none_of(out.begin(), out.end(), [&](const FileRef& f) { return f.file == mod.file; }))
      out.push_back({mod.file, mod.name});
  }
  return out;
}

std::vector<std::size_t> conflict_items(const Conflict& conflict) {
  std::vector<std::size_t> out;
  const auto add = [&](const Node& n) {
    if (n.kind == Node::Kind::Item) out.push_back(n.index);
  };
  // There is no catch-all branch, so a new kind of conflict has to be given its own branch here.
  std::visit(core::Overload{
                 [&](const conflict::DeclaredRelation& r) { add(r.declarer), add(r.other); },
                 [&](const conflict::Incompatible& i) { add(i.declarer), add(i.other); },
                 [&](const conflict::MissingDependency& m) { add(m.node); },
                 [&](const conflict::MissingProject& m) { add(m.node); },
                 [&](const conflict::AlreadyInstalled& a) { add(a.item); },
             },
             conflict);
  return out;
}

std::vector<HealthProblem> problems_of_item(const HealthReport& report, std::size_t item) {
  std::vector<HealthProblem> out;
  for (const HealthProblem& p : report.problems) {
    const auto named = conflict_items(p.conflict);
    // A problem is stored for one item but can name another. If items 0 and 2 are copies of one
    // mod, it is stored for 0 and names 2, and asking for either finds it.
    if (p.item == item || std::find(named.begin(), named.end(), item) != named.end()) out.push_back(p);
  }
  return out;
}

std::vector<std::size_t> health_problem_files(const HealthReport& report, const HealthProblem& problem) {
  std::vector<std::size_t> out;
  for (std::size_t i : conflict_items(problem.conflict))
    if (i != problem.item) add_once(out, i);
  if (const auto* missing = std::get_if<conflict::MissingDependency>(&problem.conflict); missing && missing->found) {
    // The provider whose version was refused last.
    const auto& items = report.problem.items;
    // Providers were tried in item order and a later refusal replaced an earlier one, so the
    // search runs backwards. With lib 1.0 in item 1, lib 2.0 in item 3 and a need for 3.0, `found`
    // is 2.0 and item 3 is added. If the refused version came from the environment, there may be
    // no such item.
    for (std::size_t i = items.size(); i-- > 0;) {
      const auto& mods = items[i].declared.mods;
      if (std::any_of(mods.begin(), mods.end(),
                      [&](const ModVersion& m) { return m.id == missing->id && m.version == missing->found; })) {
        if (i != problem.item) add_once(out, i);
        break;
      }
    }
  }
  return out;
}

}  // namespace varu::content
