/*
 * Swaps the libraries of a version document that security rules cover, and lists the keys of the
 * rules that apply to a target. Each library name is parsed once and offered to the rules in their
 * given order; the first match rewrites the entry and is recorded. The stamps are computed
 * separately from the swaps and don't touch the libraries.
 */
#include "game/security/security_swaps.h"

#include <algorithm>

#include "game/meta/maven.h"

namespace varu::game {

namespace {

using core::security::LibraryOverrideAction;

// The result points into the rule, so it lives as long as the rule does. The parsed replacement is
// handed back as well, because the caller derives the artifact path from it.
const LibraryOverrideAction* covering_rule(const MavenCoord& coord, const core::security::SecurityRule& rule,
                                           std::optional<MavenCoord>& replacement) {
  const auto* action = std::get_if<LibraryOverrideAction>(&rule.action);
  if (!action) return nullptr;
  const auto& lib = action->library;
  if (lib.group != coord.group || lib.artifact != coord.artifact || lib.classifier != coord.classifier) return nullptr;
  if (!version_in(action->versions, coord.version)) return nullptr;
  replacement = parse_maven_coord(action->replacement.name);
  return replacement ? action : nullptr;
}

}  // namespace

std::vector<AppliedLibrary> apply_security_libraries(std::vector<Library>& libraries,
                                                     std::span<const core::security::SecurityRule* const> rules) {
  std::vector<AppliedLibrary> swaps;
  if (rules.empty()) return swaps;
  for (Library& library : libraries) {
    if (library.natives) continue;
    auto coord = parse_maven_coord(library.name);
    if (!coord || coord->ext != "jar") continue;
    for (const auto* rule : rules) {
      std::optional<MavenCoord> replacement;
      const auto* action = covering_rule(*coord, *rule, replacement);
      if (!action) continue;
      // Recorded before the next line overwrites the old name.
      swaps.push_back({rule->id, library.name, action->replacement.name});
      library.name = action->replacement.name;
      library.downloads = LibraryDownloads{.artifact = Artifact{.path = maven_artifact_path(*replacement),
                                                                .sha1 = action->replacement.sha1,
                                                                .size = action->replacement.size,
                                                                .url = action->replacement.url},
                                           .classifiers = std::nullopt};
      // These describe the old build; its hash or size would not fit the new file.
      library.url.reset();
      library.extract.reset();
      library.sha1.reset();
      library.size.reset();
      // coord still holds the old version, so a later rule could match it and record a second
      // swap.
      break;
    }
  }
  return swaps;
}

std::vector<std::string> security_rule_stamps(const RulesSnapshot& snapshot, const RuleTarget& target,
                                              const VersionOrder& order) {
  std::vector<std::string> stamps;
  for (const auto* rule : applicable_security_rules(snapshot, target, order)) stamps.push_back(rule_key(*rule));
  // Sorted so that the order of the rules in the snapshot doesn't change the list.
  std::ranges::sort(stamps);
  return stamps;
}

}  // namespace varu::game
