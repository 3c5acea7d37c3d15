
/*
 * Runs the commands and content functions that create, find, set up and update pack-managed
 * instances, and checks both their answers and what ends up in the saved record. A command answers
 * with the instance or task at once while the work goes on in the background, so the tests wait
 * for the task to end before trusting the record's final source. That source carries a revision: 0
 * means the pack was never applied, and a higher number is the revision last recorded. Cases in a
 * table share one fixture, so instances made by earlier cases are still there for later ones.
 */
#include <gtest/gtest.h>

#include <future>

#include "app/commands/fabric_command_test_support.h"
#include "app/optimized_services.h"
#include "content/pack/definition.h"
#include "content/pack/optimized.h"
#include "desktop/app.h"
#include "game/instance/instance_ops.h"

namespace varu::app {
namespace {

using nlohmann::json;

// Creation and set-up against the fake metadata, Fabric meta and Modrinth
// services. The built-in pack covers 1.20.1 up to 26.1, so 1.21 has a set
// and 1.19.4 hasn't. Modrinth knows none of the pack's projects, so an
// applied pack leaves every mod out and still records its revision.
class OptimizedTest : public testing::FabricCommandFixture {
 protected:
  // A fatal failure in the base set-up only returns from the base function; without the wrapper
  // this one would go on with half-built fakes.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(FabricCommandFixture::SetUp());
    // The first entry flagged true is the expected default: 0.17.0 is listed first but flagged
    // false, so a spec without a loader gets 0.16.9.
    loaders.fabric_loaders("1.21", {{"0.17.0", false}, {"0.16.9", true}, {"0.16.8", true}});
    // The pack has a set for 1.20.4, so the empty loader list is the one reason left for a
    // creation to be refused there.
    loaders.fabric_loaders("1.20.4", {});
  }

  const content::PackDefinition& definition() { return content::optimized_pack_definition(nullptr); }

  // Reads the instance back through the game's own load, so a check sees what was stored and not
  // what a command answered. A failed load is reported and gives null json; indexing that yields
  // null, so the caller's comparison fails without a crash.
  json record(const std::string& id) {
    auto config = game::load(*game_, id);
    EXPECT_TRUE(config) << id;
    return config ? json::parse(game::instance_config_json(*config).dump()) : json();
  }
};

TEST_F(OptimizedTest, CreateFillsTheDefaultsAndTheGivenKeys) {
  struct Case {
    const char* what;
    json spec;
    std::string id, name, icon, loader;
  };
  const std::string pack = definition().name;
  // The order matters, because ids are made unique against the instances already created: the
  // second case has the first one's name and gets "-2", and "fast!" reduces to the slug "fast",
  // which the third case took. The literal ids also depend on the pack's name.
  const Case cases[] = {
      {"empty spec", json::object(), "varu-optimized-1-21", pack + " 1.21", "redstone", "0.16.9"},
      {"nulls, blank name and empty icon",
       {{"gameVersion", nullptr}, {"name", "   "}, {"icon", ""}, {"loaderVersion", " "}},
       "varu-optimized-1-21-2", pack + " 1.21", "redstone", "0.16.9"},
      {"trimmed name and version, icon of one space, own loader",
       {{"gameVersion", " 1.21 "}, {"name", "  Fast  "}, {"icon", " "}, {"loaderVersion", " 9.9 "}},
       "fast", "Fast", " ", " 9.9 "},
      {"a name with the same slug", {{"name", "fast!"}}, "fast-2", "fast!", "redstone", "0.16.9"},
  };
  for (const auto& c : cases) {
    const auto r = call("instance_create_optimized", {{"spec", c.spec}});
    // Has to stop the test on failure, since the lines below index into a const value, where a
    // missing key is undefined behaviour.
    ASSERT_TRUE(r.ok) << c.what << ": " << r.text;
    const json& s = r.value["instance"];
    EXPECT_EQ(s["id"], c.id) << c.what;
    EXPECT_EQ(s["name"], c.name) << c.what;
    EXPECT_EQ(s["gameVersion"], "1.21") << c.what;
    // Only an empty icon falls back to the default; a single space counts as given and is kept.
    EXPECT_EQ(s["icon"], c.icon) << c.what;
    // A blank loader version means the default, but " 9.9 " is stored with its spaces, unlike the
    // name and game version, which are trimmed.
    EXPECT_EQ(s["loader"], json({{"kind", "fabric"}, {"version", c.loader}})) << c.what;
    EXPECT_EQ(s["source"], json({{"kind", "varu-optimized"}, {"version", 0}})) << c.what;
    EXPECT_EQ(s["settings"], json::object()) << c.what;
    const json& task = r.value["task"];
    EXPECT_EQ(task["kind"], "pack_install") << c.what;
    EXPECT_EQ(task["title"], json({{"code", "packInstall"}, {"params", {{"name", c.name}}}})) << c.what;
    EXPECT_EQ(task["instanceId"], c.id) << c.what;
    // The fake Fabric meta has no profile: the install fails and the pack
    // stays never applied.
    EXPECT_EQ(task_end(task["id"])["state"], "failed") << c.what;
    EXPECT_EQ(record(c.id)["source"], json({{"kind", "varu-optimized"}, {"version", 0}})) << c.what;
  }
}

TEST_F(OptimizedTest, RefusedCreationsLeaveNothingBehind) {
  struct Case {
    const char* what;
    json spec;
    std::string code;
    json params;
  };
  const Case cases[] = {
      {"a version no set covers", {{"gameVersion", "1.19.4"}}, "pack_unsupported", {{"minecraft", "1.19.4"}}},
      {"no Fabric loader", {{"gameVersion", "1.20.4"}}, "loader_unavailable",
       {{"loader", "Fabric"}, {"minecraft", "1.20.4"}}},
      {"an invalid version", {{"gameVersion", "1.21/../x"}}, "invalid_input", nullptr},
  };
  for (const auto& c : cases) {
    const auto r = call("instance_create_optimized", {{"spec", c.spec}});
    EXPECT_FALSE(r.ok) << c.what;
    EXPECT_EQ(r.code(), c.code) << c.what << ": " << r.text;
    // Null params in the table mean that only the code is compared.
    if (!c.params.is_null()) {
      EXPECT_EQ(r.value["params"], c.params) << c.what;
    }
  }
  // The unsupported version is turned down before its loader list is requested.
  EXPECT_EQ(loaders.server().count("/fabric/v2/versions/loader/1.19.4"), 0u);
  EXPECT_EQ(instance_count(), 0u);
  EXPECT_EQ(call("pack_optimized", {{"gameVersion", "1.19.4"}}).value["supported"], false);
}

TEST_F(OptimizedTest, ASetUpThatCannotInstallLeavesZeroAndIsStartedAgainBeforeALaunch) {
  auto plain = game::new_instance_config("Plain", "1.21", {game::Loader::Fabric, "0.16.9"});
  add_instance("plain", plain);
  auto applied = plain;
  applied.source = game::SourceVaruOptimized{3};
  add_instance("applied", applied);
  auto never = plain;
  never.source = game::SourceVaruOptimized{0};
  add_instance("never", never);
  add_instance("running", never);
  auto old_game = never;
  old_game.game_version = "1.19.4";
  add_instance("old", old_game);
  game_->add_running_game(std::make_shared<game::RunningGame>("running", game::InstanceState::Running));
  // The set-up waits on the manifest until the checks are done.
  mojang->hold("/mc/game/version_manifest_v2.json");

  // In order: a revision is already recorded, the source isn't the pack, a game is running, no set
  // covers the version, and the one instance that needs the set-up.
  const std::pair<const char*, bool> cases[] = {
      {"applied", false}, {"plain", false}, {"running", false}, {"old", false}, {"never", true}};
  for (const auto& [id, started] : cases) {
    auto r = content::ensure_optimized_pack(optimized_services(app), id);
    // Declining is a successful answer holding false, not an error, so the result and its value
    // are checked apart.
    ASSERT_TRUE(r) << id;
    EXPECT_EQ(*r, started) << id;
    EXPECT_EQ(game_->instance_task(id).has_value(), started) << id;
  }
  // A second call while the set-up runs answers true and starts nothing new.
  const auto first = game_->instance_task("never");
  EXPECT_EQ(content::ensure_optimized_pack(optimized_services(app), "never").value_or(false), true);
  const auto again = game_->instance_task("never");
  ASSERT_TRUE(first && again);
  EXPECT_EQ(first->task, again->task);
  // Released only after the two tasks are compared; earlier, the first could end and the second
  // call would rightly start another.
  mojang->release("/mc/game/version_manifest_v2.json");
  // Waits for the set-up to end and gives its error, so the record read next is the one the failed
  // run left.
  EXPECT_FALSE(game_->subscribe_running("never"));
  EXPECT_EQ(record("never")["source"], json({{"kind", "varu-optimized"}, {"version", 0}}));
  // An unknown instance is an error, not an answer of false.
  EXPECT_FALSE(content::ensure_optimized_pack(optimized_services(app), "ghost"));
}

TEST_F(OptimizedTest, InstanceForGameFindsOrMakesOneInstancePerVersion) {
  auto plain = game::new_instance_config("Plain", "1.21", {game::Loader::Fabric, "0.16.9"});
  add_instance("plain", plain);
  auto other = plain;
  other.game_version = "1.20.4";
  other.source = game::SourceVaruOptimized{3};
  add_instance("other-version", other);

  // The async policy forces separate threads, so the two calls can overlap; a deferred call would
  // only run inside get().
  auto a =
      std::async(std::launch::async, [this] { return content::instance_for_game(optimized_services(app), "1.21"); });
  auto b =
      std::async(std::launch::async, [this] { return content::instance_for_game(optimized_services(app), "1.21"); });
  auto ra = a.get();
  auto rb = b.get();
  ASSERT_TRUE(ra) << ra.error().to_string();
  ASSERT_TRUE(rb) << rb.error().to_string();
  EXPECT_EQ(ra->id, rb->id);
  EXPECT_NE(ra->id, "plain");
  // The two added above and one shared by both calls.
  EXPECT_EQ(instance_count(), 3u);
  // With no loader for 1.20.4 a creation would fail, so success here means the existing instance
  // was found.
  auto found = content::instance_for_game(optimized_services(app), "1.20.4");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->id, "other-version");
  (void)game_->subscribe_running(ra->id);
}

TEST_F(OptimizedTest, PackUpdateRefusesOtherSourcesAndRecordsTheRevisionItRead) {
  auto base = game::new_instance_config("My Game", "1.21", {game::Loader::Fabric, "0.16.9"});
  // Values unlike the defaults, so that an update which resets the icon or playtime shows in the
  // comparison at the end.
  base.icon = "diamond";
  base.playtime_seconds = 42;
  auto from_modrinth = base;
  from_modrinth.source = game::SourceModrinth{"AAAAAAAA", "BBBBBBBB"};
  auto imported = base;
  imported.source = game::SourceImport{"prism"};
  auto unsupported = base;
  unsupported.game_version = "1.19.4";
  unsupported.source = game::SourceVaruOptimized{2};
  add_instance("none", base);
  add_instance("modrinth", from_modrinth);
  add_instance("import", imported);
  add_instance("old", unsupported);
  const std::pair<const char*, const char*> refusals[] = {{"none", "pack_not_managed"},
                                                          {"modrinth", "pack_not_managed"},
                                                          {"import", "pack_not_managed"},
                                                          {"old", "pack_unsupported"},
                                                          {"ghost", "instance_not_found"}};
  for (const auto& [id, code] : refusals) {
    const auto r = call("instance_pack_update", {{"instanceId", id}});
    EXPECT_EQ(r.code(), code) << id << ": " << r.text;
    EXPECT_FALSE(game_->instance_task(id)) << id;
  }
  EXPECT_EQ(record("old")["source"], json({{"kind", "varu-optimized"}, {"version", 2}}));

  for (const std::uint32_t start : {0u, 1u}) {
    auto config = base;
    config.source = game::SourceVaruOptimized{start};
    const std::string id = "at-" + std::to_string(start);
    add_instance(id, config);
    const json before = record(id);
    // The record lock keeps the task from ending between the two calls.
    auto held = game_->config_lock().lock(core::async::Until::forever());
    const auto first = call("instance_pack_update", {{"instanceId", id}});
    const auto second = call("instance_pack_update", {{"instanceId", id}});
    // Must come before the wait below, which would otherwise never return, as the task needs this
    // lock to finish.
    held->unlock();
    ASSERT_TRUE(first.ok) << first.text;
    EXPECT_EQ(first.value["id"], second.value["id"]);
    EXPECT_EQ(first.value["kind"], "pack_update");
    EXPECT_EQ(first.value["title"],
              json({{"code", "update"}, {"params", {{"name", definition().name}}}}));
    const auto ended = game_->subscribe_running(id);
    EXPECT_TRUE(ended) << (ended ? "" : ended.error().to_string());
    json after = record(id);
    EXPECT_EQ(after["source"], json({{"kind", "varu-optimized"}, {"version", definition().revision}})) << id;
    // With the source put back after its own check, the comparison covers the rest of the record:
    // the revision is the one thing an update may change here.
    after["source"] = before["source"];
    EXPECT_EQ(after, before) << id;
  }
}

}  // namespace
}  // namespace varu::app
