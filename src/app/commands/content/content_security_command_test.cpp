/*
 * Checks what security_notices answers for one Fabric instance from two inputs the tests write to
 * disk: a signed rules document and an install stamp. The stamp says which libraries the last
 * install replaced, and the document supplies their texts and the rules that match now. Expiry is
 * tested at both levels, for a single rule and for the whole document.
 */
#include "app/commands/content/content_security_command.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <ctime>

#include <fmt/format.h>

#include "app/commands/dispatch_test_support.h"
#include "core/security/build_keys.h"
#include "core/security/document_store.h"
#include "game/instance/install_stamp.h"
#include "tests/support/fake_service_signing.h"

namespace varu::app {
namespace {

using json = nlohmann::json;

// Now moved by `shift_secs`, written as wall-clock time at `offset_hours`.
std::string time_at_offset(std::int64_t shift_secs, int offset_hours) {
  // With a shift of 3600 and an offset of -10 this is now + 3600 - 36000, so the clock reads nine
  // hours behind now while the moment meant is one hour ahead. A reader that ignored the offset
  // would take the rule as expired.
  const std::time_t wall = static_cast<std::time_t>(core::now_unix_secs()) + shift_secs + offset_hours * 3600;
  std::tm tm{};
  // The offset is already added, so the value is split as UTC; a local-time conversion would shift
  // it a second time.
  gmtime_r(&wall, &tm);
  // tm_year counts from 1900 and tm_mon from 0, hence the two additions. The sign is printed apart
  // from the hours, so -10 becomes "-10:00".
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}{:02}:00", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec, offset_hours < 0 ? '-' : '+', std::abs(offset_hours));
}

// `extra` goes in just before the rule's closing brace, so it must be empty or start with a comma.
// Doubled braces in the format text come out as single ones.
std::string override_rule(const std::string& id, const std::string& expires, const std::string& extra = "") {
  return fmt::format(
      R"({{"id":"{}","kind":"library_override","expires":"{}","reason":"cve",)"
      R"("library":"org.example:lib","versions":{{"below":"2.0"}},)"
      R"("replacement":{{"name":"org.example:lib:2.0","url":"https://repo1.maven.org/maven2/lib-2.0.jar",)"
      R"("sha1":"779f60f3844dadc3ef597976fcb1e5127b1f343d","size":3}},"match":{{}}{}}})",
      id, expires, extra);
}

// A Fabric 1.21 instance "f" and the security rules the test writes into
// the data folder, signed by a key the game trusts.
class SecurityNotices : public testing::CommandFixture {
 protected:
  void adjust_game_options(game::GameOptions& options) override {
    // The `.invalid` host can't resolve, so the rules in these tests are the ones that rules()
    // writes into the folder.
    options.security_rules = core::security::security_rules_source(
        dir.path(), {std::string("https://rules.invalid/v1.json"), std::vector{signer.trusted()}});
  }
  void SetUp() override {
    CommandFixture::SetUp();
    add_instance("f", game::new_instance_config("f", "1.21", {.kind = game::Loader::Fabric, .version = "0.16.0"}));
  }
  // `expires` here belongs to the whole document; each rule in the list carries its own as well.
  void rules(const std::vector<std::string>& rules, const std::string& expires = "2099-01-01T00:00:00Z") {
    const std::string document =
        fmt::format(R"({{"format":1,"sequence":1,"issued":"2020-01-01T00:00:00Z","expires":"{}","rules":[{}]}})",
                    expires, fmt::join(rules, ","));
    write_file(dir / "security-rules.json", signer.envelope(core::security::kSecurityRulesPrefix, document));
  }
  void stamp(std::vector<game::AppliedLibrary> swaps) {
    game::InstallStamp s;
    s.key = "1.21|fabric|0.16.0";
    s.version_id = "fabric-loader-0.16.0-1.21";
    s.vanilla_sha1 = std::string(40, 'a');
    s.java = {.component = "java-runtime-delta", .major = 21, .arch = "x64"};
    s.installed_at = "2025-01-01T00:00:00Z";
    s.security_libraries = std::move(swaps);
    write_file(game::install_stamp_path(paths, "f"), *game::write_install_stamp(s));
    // Reads the stamp back, so that one the game can't parse fails here and not later as an empty
    // list of notices.
    ASSERT_TRUE(game::read_install_stamp(paths, "f"));
  }
  testing::Reply notices(const std::string& id = "f") { return call("security_notices", {{"instanceId", id}}); }

  varu::testing::TestSigner signer;
};

const char* const kWarnFabric =
    R"({"id":"fabric-warn","kind":"warn","expires":"2099-01-01T00:00:00Z","reason":"x",)"
    R"("message":{"en":"Update Fabric."},"match":{"loader":{"kind":"fabric"}}})";

// The only rule is for Forge and the instance runs Fabric, so it doesn't match.
TEST_F(SecurityNotices, NoStampAndNoMatchingRuleIsAnEmptyList) {
  rules({R"({"id":"forge-warn","kind":"warn","expires":"2099-01-01T00:00:00Z","reason":"x",)"
         R"("message":{"en":"Old Forge."},"match":{"loader":{"kind":"forge"}}})"});
  auto r = notices();
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(r.text, "[]");
}

TEST_F(SecurityNotices, ReplacementsFirstWithTextOnlyFromARuleInForce) {
  // In force for another hour, written at -10:00 (its wall clock reads
  // earlier than now); the other ended an hour ago, written at +10:00.
  rules({override_rule("west", time_at_offset(3600, -10),
                       R"(,"message":{"en":"Patched.","de":"Gepatcht."},"link":"https://example.org/west")"),
         override_rule("east", time_at_offset(-3600, 10), R"(,"message":{"en":"Old."},"link":"https://example.org/e")"),
         kWarnFabric});
  // The order differs from that of the rules on purpose: the answer must follow the stamp. "gone"
  // names a rule the document doesn't have.
  stamp({{.rule = "east", .from = "org.example:lib:1.0", .to = "org.example:lib:2.0"},
         {.rule = "west", .from = "org.example:lib:1.1", .to = "org.example:lib:2.0"},
         {.rule = "gone", .from = "x:y:1", .to = "x:y:2"}});
  auto r = notices();
  ASSERT_TRUE(r.ok) << r.text;
  const auto change = [](const char* from, const char* to) {
    return json::array({{{"code", "libraryChange"}, {"params", {{"from", from}, {"to", to}}}}});
  };
  // The east rule has expired, so its replacement is listed without message or link, just like
  // "gone". The two override rules add no entries of their own beyond the stamp's; only the
  // warning comes from matching.
  const json want = json::array({
      {{"rule", "east"}, {"kind", "library_override"}, {"changes", change("org.example:lib:1.0", "org.example:lib:2.0")}},
      {{"rule", "west"},
       {"kind", "library_override"},
       {"message", {{"de", "Gepatcht."}, {"en", "Patched."}}},
       {"link", "https://example.org/west"},
       {"changes", change("org.example:lib:1.1", "org.example:lib:2.0")}},
      {{"rule", "gone"}, {"kind", "library_override"}, {"changes", change("x:y:1", "x:y:2")}},
      {{"rule", "fabric-warn"}, {"kind", "warn"}, {"message", {{"en", "Update Fabric."}}}},
  });
  // JSON objects compare equal whatever the order of their keys, so the raw text is checked below
  // as well.
  EXPECT_EQ(r.value, want) << r.text;
  // Keys in their order; a change carries no English text.
  EXPECT_EQ(r.text.find("instead of"), std::string::npos) << r.text;
  EXPECT_TRUE(r.text.starts_with(R"([{"rule":"east","kind":"library_override","changes":[{"code":"libraryChange",)"
                                 R"("params":{"from":"org.example:lib:1.0","to":"org.example:lib:2.0"}}]},)"
                                 R"({"rule":"west","kind":"library_override","message":)"))
      << r.text;
}

// Both rules run until 2099 but their document ended in 2021, and that decides: the warning
// disappears and the replacement loses its text. The replacement itself stays, as it comes from
// the stamp.
TEST_F(SecurityNotices, AnExpiredDocumentLeavesReplacementsWithoutText) {
  rules({override_rule("west", "2099-01-01T00:00:00Z", R"(,"message":{"en":"Patched."},"link":"https://example.org/w")"),
         kWarnFabric},
        "2021-01-01T00:00:00Z");
  stamp({{.rule = "west", .from = "a:b:1", .to = "a:b:2"}});
  auto r = notices();
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(r.text,
            R"([{"rule":"west","kind":"library_override","changes":[{"code":"libraryChange",)"
            R"("params":{"from":"a:b:1","to":"a:b:2"}}]}])");
}

TEST_F(SecurityNotices, AnUnknownInstanceOrAMissingIdIsRefused) {
  auto unknown = notices("nope");
  ASSERT_FALSE(unknown.ok);
  EXPECT_EQ(unknown.code(), "instance_not_found") << unknown.text;
  auto missing = call("security_notices", json::object());
  ASSERT_FALSE(missing.ok);
  // A missing key answers with a plain string, while an unknown instance answers with a code.
  EXPECT_EQ(missing.value, "command security_notices missing required key instanceId");
}

}  // namespace
}  // namespace varu::app
