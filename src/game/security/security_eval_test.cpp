/*
 * Exercises the rule evaluation with hand-built rules, snapshots and targets, so nearly all cases
 * run without a game or a manifest. Small builders supply defaults that let a rule match and be
 * active, and each test then changes the one thing it is about: versions, expiry, loader, mods,
 * JVM arguments or library fixes. Errors are converted with `command_error_from_core` before
 * checking, which pins the code, text and params together. The last test goes through the entry
 * points that take a `Game`, with no rules document held.
 */
#include "game/security/security_eval.h"

#include <gtest/gtest.h>

#include "core/command_error.h"
#include "game/state/game_config.h"
#include "tests/support/temp_dir.h"

namespace varu::game {
namespace {

namespace sec = core::security;

// Only the year is set and the other fields keep their defaults, so two calls with the same year
// give the same instant. The expiry boundary test depends on that.
core::DateTime at(std::int32_t year) {
  core::DateTime t;
  t.year = year;
  return t;
}

// The defaults make a rule that is active in 2025 and, with an empty match, applies to any target.
// The message is derived from the id, so rule "sha" reads "Bad sha", and the fixed fingerprint
// gives keys such as "log4j@0123456789ab".
SecurityRule rule(std::string id, sec::RuleAction action, sec::Match match = {}) {
  SecurityRule r;
  r.id = std::move(id);
  r.action = std::move(action);
  r.match = std::move(match);
  r.message = {{"en", "Bad " + r.id}};
  r.expires = at(2100);
  r.fingerprint = "0123456789ab";
  return r;
}

RulesSnapshot snapshot(std::vector<SecurityRule> rules, core::DateTime now = at(2025)) {
  auto set = std::make_shared<sec::SecurityRules>();
  set->rules = std::move(rules);
  return {now, set};
}

// Ids go in newest first, as the manifest lists them, and `version_order_index` turns that into
// positions where the newest is largest. Passing them oldest first would invert every range test.
VersionOrder order_of(std::initializer_list<const char*> newest_first) {
  VersionManifest m;
  for (const char* id : newest_first) m.versions.push_back(ManifestEntry{.id = id});
  return version_order_index(m);
}

// The os and arch keep their struct defaults, "linux" and "x86_64", which the "osx" case below
// relies on to fail.
RuleTarget target(std::string mc, std::string loader = "vanilla", std::optional<std::string> lv = {}) {
  return RuleTarget{std::move(mc), std::move(loader), std::move(lv)};
}

TEST(SecurityEval, VersionComparison) {
  struct Case {
    const char *a, *b;
    std::strong_ordering order;
  };
  // Each pair pins one rule of the comparison. "1.0" equals "1.0.0" because the missing piece
  // counts as "0"; "0.15.10" beats "0.15.9" because 10 and 9 compare as numbers; "1.0.a" beats
  // "1.0.1" because digits sort before text; " 007 " equals "7" because outer spaces and leading
  // zeros don't count.
  const Case cases[] = {
      {"1.0", "1.0.0", std::strong_ordering::equal},
      {"1.0.0-beta", "1.0.0", std::strong_ordering::less},
      {"1.0.0-beta.2", "1.0.0-beta.2.1", std::strong_ordering::less},
      {"1.2+build5", "1.2", std::strong_ordering::equal},
      {"0.15.10", "0.15.9", std::strong_ordering::greater},
      {"1.0a", "1.0", std::strong_ordering::greater},
      {"1.0.a", "1.0.1", std::strong_ordering::greater},
      {"0.9", "0.13", std::strong_ordering::less},
      {" 007 ", "7", std::strong_ordering::equal},
      {"0.14.0-beta.1", "0.14.0", std::strong_ordering::less},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compare_versions(c.a, c.b), c.order) << c.a << " vs " << c.b;
    // Swapping the arguments must give the mirrored result: comparing 0 with an ordering turns
    // less into greater and leaves equal as it is. This catches a comparison that treats its two
    // sides differently.
    EXPECT_EQ(compare_versions(c.b, c.a), 0 <=> (c.order <=> 0)) << c.b << " vs " << c.a;
  }
}

TEST(SecurityEval, ActiveRulesAndMinecraftMatches) {
  auto expiring = rule("old", sec::BlockAction{});
  expiring.expires = at(2025);
  EXPECT_FALSE(rule_active(expiring, at(2025))) << "inactive at its expiry exactly";
  EXPECT_TRUE(no_active_rules(snapshot({expiring})));
  // A snapshot without a rule set counts as having no active rules, so callers needn't test the
  // pointer first.
  EXPECT_TRUE(no_active_rules(RulesSnapshot{at(2025), nullptr}));

  sec::Match range;
  // The first bound is inclusive and the third exclusive: with this range "1.20" matches and
  // "1.21" doesn't.
  range.minecraft = sec::VersionRange{"1.20", std::nullopt, "1.21"};
  sec::Match list;
  list.minecraft = sec::VersionList{{"1.20.6"}};
  auto s = snapshot({rule("range", sec::BlockAction{}, range), rule("list", sec::WarnAction{}, list)});
  EXPECT_TRUE(any_active_version_range(s));
  auto order = order_of({"1.21", "1.20.6", "1.20", "1.19"});
  auto hits = [&](const std::string& mc, const VersionOrder& o) {
    std::vector<std::string> ids;
    for (const auto& n : evaluate_security_rules(s, target(mc), o, std::nullopt)) ids.push_back(n.rule);
    return ids;
  };
  EXPECT_EQ(hits("1.20", order), (std::vector<std::string>{"range"}));
  EXPECT_EQ(hits("1.20.6", order), (std::vector<std::string>{"range", "list"}));
  EXPECT_TRUE(hits("1.21", order).empty());
  // An id absent from the order has no position, so it can't fall inside a range, whatever its
  // age.
  EXPECT_TRUE(hits("24w01a", order).empty());
  EXPECT_EQ(hits("1.20.6", {}), (std::vector<std::string>{"list"})) << "no order: only the list matches";
}

TEST(SecurityEval, LoaderMatches) {
  sec::Match fabric;
  // The upper bound is exclusive, yet "0.14.0-beta.1" still matches, since a pre-release sorts
  // before its release. "0.13.3+build.5" compares as "0.13.3".
  fabric.loader = sec::LoaderMatch{{"fabric"}, sec::VersionRange{std::nullopt, std::nullopt, "0.14.0"}};
  sec::Match vanilla_versions;
  vanilla_versions.loader = sec::LoaderMatch{{"vanilla"}, sec::VersionList{{"1"}}};
  sec::Match empty;
  empty.loader = sec::LoaderMatch{};
  auto r = rule("f", sec::BlockAction{}, fabric);
  for (const char* v : {"0.13.3", "0.14.0-beta.1", "0.13.3+build.5"})
    EXPECT_TRUE(rule_matches(r, target("1.20", "fabric", v), {})) << v;
  EXPECT_FALSE(rule_matches(r, target("1.20", "fabric", "0.14.0"), {}));
  // A loader match that restricts versions fails when the target has no loader version. The same
  // holds for vanilla below, even when "vanilla" is listed.
  EXPECT_FALSE(rule_matches(r, target("1.20", "fabric"), {}));
  EXPECT_FALSE(rule_matches(r, target("1.20"), {}));
  EXPECT_FALSE(rule_matches(rule("v", sec::BlockAction{}, vanilla_versions), target("1.20"), {}));
  // A loader match with no loader named matches nothing; it doesn't mean any loader.
  EXPECT_FALSE(rule_matches(rule("e", sec::BlockAction{}, empty), target("1.20"), {}));
  sec::Match mac;
  mac.os = {"osx"};
  EXPECT_FALSE(rule_matches(rule("m", sec::BlockAction{}, mac), target("1.20"), {}));
  // A version given alongside the vanilla loader is dropped, so the target carries none.
  EXPECT_EQ(rule_target(new_instance_config("A", "1.20", {Loader::Vanilla, "x"})).loader_version, std::nullopt);
}

TEST(SecurityEval, ModMatchesNoticesAndTheBlockError) {
  sec::Match by_sha;
  by_sha.mod = sec::Sha1Match{{std::string(40, 'a')}};
  sec::Match by_id;
  by_id.mod = sec::IdMatch{"sodium", sec::VersionRange{std::nullopt, "0.5.0", std::nullopt}};
  auto block = rule("sha", sec::BlockAction{}, by_sha);
  block.link = "https://varu.gg/x";
  auto s = snapshot({block, rule("id", sec::WarnAction{}, by_id)});
  EXPECT_TRUE(any_active_sha1_rule(s));
  // The first file has the hash in upper case and the rule in lower case, so its match shows that
  // case is ignored. The second has neither a hash nor a mod version, so it can satisfy neither
  // rule.
  std::vector<InstalledFileFacts> files{
      {"a.jar", {}, std::string(40, 'A'), std::nullopt},
      {"b.jar", {{"sodium", std::nullopt}}, std::nullopt, std::nullopt},
      {"c.jar", {{"sodium", "0.4.9"}}, std::string(40, 'a'), std::nullopt},
  };
  auto notices = evaluate_security_rules(s, target("1.20"), {}, files);
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_EQ(notices[0].mods, (std::vector<std::string>{"a.jar", "c.jar"}));
  EXPECT_EQ(notices[1].mods, (std::vector<std::string>{"c.jar"})) << "a declared mod without version doesn't match";
  // Without a file list, rules that match on mods give no notice, as opposed to matching every
  // instance.
  EXPECT_TRUE(evaluate_security_rules(s, target("1.20"), {}, std::nullopt).empty());

  auto e = core::command_error_from_core(security_blocked_error(notices[0]));
  EXPECT_EQ(e.code, "security_blocked");
  EXPECT_EQ(e.message, "Blocked by Varu: Bad sha");
  EXPECT_EQ(e.params, (core::Params{{"message", std::string("Bad sha")},
                                    {"rule", std::string("sha")},
                                    {"link", std::string("https://varu.gg/x")},
                                    {"mods", std::string("a.jar, c.jar")}}));
}

// Both rules ask for the same argument. It is passed to Java once, but both ids are recorded, and
// the second rule's notice still shows its change although it adds nothing new.
TEST(SecurityEval, JvmArgsOnceWithEveryRule) {
  auto s = snapshot({rule("one", sec::JvmArgsAction{{"-XX:-UsePerfData", "-XX:+DisableAttachMechanism"}}),
                     rule("two", sec::JvmArgsAction{{"-XX:-UsePerfData"}})});
  auto args = security_jvm_args(s, target("1.20"), {});
  EXPECT_EQ(args.args, (std::vector<std::string>{"-XX:-UsePerfData", "-XX:+DisableAttachMechanism"}));
  EXPECT_EQ(args.rules, (std::vector<std::string>{"one", "two"}));
  auto notices = evaluate_security_rules(s, target("1.20"), {}, std::nullopt);
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_EQ(notices[1].changes, (std::vector<NoticeChange>{
                                    {"jvmChange", "Starts Java with -XX:-UsePerfData", {{"arg", "-XX:-UsePerfData"}}}}));
}

TEST(SecurityEval, RequiredFixes) {
  auto fix = rule("log4j", sec::LibraryOverrideAction{});
  fix.required = true;
  auto s = snapshot({fix});
  // Stands in for the install side: each rule replaces two libraries, so one rule id appears in
  // two neighbouring swaps. The "x" target is never seen in the error, which names the replaced
  // library.
  auto swaps_all = [](std::span<const SecurityRule* const> rules) {
    std::vector<AppliedLibrary> out;
    for (const auto* r : rules) {
      out.push_back({r->id, "org.apache.logging.log4j:log4j-core:2.14.1", "org.apache.logging.log4j:log4j-core:2.17.1"});
      out.push_back({r->id, "org.apache.logging.log4j:log4j-api:2.14.1", "x"});
    }
    return out;
  };
  auto nothing = [](std::span<const SecurityRule* const>) { return std::vector<AppliedLibrary>{}; };
  std::vector<std::string> recorded{"log4j@0123456789ab"};
  EXPECT_TRUE(missing_required_fixes(s, target("1.20"), {}, recorded, swaps_all).empty());
  // Same id, other fingerprint: the key differs from "log4j@0123456789ab", so a fix recorded under
  // it doesn't count as applied and both swaps are reported.
  std::vector<std::string> old_key{"log4j@ffffffffffff"};
  auto missing = missing_required_fixes(s, target("1.20"), {}, old_key, swaps_all);
  ASSERT_EQ(missing.size(), 2u);
  // A required fix that would replace no library of the version isn't missing, even when no
  // matching key is recorded.
  EXPECT_TRUE(missing_required_fixes(s, target("1.20"), {}, old_key, nothing).empty());

  auto e = core::command_error_from_core(security_fix_missing_error(missing, "offline"));
  EXPECT_EQ(e.code, "security_fix_missing");
  EXPECT_EQ(e.message,
            "This instance needs a security fix from Varu that couldn't be downloaded (log4j-core 2.14.1, log4j-api "
            "2.14.1). Connect to the internet and try again.");
  // The coordinate "org.apache.logging.log4j:log4j-core:2.14.1" is shortened to "log4j-core
  // 2.14.1", and the two swaps of one rule give "log4j" once.
  EXPECT_EQ(e.params, (core::Params{{"libraries", std::string("log4j-core 2.14.1, log4j-api 2.14.1")},
                                    {"rules", std::string("log4j")}}));
  EXPECT_EQ(e.detail, "offline");
}

TEST(SecurityEval, WithoutADocumentEverythingPasses) {
  varu::testing::TempDir dir;
  auto options = signed_documents_fetcher(core::Paths{dir.path()});
  ASSERT_TRUE(options.security_rules);
  ASSERT_TRUE(options.content_manifest);
  bool fetched = false;
  // The lambda writes to `fetched` by reference, so the flag is declared before the game that
  // holds the callback and outlives it.
  options.fetch_version_manifest = [&]() -> core::Result<VersionManifest> {
    fetched = true;
    return VersionManifest{};
  };
  auto game = Game::create(std::move(options));
  auto config = new_instance_config("A", "1.20.1");
  EXPECT_TRUE(check_instance(*game, "a", config).empty());
  EXPECT_TRUE(check_launch(*game, "a", config));
  EXPECT_EQ(instance_security_jvm_args(*game, config), SecurityJvmArgs{});
  // The swaps callback is an empty function, which would throw if called, so passing also shows
  // that it isn't consulted when no rule applies.
  EXPECT_TRUE(required_fixes(*game, config, {}, nullptr, "offline"));
  EXPECT_FALSE(fetched) << "no rule with a range: no manifest fetch";
}

}  // namespace
}  // namespace varu::game
