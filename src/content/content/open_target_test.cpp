/*
 * Checks opening an instance as a content target against an installed game laid out in a temp
 * folder. The fixture writes the instance's record and creates a game whose mods provider reads
 * the content side's marks, so opening runs through the same locks as that provider. Tests then
 * change one thing, such as the install stamp, the Java path, the id or the security rules, and
 * open again. Building a target straight from a record is tested apart, without the game.
 */
#include "content/content/open_target.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>

#include "content/content/jar_test_support.h"
#include "content/content/security.h"
#include "core/security/build_keys.h"
#include "core/security/document_store.h"
#include "game/prelaunch/prepare_test_support.h"
#include "tests/support/fake_service_signing.h"

namespace varu::content {
namespace {

namespace fs = std::filesystem;

// The security rules' view of the mods, as the application wires it: the
// content side's marks, which take the instance's content lock.
class MarksProvider final : public game::ModsProvider {
 public:
  explicit MarksProvider(core::Paths paths) : paths_(std::move(paths)) {}
  // An error from the marks becomes "no answer", so a caller can't tell why the mods are unknown.
  // The call is counted before the marks are read, so a failed read counts too.
  std::optional<std::vector<game::InstalledFileFacts>> instance_mods(std::string_view id, bool with_sha1) override {
    ++calls;
    auto marks = security_marks(paths_, id, with_sha1);
    if (!marks) return std::nullopt;
    std::vector<game::InstalledFileFacts> facts;
    for (auto& m : *marks) facts.push_back({m.name, m.mods, m.sha1, m.modrinth});
    return facts;
  }
  // Atomic because opening may run on another thread, as in the last test.
  std::atomic<int> calls = 0;

 private:
  core::Paths paths_;
};

class OpenTargetTest : public game::testing::InstalledFixture {
 public:
  std::shared_ptr<MarksProvider> provider = std::make_shared<MarksProvider>(paths);
  std::shared_ptr<game::Game> game;

  // The record must be on disk before a test opens "inst", because opening loads it from there.
  // This first game gets no security rules.
  void SetUp() override {
    InstalledFixture::SetUp();
    ASSERT_TRUE(game::write_config_blocking(paths, "inst", config));
    make_game(nullptr);
  }
  // Replaces the fixture's game but keeps the same provider, so its call count carries on across
  // games.
  void make_game(std::shared_ptr<core::security::SecurityRulesSource> rules) {
    game::GameOptions options{.paths = paths};
    options.mods = provider;
    options.security_rules = std::move(rules);
    game = game::Game::create(std::move(options));
  }
  core::Result<ContentTarget> open(std::string_view id = "inst") { return open_content_target(paths, *game, *probes, id); }
};

// Sorted because directory iteration has no fixed order, and two listings are compared. It holds
// paths only, so changed file contents don't show.
std::vector<fs::path> tree(const fs::path& root) {
  std::vector<fs::path> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) out.push_back(e.path());
  std::sort(out.begin(), out.end());
  return out;
}

TEST_F(OpenTargetTest, AnInstalledGameGivesItsJavaAndTheSharedCaches) {
  // Taken before the first opening, so the comparison at the end covers both openings.
  const auto before = tree(dir / "instances/inst");
  auto target = open();
  ASSERT_TRUE(target) << target.error().to_string();
  EXPECT_EQ(target->id, "inst");
  EXPECT_EQ(target->game_version, "1.21.1");
  EXPECT_EQ(target->loader, game::Loader::Vanilla);
  EXPECT_EQ(target->game_dir, dir / "instances/inst/minecraft");
  EXPECT_EQ(target->meta_dir, dir / "instances/inst/.varu");
  EXPECT_EQ(target->java_major, 21u);
  EXPECT_EQ(target->cache_dir, dir / "cache");
  EXPECT_EQ(target->icons_dir, dir / "cache/icons");
  // Opening twice gives the same record and changes nothing on disk.
  auto again = open();
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *target);
  EXPECT_EQ(tree(dir / "instances/inst"), before);
}

TEST_F(OpenTargetTest, ANeverInstalledGameOpensWithoutJava) {
  // The record stays in place and only the stamp goes, which makes the game count as not installed
  // while the instance itself still loads.
  fs::remove(game::install_stamp_path(paths, "inst"));
  auto target = open();
  ASSERT_TRUE(target) << target.error().to_string();
  EXPECT_EQ(target->java_major, std::nullopt);
  // A broken Java is no failure either: its version is simply unknown.
  write_stamp();
  config.settings.java_path = (dir / "no-such-java").string();
  ASSERT_TRUE(game::write_config_blocking(paths, "inst", config));
  target = open();
  ASSERT_TRUE(target) << target.error().to_string();
  EXPECT_EQ(target->java_major, std::nullopt);
}

TEST_F(OpenTargetTest, AMissingInstanceIsItsNotFoundError) {
  auto target = open("gone");
  ASSERT_FALSE(target);
  // The code is checked through the typed error, so rewording the message doesn't break the test.
  const auto* area = target.error().get<core::AreaError>();
  ASSERT_NE(area, nullptr) << target.error().to_string();
  EXPECT_EQ(area->said.code, "instance_not_found");
}

TEST_F(OpenTargetTest, TheLoaderAndABlankLoaderVersion) {
  struct Case {
    std::optional<std::string> version;
    std::optional<std::string> want;
  };
  // Blank and empty versions turn into none, while " 0.16.9 " keeps its spaces: blankness is
  // tested, but the value isn't trimmed.
  const Case cases[] = {{"   ", std::nullopt}, {"", std::nullopt}, {" 0.16.9 ", " 0.16.9 "}, {std::nullopt, std::nullopt}};
  for (const Case& c : cases) {
    game::InstanceConfig record = config;
    record.loader = {game::Loader::Fabric, c.version};
    // An empty game version is passed through as it is, unlike a blank loader version.
    record.game_version = "";
    const ContentTarget t = content_target_for_instance(paths, "inst", record);
    EXPECT_EQ(t.loader, game::Loader::Fabric);
    EXPECT_EQ(t.loader_version, c.want) << c.version.value_or("(none)");
    EXPECT_EQ(t.game_version, "");
    EXPECT_EQ(t.java_major, std::nullopt);
  }
}

// The rule matches a mod by id, so preparation has to ask the provider, which takes the content
// lock. If opening held that lock already, the two would wait on each other.
TEST_F(OpenTargetTest, RulesNamingAModReadTheModsWithoutWaitingOnTheContentLock) {
  testing::write_jar(dir / "instances/inst/minecraft/mods/evil.jar",
                     {{"fabric.mod.json", testing::fabric_mod_json("evil", "1.0")}});
  varu::testing::TestSigner signer;
  const std::string document =
      R"({"format":1,"sequence":1,"issued":"2020-01-01T00:00:00Z","expires":"2099-01-01T00:00:00Z","rules":[)"
      R"({"id":"evil-mod","kind":"warn","expires":"2099-01-01T00:00:00Z","reason":"x",)"
      R"("message":{"en":"This mod is evil."},"match":{"mod":{"id":"evil"}}}]})";
  // The document goes into the folder that the rules source is given, signed with a key that the
  // source is told to accept. The source's ".invalid" host can't resolve, so the rules can come
  // only from this file.
  dir.write("security-rules.json", signer.envelope(core::security::kSecurityRulesPrefix, document));
  make_game(core::security::security_rules_source(
      dir.path(), {std::string("https://rules.invalid/v1.json"), std::vector{signer.trusted()}}));

  // Run on its own thread so that a deadlock shows up as a missed 20-second limit.
  auto opened = std::async(std::launch::async, [&] { return open(); });
  ASSERT_EQ(opened.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  auto target = opened.get();
  ASSERT_TRUE(target) << target.error().to_string();
  // Without this the test could pass with the mods left unread and the lock not taken at all.
  EXPECT_GE(provider->calls.load(), 1);
  // The rule only warns, so preparation still succeeds and the Java version is known.
  EXPECT_EQ(target->java_major, 21u);
}

}  // namespace
}  // namespace varu::content
