// The security rules applied to one instance: which rules are active and
// match the instance's game version, loader, platform and mods, and what
// follows from them: notices, added JVM arguments, the library overrides the
// install applies, and the refusal of a launch whose required fix is missing.
//
// The evaluations are pure functions of a rules snapshot; the async entry
// points with the game state take the snapshot, fetch the version manifest
// only when an active rule has a Minecraft range, and ask for the instance's
// mods only when an active rule matches mods.
#pragma once

#include <compare>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/security/security_rule.h"
#include "core/security/security_rules.h"
#include "core/util/time.h"
#include "game/instance/install_stamp.h"
#include "game/instance/instance_config.h"
#include "game/meta/manifest.h"
#include "game/state/game.h"

namespace varu::game {

using core::security::SecurityRule;

// What one evaluation sees: the time and the rule set (none when no document
// is held or it has expired).
struct RulesSnapshot {
  core::DateTime now;
  std::shared_ptr<const core::security::SecurityRules> rules;
};

// The facts a match is tested against.
struct RuleTarget {
  std::string minecraft;
  std::string loader;                        // "vanilla", "fabric", ...
  std::optional<std::string> loader_version;  // only for a loader other than vanilla
  std::string os = "linux";
  std::string arch = "x86_64";
};
RuleTarget rule_target(const InstanceConfig& config);

// Minecraft version id -> position (newest largest); empty: no order.
using VersionOrder = std::map<std::string, std::size_t, std::less<>>;
VersionOrder version_order_index(const VersionManifest& manifest);

struct NoticeChange {
  std::string code;
  std::string message;
  std::vector<std::pair<std::string, std::string>> params;
  bool operator==(const NoticeChange&) const = default;
};

// One matching block, warn or jvm_args rule, or a library an install
// replaced (security_notices.h).
struct SecurityNotice {
  std::string rule;
  std::string kind;  // "block", "warn", "library_override", "jvm_args"
  std::map<std::string, std::string> message;
  std::optional<std::string> link;
  std::vector<std::string> mods;
  std::vector<NoticeChange> changes;
  bool operator==(const SecurityNotice&) const = default;
};

struct SecurityJvmArgs {
  std::vector<std::string> args;   // first seen order, no repeats
  std::vector<std::string> rules;  // every matching jvm_args rule, document order
  bool operator==(const SecurityJvmArgs&) const = default;
};

// Active while `now` is strictly before the rule's expiry (as instants).
bool rule_active(const SecurityRule& rule, const core::DateTime& now);
bool no_active_rules(const RulesSnapshot& snapshot);
bool any_active_mod_rule(const RulesSnapshot& snapshot);
bool any_active_sha1_rule(const RulesSnapshot& snapshot);
bool any_active_version_range(const RulesSnapshot& snapshot);

// Loader, mod and library versions: release pieces compared pairwise (missing
// pieces as "0"), digit runs as numbers and before text runs; a pre-release
// sorts before its release; build metadata after "+" is ignored.
std::strong_ordering compare_versions(std::string_view a, std::string_view b);
bool version_in(const core::security::Versions& versions, std::string_view v);

// The match test of a rule (without its mod match).
bool rule_matches(const SecurityRule& rule, const RuleTarget& target, const VersionOrder& order);
bool file_matches_mod(const core::security::ModMatch& match, const InstalledFileFacts& file);

std::vector<SecurityNotice> evaluate_security_rules(const RulesSnapshot& snapshot, const RuleTarget& target,
                                                    const VersionOrder& order,
                                                    const std::optional<std::vector<InstalledFileFacts>>& files);
SecurityJvmArgs security_jvm_args(const RulesSnapshot& snapshot, const RuleTarget& target, const VersionOrder& order);
// The active library_override rules that match, in document order.
std::vector<const SecurityRule*> applicable_security_rules(const RulesSnapshot& snapshot, const RuleTarget& target,
                                                           const VersionOrder& order);

// "{rule id}@{fingerprint}".
std::string rule_key(const SecurityRule& rule);

// `security_blocked` "Blocked by Varu: {}" with params message, rule, link
// (when the rule has one) and mods (when any matched).
core::CoreError security_blocked_error(const SecurityNotice& notice);
// `security_fix_missing`, naming each replaced library once ("artifact
// version" when its name is a maven coordinate), with params libraries and
// rules (repeats next to each other named once); detail: `failure`.
core::CoreError security_fix_missing_error(std::span<const AppliedLibrary> swaps, std::string_view failure);

// ---- with the game state ----

// The current snapshot of the game's rules store (none held: no rules).
RulesSnapshot current_rules(const Game& game);
// The empty order unless an active rule has a Minecraft range; a failed
// manifest fetch logs a warning and gives the empty order.
VersionOrder version_order(const Game& game, const RulesSnapshot& snapshot);

// The notices of the instance (the security notices list, the launch check).
std::vector<SecurityNotice> check_instance(const Game& game, std::string_view id, const InstanceConfig& config);
// Nothing, or the `security_blocked` error of the first block notice.
core::Status check_launch(const Game& game, std::string_view id, const InstanceConfig& config);
// The JVM arguments the matching jvm_args rules add (install and launch).
SecurityJvmArgs instance_security_jvm_args(const Game& game, const InstanceConfig& config);

// The swaps `apply_security_libraries` would make with these rules on the
// version's library list; the install side supplies it.
using LibrarySwaps = std::function<std::vector<AppliedLibrary>(std::span<const SecurityRule* const> rules)>;

// The swaps of the required library fixes that apply and aren't among the
// `recorded` keys; empty when nothing is missing.
std::vector<AppliedLibrary> missing_required_fixes(const RulesSnapshot& snapshot, const RuleTarget& target,
                                                   const VersionOrder& order, std::span<const std::string> recorded,
                                                   const LibrarySwaps& swaps);

// Before installed files are launched after a failed update: refuses when a
// required library fix that applies, and isn't among `recorded` keys, would
// replace a library of the version.
core::Status required_fixes(const Game& game, const InstanceConfig& config, std::span<const std::string> recorded,
                            const LibrarySwaps& swaps, std::string_view failure);

}  // namespace varu::game
