// The health of an instance's mods: whether the turned-on mods load
// together, as the play pipeline asks before a launch and the checks ask
// before a change. The file work runs under the instance's content lock;
// the rules run once the lock is released. Nothing here asks Modrinth: only what the files declare and the
// links `content.json` holds count.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "content/compat/check_answer.h"
#include "content/compat/health_rules.h"
#include "content/content/target.h"
#include "core/error.h"

namespace varu::content {

struct ModHealth {
  std::vector<Why> problems;  // in the order of the report's problems, no repeats
  std::vector<Why> warnings;
  bool checked = false;  // the rules ran
  bool ok = false;       // checked and no problem
  bool operator==(const ModHealth&) const = default;
};

// {problems, warnings, checked, ok}, the reasons in their JSON form.
nlohmann::ordered_json mod_health_json(const ModHealth& health);
// The content-health answer: the same keys as {checked, ok, problems, warnings}.
nlohmann::ordered_json mod_health_answer_json(const ModHealth& health);

// The health report of `target`'s mods, the files named in `turned_on`
// (with ".disabled") counted as turned on. Waits for the content lock, reads
// the mods (saving `content.json` when the refresh changed it), then runs
// the rules. Blocking. Errors: the snapshot's.
core::Result<HealthReport> content_health_check(const ContentTarget& target, const std::vector<std::string>& turned_on);

// Nothing checked for a vanilla instance (no lock, nothing read); else the
// report's `health_result`.
core::Result<ModHealth> content_health(const ContentTarget& target);

// Each problem's reason (`health_problem`) once, the warnings as they are.
ModHealth health_result(const HealthReport& report);

// The turned-off files that would serve the dependencies nothing provides
// among `problems` (of `report`), once per file, in problem order.
std::vector<FileRef> turn_on_candidates(const HealthReport& report, const std::vector<HealthProblem>& problems);

// The installed items a conflict names: declarer then other for a relation
// or an incompatibility, the one node otherwise; items only.
std::vector<std::size_t> conflict_items(const Conflict& conflict);

// The problems recorded for item `item` or naming it, in report order.
std::vector<HealthProblem> problems_of_item(const HealthReport& report, std::size_t item);

// The items a problem involves besides its own: the ones its conflict
// names, and for a dependency present at a refused version, the item
// providing it there.
std::vector<std::size_t> health_problem_files(const HealthReport& report, const HealthProblem& problem);

}  // namespace varu::content
