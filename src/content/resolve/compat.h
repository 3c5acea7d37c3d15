// Building blocks the compatibility checks, the content packs and the
// retarget plan share: the game target of an instance and the warnings
// from declared `conflicts` relations among the mods a plan chose.
#pragma once

#include <optional>
#include <vector>

#include "content/content/target.h"
#include "content/resolve/driver.h"
#include "content/resolve/predicates.h"
#include "content/resolve/problem.h"
#include "content/resolve/why.h"

namespace varu::content {

// A content file named to the front end: its name on disk (".disabled"
// included) and its display name.
struct FileRef {
  std::string file;
  std::string title;
  bool operator==(const FileRef&) const = default;
};

// One version to install, as a plan proposes it.
struct InstallChoice {
  std::string project_id;
  std::string version_id;
  std::string title;
  std::string version;  // the candidate's version label
  std::string channel;  // its version type, "release" when it has none
  std::optional<std::string> from;  // the label of the version installed now
  bool dependency = false;          // taken up only because something needs it
  bool operator==(const InstallChoice&) const = default;
};

// The choice of candidate `candidate` of mod `mod`.
InstallChoice install_choice(const std::vector<ProblemMod>& mods, std::size_t mod, std::size_t candidate);
// A choice per mod whose chosen candidate isn't the installed one (or whose
// project the request marked), in problem order.
std::vector<InstallChoice> plan_installs(const ResolvePlan& plan);

// The game version, loader and loader version of the target, with its Java
// major version as decimal text when known.
GameTarget compat_target(const ContentTarget& target);

// The `conflicts` warnings of a set of choices (per mod: the chosen
// candidate or none): every chosen candidate tested both ways against every
// other chosen candidate, installed item and the game; installed items are
// never tested against each other. Without repeats, in order of first
// appearance.
std::vector<Why> clash_warnings(const ResolveProblem& problem, const std::vector<std::optional<std::size_t>>& choices);

}  // namespace varu::content
