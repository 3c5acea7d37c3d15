/*
 * Exercises the reading of a single rule from JSON to SecurityRule, and its fingerprint. Three
 * builders return valid rules, and `with` and `without` return changed copies, so most cases
 * differ from a valid rule in one member. The table test compares whole error sentences, which
 * fixes both their wording and the order of the checks. The fingerprint tests call
 * rule_fingerprint directly and so can use rules that wouldn't pass the checks.
 */
#include "core/security/security_rule.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace varu::core::security {
namespace {

using nlohmann::ordered_json;

// Also the base for the block cases, which only replace `kind`, since both kinds follow the same
// member rules.
ordered_json warn_rule() {
  return ordered_json::parse(R"({"id":"old-loader.1","kind":"warn","expires":"2030-01-01T00:00:00Z","reason":"x",
      "message":{"en":"Update your loader."},"match":{"loader":{"kind":"fabric","versions":{"below":"0.15.0"}}}})");
}

// The `sha1` is in capitals here, and ReadsEachKind expects it back in lowercase. This is the only
// builder that sets `required`, which the other kinds refuse.
ordered_json override_rule() {
  return ordered_json::parse(R"({"id":"log4j","kind":"library_override","expires":"2030-01-01T00:00:00Z","reason":"cve",
      "library":"org.apache.logging.log4j:log4j-core","versions":{"below":"2.17.1"},
      "replacement":{"name":"org.apache.logging.log4j:log4j-core:2.17.1",
                     "url":"https://repo1.maven.org/maven2/log4j-core-2.17.1.jar",
                     "sha1":"779F60F3844DADC3EF597976FCB1E5127B1F343D","size":1790452},
      "match":{},"required":true})");
}

// Has no message, which this kind doesn't need, and limits itself by a single `os` string, the
// short form of a list.
ordered_json jvm_rule() {
  return ordered_json::parse(R"({"id":"no-attach","kind":"jvm_args","expires":"2030-01-01T00:00:00Z","reason":"x",
      "args":["-XX:+DisableAttachMechanism"],"match":{"os":"linux"}})");
}

// Gives an empty string for an accepted rule and the error sentence otherwise, so one column in
// the table can hold both. The temporary Document lives until the end of the full expression, so
// the value from root() can be read during the whole call.
std::string outcome(const ordered_json& rule) {
  auto r = read_security_rule(json::Document::from_json(rule).root());
  return r ? std::string() : r.error();
}

// Takes the rule by value, so the caller's copy stays unchanged and calls can be nested. A missing
// key is added; an existing one is replaced in its place.
ordered_json with(ordered_json rule, std::string_view key, ordered_json value) {
  rule[std::string(key)] = std::move(value);
  return rule;
}
// Erasing a key that isn't there changes nothing, so a misspelt key would leave the rule valid and
// show up as a wrong outcome.
ordered_json without(ordered_json rule, std::string_view key) {
  rule.erase(std::string(key));
  return rule;
}

TEST(SecurityRule, ReadsEachKind) {
  auto warn = read_security_rule(json::Document::from_json(warn_rule()).root());
  ASSERT_TRUE(warn) << warn.error();
  EXPECT_EQ(warn->id, "old-loader.1");
  EXPECT_TRUE(std::holds_alternative<WarnAction>(warn->action));
  // The rule doesn't name `required`, so this checks the default.
  EXPECT_FALSE(warn->required);
  EXPECT_EQ(warn->message.at("en"), "Update your loader.");
  EXPECT_EQ(warn->fingerprint.size(), 12u);

  auto override = read_security_rule(json::Document::from_json(override_rule()).root());
  ASSERT_TRUE(override) << override.error();
  // std::get throws when the variant holds another action, so a rule read as the wrong kind fails
  // here. The reference stays valid as long as `override` does.
  const auto& action = std::get<LibraryOverrideAction>(override->action);
  EXPECT_EQ(action.library.artifact, "log4j-core");
  EXPECT_EQ(action.replacement.sha1, "779f60f3844dadc3ef597976fcb1e5127b1f343d");
  EXPECT_TRUE(override->required);

  auto jvm = read_security_rule(json::Document::from_json(jvm_rule()).root());
  ASSERT_TRUE(jvm) << jvm.error();
  EXPECT_EQ(std::get<JvmArgsAction>(jvm->action).args, std::vector<std::string>{"-XX:+DisableAttachMechanism"});
}

TEST(SecurityRule, RefusesWithTheFirstFailingCheck) {
  const ordered_json warn = warn_rule();
  const ordered_json block = with(warn, "kind", "block");
  const ordered_json ov = override_rule();
  const ordered_json jvm = jvm_rule();
  ordered_json sixteen = ordered_json::array();
  // Yields -Dp0=x to -Dp15=x, all of them allowed arguments. The seventeenth, added below, is
  // allowed too, so only the count can be what refuses that list.
  for (int i = 0; i < 16; ++i) sixteen.push_back("-Dp" + std::to_string(i) + "=x");
  ordered_json seventeen = sixteen;
  seventeen.push_back("-Dq=x");
  // Exactly at the limit; the case that appends one more `e` has 601 characters and is refused.
  const std::string long_text(600, 'e');

  struct Case {
    const char* what;
    // A rule may be any JSON value here, not just an object: the table also passes a bare string
    // and arrays.
    ordered_json rule;
    std::string error;  // empty: accepted
  };
  // Nested braces such as {{"en", "a"}} build a JSON object, while a flat list such as {"-Dx=y",
  // "-Xmx1G"} builds an array. Several cases break two things to show which check wins. The
  // replacement with sha1 "x" also lacks `size`, and the missing member is reported because
  // reading comes before value checks. The override without its three members names `library`, the
  // first one looked for. The array form stops after its seventh element, `match`, the last
  // required member; with six elements it is too short.
  const std::vector<Case> cases = {
      {"required on warn", with(warn, "required", false), "`required` belongs to library_override"},
      {"id with a leading dash", with(warn, "id", "-abc"), "id \"-abc\": lowercase letters, digits, `.`, `_`, `-`, at most 64"},
      {"id in capitals", with(warn, "id", "Abc"), "id \"Abc\": lowercase letters, digits, `.`, `_`, `-`, at most 64"},
      {"empty id", with(warn, "id", ""), "id \"\": lowercase letters, digits, `.`, `_`, `-`, at most 64"},
      {"65-character id", with(warn, "id", std::string(65, 'a')),
       "id \"" + std::string(65, 'a') + "\": lowercase letters, digits, `.`, `_`, `-`, at most 64"},
      {"64-character id", with(warn, "id", std::string(64, 'a')), ""},
      {"blank reason", with(warn, "reason", "   "), "no reason"},
      {"bad expires", with(warn, "expires", "soon"), "expires: \"soon\" isn't an RFC 3339 time (not a full date-time with an offset)"},
      {"http link", with(warn, "link", "http://varu.example/x"), "link \"http://varu.example/x\" isn't an https URL"},
      {"link in capitals", with(warn, "link", "HTTPS://varu.example/x"), ""},
      {"link without host", with(warn, "link", "https://"), "link \"https://\" isn't an https URL"},
      {"null link", with(warn, "link", nullptr), ""},
      {"language tags", with(warn, "message", {{"en", "a"}, {"pt-BR", "b"}, {"zh-Hant-TW", "c"}, {"sgn-x1", "d"}}), ""},
      {"tag EN", with(warn, "message", {{"en", "a"}, {"EN", "b"}}), "message language \"EN\" isn't a language tag"},
      {"tag e", with(warn, "message", {{"en", "a"}, {"e", "b"}}), "message language \"e\" isn't a language tag"},
      {"tag english", with(warn, "message", {{"en", "a"}, {"english", "b"}}), "message language \"english\" isn't a language tag"},
      {"tag en-", with(warn, "message", {{"en", "a"}, {"en-", "b"}}), "message language \"en-\" isn't a language tag"},
      {"tag en-a", with(warn, "message", {{"en", "a"}, {"en-a", "b"}}), "message language \"en-a\" isn't a language tag"},
      {"600 characters", with(warn, "message", {{"en", long_text}}), ""},
      {"600 two-byte characters", with(warn, "message", {{"en", [] { std::string s; for (int i = 0; i < 600; ++i) s += "\xc3\xa9"; return s; }()}}), ""},
      {"601 characters", with(warn, "message", {{"en", long_text + "e"}}), "message \"en\" is empty or longer than 600 characters"},
      {"blank message", with(warn, "message", {{"en", "  "}}), "message \"en\" is empty or longer than 600 characters"},
      {"block without en", with(block, "message", {{"de", "x"}}), "block needs a message with English (`en`)"},
      {"block without message", without(block, "message"), "block needs a message with English (`en`)"},
      {"null library on block", with(block, "library", nullptr), ""},
      {"args on block", with(block, "args", {"-Dx=y"}), "block takes no `library`, `versions`, `replacement` or `args`"},
      {"kind Block", with(warn, "kind", "Block"), "unknown kind \"Block\""},
      {"unknown member", with(warn, "note", "x"),
       "unknown field `note`, expected one of `id`, `kind`, `expires`, `reason`, `link`, `message`, `match`, `library`, "
       "`versions`, `replacement`, `args`, `required`"},
      {"bad match before bad kind", with(with(warn, "kind", "nope"), "match", {{"os", "win"}}), "unknown os \"win\""},
      {"override without its members", without(without(without(ov, "library"), "versions"), "replacement"),
       "library_override needs `library`"},
      {"override without versions", without(ov, "versions"), "library_override needs `versions`"},
      {"override without replacement", without(ov, "replacement"), "library_override needs `replacement`"},
      {"override with args", with(ov, "args", {"-Dx=y"}), "`args` belongs to jvm_args"},
      {"override with a mod match", with(ov, "match", {{"mod", {{"id", "x"}}}}), "a `mod` match is for block and warn rules only"},
      {"override with a bad library", with(ov, "library", "x"), "library \"x\" isn't group:artifact[:classifier]"},
      {"override with a bad replacement", with(ov, "replacement", {{"name", "a:b:1"}, {"url", "https://repo1.maven.org/x.jar"}, {"sha1", "x"}}),
       "missing field `size`"},
      {"jvm without args", without(jvm, "args"), "jvm_args needs `args`"},
      {"jvm with no args", with(jvm, "args", ordered_json::array()), "jvm_args takes 1 to 16 arguments"},
      {"jvm with 16 args", with(jvm, "args", sixteen), ""},
      {"jvm with 17 args", with(jvm, "args", seventeen), "jvm_args takes 1 to 16 arguments"},
      {"jvm with a bad arg", with(jvm, "args", {"-Dx=y", "-Xmx1G"}),
       "JVM argument \"-Xmx1G\" isn't allowed (-D<name>=<value>, or -XX:+DisableAttachMechanism, -XX:-UsePerfData, "
       "-XX:+PerfDisableSharedMem)"},
      {"jvm with a library", with(jvm, "library", "a:b"), "`library`, `versions` and `replacement` belong to library_override"},
      {"jvm with required", with(jvm, "required", true), "`required` belongs to library_override"},
      {"a string", "rule", "invalid type: string \"rule\", expected struct RawRule"},
      {"missing match", without(warn, "match"), "missing field `match`"},
      {"null match", with(warn, "match", nullptr), "invalid type: null, expected struct RawMatch"},
      {"array form", ordered_json::array({"a", "warn", "2030-01-01T00:00:00Z", "x", nullptr, {{"en", "m"}}, ordered_json::object()}), ""},
      {"short array", ordered_json::array({"a", "warn", "2030-01-01T00:00:00Z", "x", nullptr, {{"en", "m"}}}),
       "invalid length 6, expected struct RawRule with 12 elements"},
  };
  // EXPECT_EQ lets the loop go on after a failure, so one run shows every case that differs, each
  // named by `what`.
  for (const auto& c : cases) EXPECT_EQ(outcome(c.rule), c.error) << c.what;
}

// Skips validation altogether, so the rules passed in may lack required members such as `expires`.
std::string fingerprint(const ordered_json& rule) { return rule_fingerprint(json::Document::from_json(rule).root()); }

TEST(SecurityRule, FingerprintFollowsWhatTheRuleDoes) {
  const ordered_json base = warn_rule();
  const std::string fp = fingerprint(base);
  // Each of these members is left out of the hashed text. The base rule has no `link` or
  // `required`, so those two rounds add a member, while the other three change an existing value.
  // Both must leave the fingerprint as it was.
  for (const char* same : {"message", "link", "reason", "expires", "required"}) {
    ordered_json changed = base;
    if (std::string_view(same) == "message") changed["message"] = {{"en", "Other words."}};
    if (std::string_view(same) == "link") changed["link"] = "https://varu.example/more";
    if (std::string_view(same) == "reason") changed["reason"] = "another";
    if (std::string_view(same) == "expires") changed["expires"] = "2031-01-01T00:00:00Z";
    if (std::string_view(same) == "required") changed["required"] = true;
    EXPECT_EQ(fingerprint(changed), fp) << same;
  }
  // The opposite case: `kind` and `match` are part of the hashed text, so changing either must
  // give another value.
  EXPECT_NE(fingerprint(with(base, "kind", "block")), fp);
  EXPECT_NE(fingerprint(with(base, "match", ordered_json::object())), fp);
  // Member order and white space don't count.
  auto reordered = ordered_json::parse(R"({ "match" : {"loader":{"versions":{"below":"0.15.0"},"kind":"fabric"}},
      "kind":"warn", "id":"old-loader.1", "reason":"y", "expires":"2031-01-01T00:00:00Z"})");
  // The reordered rule also has no message and has another reason and expiry. It still matches,
  // because those members are left out before hashing and the rest is sorted at every depth,
  // including inside `loader`.
  EXPECT_EQ(fingerprint(reordered), fp);
  // The canonical text is {"id":"a","kind":"warn","match":{}}: sorted members, compact.
  EXPECT_EQ(fingerprint(ordered_json::parse(R"({"kind":"warn","id":"a","match":{}})")), "7e44c82c44d7");
}

}  // namespace
}  // namespace varu::core::security
