// The building blocks the compatibility checks share: the resolver request
// a check makes from the instance's mods, the versions to install read off
// a plan, the reasons a mod can't take its preferred version, and small
// edits of options. Pure computations. (The game target of an instance and
// the warnings of declared conflicts are in resolve/compat.h.)
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "content/compat/check_answer.h"
#include "content/content/mods_index.h"
#include "content/resolve/compat.h"
#include "content/resolve/driver.h"

namespace varu::content {

// (project id, title) of a project a check asks about.
using AskedProject = std::pair<std::string, std::string>;

// The request for placing `asked` against the instance's mods (`records`,
// in scan order): the turned-on record of an asked project hands its version
// and declarations to the resolver (so the installed version takes part; a
// turned-off one takes no part, see `turned_off_copies`); other
// turned-on records are installed items; a turned-off record linked to a
// project not asked offers its version to the resolver (the first such
// record of a project, never over an asked one's), so a dependency can be
// met by turning it on; unlinked turned-off records take no part.
ResolveRequest check_request(const GameTarget& target, const std::vector<ScannedMod>& records,
                             const std::vector<AskedProject>& asked);

// Whether the plan chose a candidate for each of its first `count` mods
// (the asked projects come first).
bool plan_chose_first(const ResolvePlan& plan, std::size_t count);

// Candidate `c` of mod `m` as a version to install; `from` is the label of
// the mod's installed candidate.
PlannedInstall install_choice(const std::vector<ProblemMod>& mods, std::size_t m, std::size_t c);

// The chosen versions in problem order that aren't installed as they are:
// every chosen candidate that isn't the installed one, and the chosen one
// of a project present only as a turned-off file.
std::vector<PlannedInstall> plan_installs(const ResolvePlan& plan);

// The given (mod, candidate) pairs that aren't installed, then, for each
// pair in order, the projects its candidate requires that are only
// dependencies, have candidates, none installed, and aren't listed yet (at
// their first candidate).
std::vector<PlannedInstall> pair_installs(const ResolvePlan& plan,
                                         const std::vector<std::pair<std::size_t, std::size_t>>& pairs);

// Why mod `m` of the plan can't take its first candidate (no repeats), and
// the Modrinth projects of the installed items those reasons name, in order
// of first appearance.
struct LeftOut {
  std::vector<Why> reasons;
  std::vector<std::string> projects;
};
LeftOut left_out_explanation(const ResolvePlan& plan, std::size_t m);

// `option` with `file` appended to its files to turn on.
CheckOption option_with_enabled(CheckOption option, FileRef file);

// For each version of each option whose project is linked to a turned-off
// file of `records`: that file (the first in scan order) is turned on as
// well, once per file name, and the version is dropped when the file is of
// the same version. No option is added or removed.
void turned_off_copies(std::vector<CheckOption>& options, const std::vector<ScannedMod>& records);

}  // namespace varu::content
