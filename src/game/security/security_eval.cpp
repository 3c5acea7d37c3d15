/*
 * Matches the current security rules against an instance and turns the matches into notices, JVM
 * arguments, library fixes or a refused launch. The functions that take a `Game` first make a
 * snapshot of rules and time, then fetch the version order if a range needs it, and pass both to
 * functions that work on their arguments alone. Expiry and the match conditions are tested alike
 * for each outcome, by `rule_active` and `rule_matches`. A mod condition is tested apart from
 * them, because it needs facts about installed files.
 */
#include "game/security/security_eval.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/ascii.h"
#include "core/log.h"
#include "core/security/document_store.h"
#include "game/meta/maven.h"

namespace varu::game {

namespace sec = core::security;

namespace {

// Gives a pair that orders times finer than a millisecond: the second part is what the millisecond
// count drops. For nanosecond 123456789 that is 456789.
std::pair<std::int64_t, std::uint32_t> instant(const core::DateTime& t) {
  return {core::unix_ms_of(t), t.nanosecond % 1'000'000};
}

// These names are what `check_launch` compares against. An action type without a branch of its own
// would be named "jvm_args".
std::string_view kind_name(const SecurityRule& rule) {
  return std::visit(
      [](const auto& a) -> std::string_view {
        using T = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<T, sec::BlockAction>) return "block";
        if constexpr (std::is_same_v<T, sec::WarnAction>) return "warn";
        if constexpr (std::is_same_v<T, sec::LibraryOverrideAction>) return "library_override";
        return "jvm_args";
      },
      rule.action);
}

// Missing rules count as no active rule, so callers needn't test for them first.
template <class Test>
bool any_active(const RulesSnapshot& s, Test test) {
  if (!s.rules) return false;
  for (const auto& r : s.rules->rules)
    if (rule_active(r, s.now) && test(r)) return true;
  return false;
}

// Splits at dots and dashes and keeps empty pieces: "1.20-a" gives "1", "20", "a", and an empty
// text gives one empty piece. The loop runs one step past the end to push the last piece.
std::vector<std::string_view> pieces(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || s[i] == '.' || s[i] == '-') {
      out.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

// Cuts a piece where digits and other characters meet, so "rc10" becomes "rc" and "10" and the
// number can be compared as a number.
std::vector<std::string_view> runs(std::string_view p) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < p.size()) {
    std::size_t j = i;
    bool digits = base::is_ascii_digit(p[i]);
    while (j < p.size() && base::is_ascii_digit(p[j]) == digits) ++j;
    out.push_back(p.substr(i, j - i));
    i = j;
  }
  return out;
}

// Compares numbers as text, so their length can't overflow an integer. "010" against "9" loses its
// leading zero, and "10" is then greater for being longer; equal lengths compare digit by digit.
std::strong_ordering compare_run(std::string_view a, std::string_view b) {
  bool da = !a.empty() && base::is_ascii_digit(a[0]), db = !b.empty() && base::is_ascii_digit(b[0]);
  if (da && db) {
    auto strip = [](std::string_view s) {
      while (s.size() > 1 && s[0] == '0') s.remove_prefix(1);
      return s;
    };
    a = strip(a);
    b = strip(b);
    if (a.size() != b.size()) return a.size() <=> b.size();
    return a.compare(b) <=> 0;
  }
  // A number sorts below text, so "1" comes before "beta".
  if (da != db) return da ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

std::strong_ordering compare_piece(std::string_view a, std::string_view b) {
  auto ra = runs(a), rb = runs(b);
  for (std::size_t i = 0; i < std::min(ra.size(), rb.size()); ++i)
    if (auto c = compare_run(ra[i], rb[i]); c != 0) return c;
  // When the shared runs are equal the longer piece is greater: "1" sorts below "1a", and an empty
  // piece below one with content.
  return ra.size() <=> rb.size();
}

// A list matches by exact text. A range compares places in the version manifest instead of the
// ids, since Minecraft ids such as snapshots don't sort by their text. A version or a bound that
// the order doesn't know makes the range not match.
bool minecraft_matches(const sec::Versions& versions, std::string_view minecraft, const VersionOrder& order) {
  if (const auto* list = std::get_if<sec::VersionList>(&versions))
    return std::ranges::find(list->versions, minecraft) != list->versions.end();
  const auto& range = std::get<sec::VersionRange>(versions);
  auto pos = [&](std::string_view id) -> std::optional<std::size_t> {
    auto it = order.find(id);
    if (it == order.end()) return std::nullopt;
    return it->second;
  };
  auto mc = pos(minecraft);
  if (!mc) return false;
  if (range.min) {
    auto p = pos(*range.min);
    if (!p || *mc < *p) return false;
  }
  if (range.max) {
    auto p = pos(*range.max);
    if (!p || *p < *mc) return false;
  }
  // `below` is exclusive, unlike `min` and `max`, so the version it names is itself outside the
  // range.
  if (range.below) {
    auto p = pos(*range.below);
    if (!p || !(*mc < *p)) return false;
  }
  return true;
}

// Falls back to the given text, which callers set to the rule's id, when there is no "en" entry.
std::string english(const std::map<std::string, std::string>& message, const std::string& fallback) {
  auto it = message.find("en");
  return it == message.end() ? fallback : it->second;
}

std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += ", ";
    out += p;
  }
  return out;
}

}  // namespace

RuleTarget rule_target(const InstanceConfig& config) {
  RuleTarget t;
  t.minecraft = config.game_version;
  t.loader = std::string(loader_name(config.loader.kind));
  // Vanilla keeps no loader version even if the config holds one. The target's `os` and `arch`
  // aren't set here and keep their defaults.
  if (config.loader.kind != Loader::Vanilla) t.loader_version = config.loader.version;
  return t;
}

VersionOrder version_order_index(const VersionManifest& manifest) {
  VersionOrder order;
  const std::size_t n = manifest.versions.size();
  // Earlier manifest entries get higher numbers: with three versions they get 3, 2 and 1. The
  // manifest lists the newest first, so a greater number means a newer version.
  for (std::size_t i = 0; i < n; ++i) order.insert_or_assign(manifest.versions[i].id, n - i);
  return order;
}

// The comparison is strict, so a rule stops applying at the very instant it expires.
bool rule_active(const SecurityRule& rule, const core::DateTime& now) { return instant(now) < instant(rule.expires); }

bool no_active_rules(const RulesSnapshot& s) {
  return !any_active(s, [](const SecurityRule&) { return true; });
}
bool any_active_mod_rule(const RulesSnapshot& s) {
  return any_active(s, [](const SecurityRule& r) { return r.match.mod.has_value(); });
}
// Lets `check_instance` ask for file digests just when some active rule compares them.
bool any_active_sha1_rule(const RulesSnapshot& s) {
  return any_active(s, [](const SecurityRule& r) { return r.match.mod && std::holds_alternative<sec::Sha1Match>(*r.match.mod); });
}
// Decides whether the version manifest has to be fetched; lists match without it.
bool any_active_version_range(const RulesSnapshot& s) {
  return any_active(s, [](const SecurityRule& r) {
    return r.match.minecraft && std::holds_alternative<sec::VersionRange>(*r.match.minecraft);
  });
}

// Orders loader and mod versions. Text after '+' is ignored, the part before the first dash is
// compared first, and the part after it is a pre-release. The pieces are views into the arguments
// and don't outlive the call.
std::strong_ordering compare_versions(std::string_view a, std::string_view b) {
  auto split = [](std::string_view v) {
    v = base::trim_ascii_space(v.substr(0, v.find('+')));
    auto dash = v.find('-');
    std::optional<std::string_view> pre;
    if (dash != std::string_view::npos) pre = v.substr(dash + 1);
    return std::pair{pieces(v.substr(0, dash)), pre ? std::optional(pieces(*pre)) : std::nullopt};
  };
  auto [ra, pa] = split(a);
  auto [rb, pb] = split(b);
  for (std::size_t i = 0; i < std::max(ra.size(), rb.size()); ++i) {
    // The shorter release is padded with zeros, so "1.2" equals "1.2.0" and is less than "1.2.1".
    std::string_view x = i < ra.size() ? ra[i] : "0", y = i < rb.size() ? rb[i] : "0";
    if (auto c = compare_piece(x, y); c != 0) return c;
  }
  // With equal releases, the one with a pre-release is older: "1.3-beta" sorts below "1.3".
  if (pa.has_value() != pb.has_value()) return pa ? std::strong_ordering::less : std::strong_ordering::greater;
  if (!pa) return std::strong_ordering::equal;
  for (std::size_t i = 0; i < std::min(pa->size(), pb->size()); ++i)
    if (auto c = compare_piece((*pa)[i], (*pb)[i]); c != 0) return c;
  // Pre-releases aren't padded, so "beta" sorts below "beta.1".
  return pa->size() <=> pb->size();
}

// A list needs the exact text, so "1.0" isn't found in a list with "1.0.0", though a range treats
// them as equal. With `min` 1.2 and `below` 1.3, 1.2.9 is inside and 1.3 is outside, while
// 1.3-beta is still inside because it sorts before 1.3.
bool version_in(const sec::Versions& versions, std::string_view v) {
  if (const auto* list = std::get_if<sec::VersionList>(&versions))
    return std::ranges::find(list->versions, v) != list->versions.end();
  const auto& r = std::get<sec::VersionRange>(versions);
  if (r.min && compare_versions(v, *r.min) < 0) return false;
  if (r.max && compare_versions(v, *r.max) > 0) return false;
  if (r.below && !(compare_versions(v, *r.below) < 0)) return false;
  return true;
}

// An absent condition passes, and those present must all hold. The mod condition isn't looked at
// here; `evaluate_security_rules` tests it against the files.
bool rule_matches(const SecurityRule& rule, const RuleTarget& t, const VersionOrder& order) {
  const auto& m = rule.match;
  if (m.minecraft && !minecraft_matches(*m.minecraft, t.minecraft, order)) return false;
  if (m.loader) {
    if (std::ranges::find(m.loader->kinds, t.loader) == m.loader->kinds.end()) return false;
    // A rule that names loader versions doesn't match an instance whose loader version is unknown.
    if (m.loader->versions && (!t.loader_version || !version_in(*m.loader->versions, *t.loader_version))) return false;
  }
  if (!m.os.empty() && std::ranges::find(m.os, t.os) == m.os.end()) return false;
  if (!m.arch.empty() && std::ranges::find(m.arch, t.arch) == m.arch.end()) return false;
  return true;
}

bool file_matches_mod(const sec::ModMatch& match, const InstalledFileFacts& file) {
  if (const auto* ids = std::get_if<sec::ModrinthMatch>(&match))
    return file.modrinth && std::ranges::find(ids->ids, *file.modrinth) != ids->ids.end();
  if (const auto* sha = std::get_if<sec::Sha1Match>(&match)) {
    if (!file.sha1) return false;
    // The file's digest is lowered before the search, so the rule's digests have to be in lower
    // case to be found.
    return std::ranges::find(sha->digests, base::lower_ascii(*file.sha1)) != sha->digests.end();
  }
  const auto& id = std::get<sec::IdMatch>(match);
  // One file can hold several mods, so a wrong version moves on to the next entry instead of
  // ending the search. Without versions in the rule the id is enough, even when the file's version
  // is unknown.
  for (const auto& [mod_id, version] : file.mods) {
    if (mod_id != id.id) continue;
    if (!id.versions) return true;
    if (version && version_in(*id.versions, *version)) return true;
  }
  return false;
}

// Notices keep the order of the rules. `files` has two kinds of empty: no value means the mods are
// unknown, and an empty list means there are none to match.
std::vector<SecurityNotice> evaluate_security_rules(const RulesSnapshot& s, const RuleTarget& target,
                                                    const VersionOrder& order,
                                                    const std::optional<std::vector<InstalledFileFacts>>& files) {
  std::vector<SecurityNotice> out;
  if (!s.rules) return out;
  for (const auto& rule : s.rules->rules) {
    if (!rule_active(rule, s.now) || !rule_matches(rule, target, order)) continue;
    SecurityNotice n{rule.id, std::string(kind_name(rule)), rule.message, rule.link, {}, {}};
    // Library overrides act through `applicable_security_rules` and give no notice here.
    if (std::holds_alternative<sec::LibraryOverrideAction>(rule.action)) continue;
    if (const auto* jvm = std::get_if<sec::JvmArgsAction>(&rule.action)) {
      for (const auto& arg : jvm->args)
        n.changes.push_back({"jvmChange", fmt::format("Starts Java with {}", arg), {{"arg", arg}}});
    } else if (rule.match.mod) {
      // With the mods unknown, a rule about a mod gives no notice; rules without a mod condition
      // still do.
      if (!files) continue;
      for (const auto& f : *files)
        if (file_matches_mod(*rule.match.mod, f)) n.mods.push_back(f.name);
      if (n.mods.empty()) continue;
    }
    out.push_back(std::move(n));
  }
  return out;
}

// An argument that several rules ask for is added once, at its first place, but each matching
// rule's id is still listed.
SecurityJvmArgs security_jvm_args(const RulesSnapshot& s, const RuleTarget& target, const VersionOrder& order) {
  SecurityJvmArgs out;
  if (!s.rules) return out;
  for (const auto& rule : s.rules->rules) {
    const auto* jvm = std::get_if<sec::JvmArgsAction>(&rule.action);
    if (!jvm || !rule_active(rule, s.now) || !rule_matches(rule, target, order)) continue;
    out.rules.push_back(rule.id);
    for (const auto& arg : jvm->args)
      if (std::ranges::find(out.args, arg) == out.args.end()) out.args.push_back(arg);
  }
  return out;
}

// The pointers lead into the snapshot's rule set, so that set must stay alive while they are used.
std::vector<const SecurityRule*> applicable_security_rules(const RulesSnapshot& s, const RuleTarget& target,
                                                           const VersionOrder& order) {
  std::vector<const SecurityRule*> out;
  if (!s.rules) return out;
  for (const auto& rule : s.rules->rules)
    if (std::holds_alternative<sec::LibraryOverrideAction>(rule.action) && rule_active(rule, s.now) &&
        rule_matches(rule, target, order))
      out.push_back(&rule);
  return out;
}

// The fingerprint is part of the key, so a recorded key no longer matches once the rule's
// fingerprint changes, even under the same id.
std::string rule_key(const SecurityRule& rule) { return rule.id + "@" + rule.fingerprint; }

core::CoreError security_blocked_error(const SecurityNotice& notice) {
  std::string text = english(notice.message, notice.rule);
  core::Params params{{"message", text}, {"rule", notice.rule}};
  // Link and mods are added only when there are some, so a reader of the parameters must allow for
  // their absence.
  if (notice.link) params.push_back({"link", *notice.link});
  if (!notice.mods.empty()) params.push_back({"mods", join(notice.mods)});
  return core::CoreError::area("security_blocked", fmt::format("Blocked by Varu: {}", text), std::move(params));
}

core::CoreError security_fix_missing_error(std::span<const AppliedLibrary> swaps, std::string_view failure) {
  std::vector<std::string> seen, libraries, rules;
  for (const auto& s : swaps) {
    // The rule is noted before the duplicate library is skipped, so a second rule that replaces an
    // already named library is still reported.
    if (rules.empty() || rules.back() != s.rule) rules.push_back(s.rule);
    if (std::ranges::find(seen, s.from) != seen.end()) continue;
    seen.push_back(s.from);
    auto coord = parse_maven_coord(s.from);
    // A coordinate that doesn't parse is shown as it stands, so the message still names the
    // library.
    libraries.push_back(coord ? fmt::format("{} {}", coord->artifact, coord->version) : s.from);
  }
  std::string names = join(libraries);
  return core::CoreError::area(
      "security_fix_missing",
      fmt::format("This instance needs a security fix from Varu that couldn't be downloaded ({}). Connect to the "
                  "internet and try again.",
                  names),
      {{"libraries", names}, {"rules", join(rules)}}, std::string(failure));
}

RulesSnapshot current_rules(const Game& game) {
  RulesSnapshot s;
  // The local clock is a starting value; when the rule source answers, its own time replaces it,
  // so expiry is judged by the time that came with the rules.
  s.now = core::parse_rfc3339(core::now_rfc3339()).value_or(core::DateTime{});
  if (const auto& source = game.options().security_rules) {
    if (auto current = sec::security_rules_current(*source)) {
      s.now = current->now;
      s.rules = current->rules;
    }
  }
  return s;
}

VersionOrder version_order(const Game& game, const RulesSnapshot& snapshot) {
  // An empty order is enough when no active rule has a range, and saves fetching the manifest.
  if (!any_active_version_range(snapshot)) return {};
  auto manifest = game.options().fetch_version_manifest();
  if (!manifest) {
    core::log::warn("varu_game::security",
                    "security rules: no version manifest to order Minecraft versions ({}): ranges match nothing",
                    manifest.error().to_string());
    // Without an order every position lookup fails, so ranges match nothing, while version lists
    // and rules without a Minecraft condition still work.
    return {};
  }
  return version_order_index(*manifest);
}

std::vector<SecurityNotice> check_instance(const Game& game, std::string_view id, const InstanceConfig& config) {
  RulesSnapshot s = current_rules(game);
  if (no_active_rules(s)) return {};
  VersionOrder order = version_order(game, s);
  // Starts as a known, empty list, which is right when no active rule looks at mods. If one does,
  // the value is cleared to "unknown" and filled only when the game has a mod source.
  std::optional<std::vector<InstalledFileFacts>> files = std::vector<InstalledFileFacts>{};
  if (any_active_mod_rule(s)) {
    files.reset();
    if (const auto& mods = game.options().mods) files = mods->instance_mods(id, any_active_sha1_rule(s));
  }
  return evaluate_security_rules(s, rule_target(config), order, files);
}

// The first blocking notice in rule order becomes the error. Warnings and JVM argument notices
// don't stop the launch.
core::Status check_launch(const Game& game, std::string_view id, const InstanceConfig& config) {
  for (const auto& n : check_instance(game, id, config)) {
    if (n.kind != "block") continue;
    core::log::warn("varu_game::security", "launch blocked by security rule {}: {}", n.rule, english(n.message, n.rule));
    return core::fail(security_blocked_error(n));
  }
  return {};
}

// Takes its own snapshot and never asks for the instance's mods, since JVM arguments depend on the
// target alone.
SecurityJvmArgs instance_security_jvm_args(const Game& game, const InstanceConfig& config) {
  RulesSnapshot s = current_rules(game);
  if (no_active_rules(s)) return {};
  return security_jvm_args(s, rule_target(config), version_order(game, s));
}

std::vector<AppliedLibrary> missing_required_fixes(const RulesSnapshot& s, const RuleTarget& target,
                                                   const VersionOrder& order, std::span<const std::string> recorded,
                                                   const LibrarySwaps& swaps) {
  auto rules = applicable_security_rules(s, target, order);
  // Drops rules that aren't required and those whose key is already recorded, so `swaps` is asked
  // just about fixes still to be made. If nothing is left, or no `swaps` was given, no fix counts
  // as missing.
  std::erase_if(rules, [&](const SecurityRule* r) {
    return !r->required || std::ranges::find(recorded, rule_key(*r)) != recorded.end();
  });
  if (rules.empty() || !swaps) return {};
  return swaps(rules);
}

core::Status required_fixes(const Game& game, const InstanceConfig& config, std::span<const std::string> recorded,
                            const LibrarySwaps& swaps, std::string_view failure) {
  RulesSnapshot s = current_rules(game);
  // The manifest is fetched only when some active rule is required.
  if (!any_active(s, [](const SecurityRule& r) { return r.required; })) return {};
  auto made = missing_required_fixes(s, rule_target(config), version_order(game, s), recorded, swaps);
  // An empty answer from `swaps` lets the launch go on: a required rule refuses it only when a
  // library would have to be replaced.
  if (made.empty()) return {};
  std::vector<std::string> ids;
  for (const auto& m : made) ids.push_back(m.rule);
  core::log::warn("varu_game::security", "launch refused: required security fix {} not in place ({})", join(ids),
                  failure);
  return core::fail(security_fix_missing_error(made, failure));
}

}  // namespace varu::game
