/*
 * Table tests for the rules that let a test drive the launcher: the data folder check, the
 * lifeline, the argument clean-up and the extra signing key. Folder and variable values are passed
 * as arguments, so no test here sets an environment variable. Real folders and links are made
 * because the folder check resolves paths on disk.
 */
#include "app/startup/automation.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/security/build_keys.h"
#include "tests/support/fake_service_signing.h"
#include "tests/support/temp_dir.h"

namespace varu::app {
namespace {

TEST(AutomationRequest, AllowedOnlyForADataFolderInsideTheTemporaryFolder) {
  varu::testing::TempDir tmp;
  const std::string temp = tmp.path().string();
  // Only `data` is made; `not-yet-made` stays absent, so both existing and future folders are
  // tried.
  std::filesystem::create_directories(tmp.path() / "data");
  // A link inside the temporary folder that leads out of it.
  std::filesystem::create_directory_symlink("/", tmp.path() / "out");
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> home;
    bool requested;
    bool allowed;
  };
  // The first row lacks the switch, so its folder is never judged. Of the refused ones, `temp`
  // itself isn't strictly inside, `data/../..` climbs to the parent of `temp`, `out/home/player`
  // resolves through the link to /home/player, and `data` is relative. `--automation=1` isn't the
  // exact switch and counts as not asked for.
  const Case cases[] = {
      {{"varu-launcher"}, temp + "/data", false, false},
      {{"varu-launcher", "--automation"}, temp + "/data", true, true},
      {{"varu-launcher", "--automation"}, temp + "/not-yet-made", true, true},
      {{"varu-launcher", "--automation"}, std::nullopt, true, false},
      {{"varu-launcher", "--automation"}, "", true, false},
      {{"varu-launcher", "--automation"}, temp, true, false},
      {{"varu-launcher", "--automation"}, temp + "/data/../..", true, false},
      {{"varu-launcher", "--automation"}, temp + "/out/home/player", true, false},
      {{"varu-launcher", "--automation"}, "data", true, false},
      {{"varu-launcher", "--automation"}, "/home/player/.local/share/gg.varu.launcher", true, false},
      {{"varu-launcher", "--automation=1"}, temp + "/data", false, false},
  };
  for (const auto& c : cases) {
    const auto r = automation_request(c.args, c.home, temp);
    SCOPED_TRACE(c.home.value_or("(unset)"));
    EXPECT_EQ(r.requested, c.requested);
    EXPECT_EQ(r.allowed(), c.allowed) << r.refusal;
    // A row without the switch is also not allowed, but has no refusal text.
    if (c.requested && !c.allowed) {
      EXPECT_FALSE(r.refusal.empty());
    }
  }
}

// The data folder and the temporary folder in the shapes they take in the
// variables: trailing separators on either side, equal paths, a name that
// only starts like the temporary folder's, dot segments; folders that exist
// and ones that don't yet.
TEST(TestDataFolder, StrictlyInsideTheTemporaryFolderWhateverItsSpelling) {
  varu::testing::TempDir tmp;
  const std::string d = (tmp.path() / "d").string();
  const std::string a = (tmp.path() / "a").string();
  std::filesystem::create_directories(d + "/x");
  std::filesystem::create_directories(a);
  // Its name starts with that of its neighbour `a`, so a plain text prefix test would wrongly put
  // `ab/x` inside `a`.
  std::filesystem::create_directories(tmp.path() / "ab");
  const std::string none = (tmp.path() / "not-made").string();
  // A trailing separator adds only an empty part, which parts_of drops: `d` and `d/` have equally
  // many parts, so neither is inside the other. With TMPDIR `d/x/..` the temporary folder resolves
  // to `d`, so `d/x` is inside; `d/x/../..` resolves to the parent of `d` and is not.
  struct Case {
    std::string home;
    std::string tmpdir;
    bool inside;
  } cases[] = {
      {d, d + "/", false},
      {d, d + "//", false},
      {d + "/", d, false},
      {d + "/", d + "/", false},
      {d, d, false},
      {none, none + "/", false},
      {none + "/", none, false},
      {d + "/x", d + "/", true},
      {d + "/x/", d, true},
      {d + "/x/", d + "/", true},
      {d + "/y", d + "/", true},
      {none + "/y/", none + "/", true},
      {d + "/.", d, false},
      {d + "/x/..", d + "/", false},
      {d + "/x/../..", d, false},
      {d + "/./x", d + "/.", true},
      {d + "/x", d + "/x/..", true},
      {tmp.path().string() + "/ab/x", a, false},
      {tmp.path().string() + "/ab", a + "/", false},
      {a + "/x", a, true},
      {a, tmp.path().string() + "/ab", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(test_data_folder(c.home, c.tmpdir), c.inside) << "home " << c.home << ", TMPDIR " << c.tmpdir;
}

// Only "1", the value the tests set, asks for the lifeline, and only for a
// test data folder.
TEST(TestLifeline, OnlyOneSwitchesItOnForATestDataFolder) {
  varu::testing::TempDir tmp;
  const std::string temp = tmp.path().string();
  // Never created on disk; the check accepts a folder that doesn't exist yet.
  const std::string home = temp + "/data";
  // The value is compared as whole text, so "01" and " 1" fail although they read as the number
  // one. The last two rows have the right value and fail on the folder alone.
  struct Case {
    std::optional<std::string> value;
    std::string home;
    bool wanted;
  } cases[] = {
      {"1", home, true},
      {std::nullopt, home, false},
      {"", home, false},
      {"0", home, false},
      {"yes", home, false},
      {"true", home, false},
      {" 1", home, false},
      {"1 ", home, false},
      {"01", home, false},
      {"2", home, false},
      {"1", "/home/player/.local/share/gg.varu.launcher", false},
      {"1", temp, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(test_lifeline_wanted(c.value, c.home, temp), c.wanted)
        << "value " << c.value.value_or("(unset)") << ", home " << c.home;
}

TEST(AutomationRequest, StripsTheSwitchAndKeepsTheRest) {
  // Held in strings because argv needs writable characters that outlive the call.
  std::string a0 = "varu-launcher", a1 = "--automation", a2 = "varu://join/x", a3 = "--automation";
  char* argv[] = {a0.data(), a1.data(), a2.data(), a3.data(), nullptr};
  // Index 0 is kept, 1 is skipped, 2 moves to slot 1 and 3 is skipped. That leaves a count of 2,
  // and slot 2 becomes the new null end.
  const int argc = strip_automation_switch(4, argv);
  ASSERT_EQ(argc, 2);
  EXPECT_STREQ(argv[0], "varu-launcher");
  EXPECT_STREQ(argv[1], "varu://join/x");
  EXPECT_EQ(argv[2], nullptr);
}

TEST(AutomationTrustedKeys, ATestKeySignsOnlyForALauncherDrivenByATest) {
  const varu::testing::TestSigner signer;
  // Signed with the test signer's key, so it verifies only against a list that holds that key.
  const std::string rules = signer.envelope(core::security::kSecurityRulesPrefix, R"({"format":1})");
  // `verifies` also tells whether a key list is returned at all. The short key's 40 base64
  // characters decode to 30 bytes, two fewer than an Ed25519 public key has.
  const struct {
    const char* what;
    bool automation;
    std::optional<std::string> key;
    bool verifies;
  } cases[] = {
      {"driven, with the key", true, signer.public_key_base64(), true},
      {"driven, the key with white space around it", true, "  " + signer.public_key_base64() + "\n", true},
      {"not driven", false, signer.public_key_base64(), false},
      {"driven, no key", true, std::nullopt, false},
      {"driven, not a key", true, "not a key", false},
      {"driven, a key too short", true, signer.public_key_base64().substr(0, 40), false},
  };
  const auto built_in = core::security::trusted_keys();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto keys = automation_trusted_keys(c.automation, c.key);
    EXPECT_EQ(keys.has_value(), c.verifies);
    // No list means the built-in keys alone, so those stand in for it.
    const auto used = keys.value_or(built_in);
    EXPECT_EQ(core::security::verify_envelope(core::security::kSecurityRulesPrefix, rules, used).has_value(),
              c.verifies);
    // The built-in keys always stay.
    for (const auto& k : built_in)
      EXPECT_TRUE(std::ranges::any_of(used, [&](const core::security::TrustedKey& u) { return u.id == k.id; }));
  }
}

}  // namespace
}  // namespace varu::app
