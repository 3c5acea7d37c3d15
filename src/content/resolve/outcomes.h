// What the search's answer means for each mod: the newest release, an
// older release or a non-release had to do, or a wanted mod is missing,
// each with the one conflict that best explains it; the report built from
// that; and the check of given files with known declarations.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "content/resolve/rules.h"
#include "content/resolve/why.h"

namespace varu::content {

// Per mod: the chosen candidate, or none when left out.
using FoundDecisions = std::vector<std::optional<std::size_t>>;

namespace outcome {
struct NewestRelease {};
struct OlderRelease {
  std::optional<Conflict> conflict;  // of the first candidate
};
struct NonRelease {
  std::optional<Conflict> conflict;  // of the first candidate, when a release
};
struct Missing {
  std::optional<Conflict> conflict;
};
struct NotNeeded {};
}  // namespace outcome

using ModOutcome =
    std::variant<outcome::NewestRelease, outcome::OlderRelease, outcome::NonRelease, outcome::Missing, outcome::NotNeeded>;

struct ReportEntry {
  enum class Kind : std::uint8_t { OlderRelease, NonRelease, Missing };
  std::optional<std::string> chosen_label;
  std::optional<std::string> first_label;
  Why reason;
  std::size_t mod = 0;
  Kind kind = Kind::Missing;
};

std::vector<Conflict> resolve_candidate_conflicts(const ResolveProblem& problem, const FoundDecisions& found,
                                                  std::size_t mod, std::size_t candidate);
std::vector<ModOutcome> resolve_mod_outcomes(const ResolveProblem& problem, const FoundDecisions& found);
std::optional<Why> resolve_outcome_why(const ResolveProblem& problem, const FoundDecisions& found, std::size_t mod,
                                       const std::optional<Conflict>& conflict);
std::vector<ReportEntry> resolve_report(const ResolveProblem& problem, const FoundDecisions& found,
                                        const std::vector<ModOutcome>& outcomes);

// A mod file whose declarations are known, to check against a target.
struct GivenFile {
  std::string name;
  std::string title;
  Declared declared;
  std::optional<std::string> project_id;
};
struct KeptFile {
  std::string name;
  Declared declared;
  std::optional<std::string> project_id;
  // The file name a report of this file names; none: it is never reported.
  std::optional<std::string> file;
};
struct FileReport {
  std::string name;
  std::string title;
  std::vector<Why> reasons;  // never empty
};

// What becomes of a required dependency that no file and no id of the
// game's environment provides. The search lets it pass, leaving it to the
// game; a check of a whole set of files (a share link, a modpack version)
// reports it, since nothing else will be there to provide it.
enum class UnprovidedNeeds { Ignored, Reported };

// Why each given file doesn't fit the target and the kept files; also the
// dependencies on ids that `previous` (id -> display name) provided and the
// given files no longer do. With `Reported`, each given file, and each kept
// file that names its `file`, whose required dependency nothing provides
// gets a `needs` reason for it (a kept file a `packDropped` one when
// `previous` provided it); the kept files' reports follow the given files'.
// Empty: every file fits.
std::vector<FileReport> resolve_pick_with_declared(const GameTarget& target, const std::vector<GivenFile>& given,
                                                   const std::vector<KeptFile>& kept,
                                                   const std::map<std::string, std::string>& previous,
                                                   UnprovidedNeeds unprovided = UnprovidedNeeds::Ignored);

}  // namespace varu::content
