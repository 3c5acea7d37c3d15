/*
 * Checks how a rule is looked up by id at a given instant and how library swaps turn into notices.
 * The helpers build a snapshot from hand-made rules and a fixed clock, so the results rest on the
 * expiry instants and not on the day the tests run. The second test relies on the same expiry
 * check, since it decides whether a notice carries text and a link.
 */
#include "game/security/security_notices.h"

#include <gtest/gtest.h>

namespace varu::game {
namespace {

namespace sec = core::security;

// The parse result is dereferenced unchecked, so the text must be valid RFC 3339.
core::DateTime time_of(std::string_view text) { return *core::parse_rfc3339(text); }

SecurityRule rule(std::string id, std::string_view expires, std::string message) {
  SecurityRule r;
  r.id = std::move(id);
  r.action = sec::WarnAction{};
  r.message = {{"en", std::move(message)}};
  // Reads r.id because id has been moved from by now.
  r.link = "https://example.org/" + r.id;
  r.expires = time_of(expires);
  return r;
}

RulesSnapshot snapshot(std::vector<SecurityRule> rules, std::string_view now = "2025-06-01T12:00:00Z") {
  auto set = std::make_shared<sec::SecurityRules>();
  set->rules = std::move(rules);
  return {time_of(now), set};
}

TEST(FindRuleInForce, ComparesInstantsWhateverTheOffsets) {
  // The clock stands at 12:00 UTC. Compared as text, 03:00-10:00 would look past and 21:00+10:00
  // still to come, the reverse of the truth. The second copy of "twice" ends at 23:00 UTC on 31
  // December 2025, so the search must step over the expired copy and stop before the later one.
  const auto s = snapshot({
      rule("west", "2025-06-01T03:00:00-10:00", "13:00 UTC: in force"),
      rule("east", "2025-06-01T21:00:00+10:00", "11:00 UTC: expired"),
      rule("now", "2025-06-01T14:00:00+02:00", "the very instant: expired"),
      rule("twice", "2025-01-01T00:00:00Z", "expired copy"),
      rule("twice", "2026-01-01T00:00:00+01:00", "copy in force"),
      rule("twice", "2027-01-01T00:00:00Z", "later copy"),
  });
  struct Case {
    const char* id;
    const char* message;  // nullptr: none in force
  };
  for (const Case& c : {Case{"west", "13:00 UTC: in force"}, Case{"east", nullptr}, Case{"now", nullptr},
                        Case{"twice", "copy in force"}, Case{"gone", nullptr}}) {
    const SecurityRule* found = find_rule_in_force(s, c.id);
    if (!c.message) {
      EXPECT_EQ(found, nullptr) << c.id;
    } else {
      ASSERT_NE(found, nullptr) << c.id;
      EXPECT_EQ(found->message.at("en"), c.message);
    }
  }
  // A snapshot without a rule set yields no rule.
  EXPECT_EQ(find_rule_in_force(RulesSnapshot{time_of("2025-06-01T12:00:00Z"), nullptr}, "west"), nullptr);
}

TEST(LibraryOverrideNotices, TakeMessageAndLinkOnlyFromARuleInForce) {
  const auto s = snapshot({rule("log4j", "2030-01-01T00:00:00Z", "Patched log4j."),
                           rule("old", "2020-01-01T00:00:00Z", "Old fix.")});
  const std::vector<AppliedLibrary> swaps = {{.rule = "old", .from = "a:b:1", .to = "a:b:2"},
                                             {.rule = "log4j", .from = "l:l:2.14", .to = "l:l:2.17"},
                                             {.rule = "gone", .from = "c:d:1", .to = "c:d:3"}};
  const auto notices = library_override_notices(s, swaps);
  ASSERT_EQ(notices.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(notices[i].rule, swaps[i].rule);
    EXPECT_EQ(notices[i].kind, "library_override");
    EXPECT_TRUE(notices[i].mods.empty());
    ASSERT_EQ(notices[i].changes.size(), 1u);
    EXPECT_EQ(notices[i].changes[0], library_change(swaps[i].from, swaps[i].to));
  }
  EXPECT_EQ(notices[1].message.at("en"), "Patched log4j.");
  EXPECT_EQ(notices[1].link, "https://example.org/log4j");
  // "old" has expired and "gone" isn't in the set: the swap is still reported, just without text
  // or link.
  for (std::size_t i : {0u, 2u}) {
    EXPECT_TRUE(notices[i].message.empty()) << i;
    EXPECT_EQ(notices[i].link, std::nullopt) << i;
  }
  const NoticeChange change = library_change("l:l:2.14", "l:l:2.17");
  EXPECT_EQ(change.code, "libraryChange");
  EXPECT_EQ(change.message, "Uses l:l:2.17 instead of l:l:2.14");
  EXPECT_EQ(change.params, (std::vector<std::pair<std::string, std::string>>{{"from", "l:l:2.14"}, {"to", "l:l:2.17"}}));
}

}  // namespace
}  // namespace varu::game
