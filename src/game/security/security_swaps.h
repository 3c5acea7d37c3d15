// Library swaps demanded by the security rules: a covered library of a
// version document is replaced in place by the rule's fixed build.
#pragma once

#include <span>
#include <vector>

#include "core/security/security_rule.h"
#include "game/instance/install_stamp.h"
#include "game/security/security_eval.h"
#include "game/meta/version_json.h"

namespace varu::game {

// For each library in order (never one with natives, never a non-jar
// coordinate), the first library_override rule whose library, classifier and
// versions cover it and whose replacement name parses: the library becomes
// that replacement (its rules kept, everything else but the new artifact
// dropped). The swaps made, in library order. Never fails, never logs.
std::vector<AppliedLibrary> apply_security_libraries(std::vector<Library>& libraries,
                                                     std::span<const core::security::SecurityRule* const> rules);

// "<rule id>@<fingerprint>" of every rule that applies to the target, in
// ascending byte order: the stamp's `security` list.
std::vector<std::string> security_rule_stamps(const RulesSnapshot& snapshot, const RuleTarget& target,
                                              const VersionOrder& order);

}  // namespace varu::game
