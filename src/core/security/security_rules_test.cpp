/*
 * Tests the whole document from text to the accepted and skipped lists. `rule` and `doc` assemble
 * the JSON as text, which lets a case hold malformed or repeated members that a JSON object type
 * couldn't keep. One test covers faults that refuse the document, the others faults and repeats
 * inside it that don't.
 */
#include "core/security/security_rules.h"

#include <gtest/gtest.h>

namespace varu::core::security {
namespace {

// The %s is a marker that `rule` replaces by hand; no printf formatting is involved.
constexpr std::string_view kWarn =
    R"({"id":"%s","kind":"warn","expires":"2030-01-01T00:00:00Z","reason":"x","message":{"en":"m"},"match":{}})";

// The id goes in unescaped, so it must not contain quotes or backslashes.
std::string rule(std::string_view id) {
  std::string s(kWarn);
  s.replace(s.find("%s"), 2, id);
  return s;
}

// `rules` is the raw text between the array's brackets, so callers supply the commas themselves.
// `head` replaces `format` and `sequence` together.
std::string doc(std::string_view rules, std::string_view head = R"("format":1,"sequence":7)",
                std::string_view issued = "2025-01-01T00:00:00Z", std::string_view expires = "2025-02-01T00:00:00Z") {
  return "{" + std::string(head) + R"(,"issued":")" + std::string(issued) + R"(","expires":")" + std::string(expires) +
         R"(","rules":[)" + std::string(rules) + "]}";
}

TEST(SecurityRules, ReadsTheDocument) {
  auto empty = parse_security_rules(doc(""));
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(empty->sequence, 7u);
  EXPECT_TRUE(empty->rules.empty());
  EXPECT_TRUE(empty->skipped.empty());

  // An unknown member is accepted at this level, though the same thing inside a rule gets that
  // rule skipped.
  EXPECT_TRUE(parse_security_rules(doc("", R"("format":1,"sequence":7,"note":{"any":[1]})")));
  EXPECT_TRUE(parse_security_rules(R"([1, 3, "2025-01-01T00:00:00Z", "2025-02-01T00:00:00Z", []])"));
  // Offsets count: one second apart.
  EXPECT_TRUE(parse_security_rules(doc("", R"("format":1,"sequence":7)", "2025-01-01T01:00:00+01:00", "2025-01-01T00:00:01Z")));
}

TEST(SecurityRules, RefusesABadDocumentWhole) {
  struct Case {
    std::string text;
    std::string error;
  };
  // Equal times are refused too, so a document must last longer than zero seconds. For the
  // trailing text, the extra space is at size + 1 and the `x` at size + 2, which is the column
  // reported. A repeated `format` is an error here, while a repeated member inside a rule isn't.
  const std::vector<Case> cases = {
      {doc(rule("a"), R"("format":2,"sequence":7)"), "format 2 (this launcher reads 1)"},
      {doc("", R"("format":1,"sequence":7)", "2025-01-01T00:00:00Z", "2025-01-01T00:00:00Z"), "it expires before it was issued"},
      {doc("", R"("format":1,"sequence":7)", "yesterday"),
       "issued: \"yesterday\" isn't an RFC 3339 time (not a full date-time with an offset)"},
      {doc("", R"("format":1,"sequence":7)", "2025-01-01T00:00:00Z", "2025-02-01"),
       "expires: \"2025-02-01\" isn't an RFC 3339 time (not a full date-time with an offset)"},
      {doc("") + " x", "trailing characters at line 1 column " + std::to_string(doc("").size() + 2)},
      {R"({"format":1,"sequence":7,"issued":"2025-01-01T00:00:00Z","expires":"2025-02-01T00:00:00Z"})",
       "missing field `rules` at line 1 column 90"},
      {R"({"format":1,"format":1})", "duplicate field `format` at line 1 column 20"},
      {R"({"format":1,"sequence":-7})", "invalid value: integer `-7`, expected u64 at line 1 column 25"},
      {R"({"format":1,"sequence":1,"issued":"a","expires":"b","rules":{}})",
       "invalid type: map, expected a sequence at line 1 column 61"},
      {R"([1, 3, "2025-01-01T00:00:00Z", "2025-02-01T00:00:00Z"])",
       "invalid length 4, expected struct RawDocument with 5 elements at line 1 column 54"},
  };
  for (const auto& c : cases) {
    auto r = parse_security_rules(c.text);
    // A text that is wrongly accepted shows up as "accepted" in the failure output.
    EXPECT_EQ(r ? std::string("accepted") : r.error(), c.error) << c.text;
  }
}

TEST(SecurityRules, LeavesBadRulesOutAndKeepsTheRest) {
  std::string bad_id = rule("Bad Id");
  // Six elements go in: good, a bare string, Bad Id, good again, an incomplete later and a full
  // later. The first and last are kept and the four between are skipped, in document order.
  auto r = parse_security_rules(doc(rule("good") + R"(,"just text",)" + bad_id + "," + rule("good") + "," +
                                    R"({"id":"later","kind":"warn"},)" + rule("later")));
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->rules.size(), 2u);
  EXPECT_EQ(r->rules[0].id, "good");
  EXPECT_EQ(r->rules[1].id, "later");  // an invalid rule with its id doesn't block a later valid one
  ASSERT_EQ(r->skipped.size(), 4u);
  // A bare string has no `id` member, so the entry carries none.
  EXPECT_EQ(r->skipped[0], (SkippedRule{std::nullopt, "invalid type: string \"just text\", expected struct RawRule"}));
  EXPECT_EQ(r->skipped[1],
            (SkippedRule{"Bad Id", "id \"Bad Id\": lowercase letters, digits, `.`, `_`, `-`, at most 64"}));
  EXPECT_EQ(r->skipped[2], (SkippedRule{"good", "a second rule with this id"}));
  EXPECT_EQ(r->skipped[3], (SkippedRule{"later", "missing field `expires`"}));
}

TEST(SecurityRules, ARepeatedMemberInsideARuleKeepsItsLastValue) {
  // `kind` is given as block and then as warn. The last value counts, so the action must be
  // WarnAction.
  auto r = parse_security_rules(doc(R"({"id":"x","kind":"block","kind":"warn","expires":"2030-01-01T00:00:00Z",
      "reason":"x","message":{"en":"m"},"match":{}})"));
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->rules.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<WarnAction>(r->rules[0].action));
}

}  // namespace
}  // namespace varu::core::security
