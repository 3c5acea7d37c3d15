/*
 * Runs retarget_apply end to end against fake game, loader and mod servers, then checks the files
 * and records and, in two tests, what restoring the snapshot brings back. The base fixture holds
 * the instance and covers leaving the pack; the derived one adds a loader server, mod projects and
 * a second download server for staying in it. In each test the caller takes the pack lock first
 * and passes its guard, as retarget_apply demands. The last test sets a second thread against that
 * lock to check that a retarget and a managed sync run one after the other.
 */
#include "content/retarget/apply.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "content/content/index.h"
#include "content/content/install_fixture_test_support.h"
#include "content/content/install_test_support.h"
#include "content/content/jar_test_support.h"
#include "content/content/listing.h"
#include "content/modrinth/modrinth_test_support.h"
#include "content/pack/managed_sync.h"
#include "content/pack/state.h"
#include "core/async/wait.h"
#include "core/util/hash.h"
#include "game/instance/instance_config.h"
#include "tests/support/fake_install.h"
#include "tests/support/fake_loaders.h"
#include "tests/support/http_server.h"

namespace varu::content {
namespace {

namespace fs = std::filesystem;
using varu::testing::TempDir;

// A move of a Fabric instance that follows the pack to vanilla: every mod is
// turned off, the managed mods and the pack's records go, the record loses
// its pack, the new game is installed; the undo puts the files back.
class RetargetApply : public content::testing::CdnInstallTest {
 protected:
  varu::testing::InstallRig rig;
  // Built from rig.paths, so rig has to stay declared above it: members are initialised in
  // declaration order.
  ContentTarget current = icon_cache_dir(rig.paths, "i", "1.20.1", game::Loader::Fabric, "0.16.0");
  fs::path mods() const { return current.game_dir / "mods"; }
};

TEST_F(RetargetApply, LeavingThePackToVanillaAndBack) {
  rig.mojang.add_version({.id = "1.21", .libraries = 1, .assets = 1});
  game::InstanceLoader fabric{game::Loader::Fabric, "0.16.0"};
  rig.add_instance("i", "1.20.1", fabric);
  {
    auto config = game::read_config(rig.paths, "i");
    ASSERT_TRUE(config);
    // Marks the instance as following the pack; without this, the later check that the source is
    // gone would prove nothing.
    config->source = game::InstanceSource{game::SourceVaruOptimized{}};
    ASSERT_TRUE(game::write_config_blocking(rig.paths, "i", *config));
  }
  fs::create_directories(mods());
  std::ofstream(mods() / "own.jar") << "own";
  std::ofstream(mods() / "m.jar") << "managed";
  fs::create_directories(current.meta_dir);
  // This record is what sets m.jar apart from own.jar: the move deletes a file listed here, while
  // the user's own file is merely turned off.
  std::ofstream(current.meta_dir / "managed-mods.json") << R"({"mods":{"m":{"file":"m.jar"}}})";
  std::ofstream(current.meta_dir / "pack.json") << R"({"pack":"varu-optimized"})";
  ASSERT_TRUE(content_list(current, ContentFolder::Mods));

  RetargetInputs inputs;
  inputs.current = current;
  inputs.next = retarget_content_target(current, "1.21", game::Loader::Vanilla, std::nullopt);
  // optimized_set stays empty, so the move ends after the mod step without a pack apply.
  inputs.leaves_pack = true;
  inputs.before = Before{"1.20.1", game::Loader::Fabric, "0.16.0", 3};
  auto task = core::create_detached_task("retarget");
  auto held = pack_lock(current.meta_dir, core::async::Until::forever());
  ASSERT_TRUE(held);
  auto done = retarget_apply(inputs, rig.game, rig.services, services, task.handle, *held);
  ASSERT_TRUE(done) << done.error().to_string();

  // Vanilla loads no mods, so own.jar is turned off. It is renamed, not deleted, and a later
  // restore can bring it back.
  EXPECT_TRUE(fs::exists(mods() / "own.jar.disabled"));
  EXPECT_FALSE(fs::exists(mods() / "m.jar"));
  for (const char* f : {"managed-mods.json", "managed-pack.json", "pack.json"})
    EXPECT_FALSE(fs::exists(current.meta_dir / f)) << f;
  auto config = game::read_config(rig.paths, "i");
  ASSERT_TRUE(config);
  EXPECT_EQ(config->game_version, "1.21");
  // Vanilla has no loader version, so the old 0.16.0 must leave the record together with Fabric.
  EXPECT_EQ(config->loader, (game::InstanceLoader{game::Loader::Vanilla, std::nullopt}));
  EXPECT_FALSE(config->source);
  // The snapshot stores the facts passed in as before, and they read back unchanged.
  EXPECT_EQ(retarget_undo_read(current), inputs.before);

  // The undo puts the files and records back (the record's version facts are the undo task's).
  ASSERT_TRUE(retarget_restore(current.meta_dir, current.game_dir));
  EXPECT_EQ(TempDir::read(mods() / "own.jar"), "own");
  EXPECT_EQ(TempDir::read(mods() / "m.jar"), "managed");
  // The restore has to take away the renamed file as well, or the mod would be there twice, once
  // on and once off.
  EXPECT_FALSE(fs::exists(mods() / "own.jar.disabled"));
  EXPECT_EQ(TempDir::read(current.meta_dir / "pack.json"), R"({"pack":"varu-optimized"})");
  EXPECT_TRUE(fs::exists(current.meta_dir / "managed-mods.json"));
  // The restore uses the snapshot up: its folder goes once the files are back.
  EXPECT_FALSE(fs::exists(current.meta_dir / "retarget-undo"));
}

// A move that stays in the optimized pack: Fabric 1.20.1 to Fabric 1.21 with
// the pack's set for 1.21 applied by the retarget itself.
class RetargetStaying : public RetargetApply {
 protected:
  varu::testing::FakeLoaders loaders;
  varu::testing::HttpServer maker;  // the maker's download server for managed mods
  // Numbers the scratch files so that two calls of jar() in a test don't share a path.
  int jars_ = 0;

  std::string jar(const std::string& mod_id) {
    return content::testing::jar_bytes(rig.dir.path() / ("scratch" + std::to_string(jars_++) + ".jar"),
                                       {{"fabric.mod.json", content::testing::fabric_mod_json(mod_id, "1.0")}});
  }
  // A project with one Fabric 1.21 version whose jar declares `mod_id`.
  void serve_project(const std::string& id, const std::string& version, const std::string& mod_id) {
    fake_.add_project(id, id, nlohmann::json{{"id", id}, {"slug", id}, {"title", "Title " + id}}.dump());
    content::testing::FakeVersion v{.id = version, .project = id, .game_versions = {"1.21"}};
    // The file is named after the version, not the project: A1 is installed as A1.jar, the name
    // expect_applied() looks for.
    v.files = {cdn.serve({.filename = version + ".jar", .bytes = jar(mod_id)})};
    content::testing::serve_versions(fake_, id, {v});
  }
  // The Fabric instance with a managed mod and the pack's record, and the
  // loader's 1.21 profile to install.
  void stage() {
    rig.services.loaders.http = &rig.http;
    rig.services.loaders.fabric_meta = loaders.fabric_base();
    rig.mojang.add_version({.id = "1.21", .libraries = 1, .assets = 1});
    // The Fabric profile inherits from 1.21 and stays out of the game's manifest. The fake loader
    // server hands out its document instead, so the install has to fetch it there.
    const auto& profile = rig.mojang.add_version(
        {.id = "fabric-loader-0.16.0-1.21", .libraries = 1, .inherits_from = "1.21", .in_manifest = false});
    loaders.fabric_loaders("1.21", {{"0.16.0", true, std::nullopt}});
    loaders.fabric_profile("1.21", "0.16.0",
                           varu::testing::Reply{.body = profile.document, .content_type = "application/json"});
    rig.add_instance("i", "1.20.1", game::InstanceLoader{game::Loader::Fabric, "0.16.0"});
    auto config = game::read_config(rig.paths, "i");
    // A failing ASSERT returns from stage() alone, not from the test, which is why the tests wrap
    // the call in ASSERT_NO_FATAL_FAILURE.
    ASSERT_TRUE(config);
    config->source = game::InstanceSource{game::SourceVaruOptimized{}};
    ASSERT_TRUE(game::write_config_blocking(rig.paths, "i", *config));
    serve_project("aaa", "A1", "a");
    fs::create_directories(mods());
    std::ofstream(mods() / "m.jar") << "managed";
    fs::create_directories(current.meta_dir);
    std::ofstream(current.meta_dir / "managed-mods.json") << R"({"mods":{"m":{"file":"m.jar"}}})";
    std::ofstream(current.meta_dir / "pack.json") << R"({"pack":"varu-optimized"})";
    ASSERT_TRUE(content_list(current, ContentFolder::Mods));
  }
  RetargetInputs inputs() const {
    RetargetInputs in;
    in.current = current;
    // leaves_pack keeps its default of false, so the cleanup spares the pack's state and the
    // instance record keeps its source.
    in.next = retarget_content_target(current, "1.21", game::Loader::Fabric, "0.16.0");
    in.pack_project_ids = {"aaa"};
    in.before = Before{"1.20.1", game::Loader::Fabric, "0.16.0", 3};
    // A filled optimized_set is what triggers the pack apply at the end of the move. Its one mod
    // is the project stage() serves, so A1.jar is the file that should arrive.
    in.optimized_set = PackSet{.minecraft = {">=1.21"}, .mods = {{"aaa", "aaa", "Title aaa", ""}}};
    return in;
  }
  void expect_applied() {
    EXPECT_TRUE(fs::exists(mods() / "A1.jar"));
    EXPECT_FALSE(fs::exists(mods() / "m.jar"));
    auto pack = pack_state_read(current.meta_dir / "pack.json");
    ASSERT_TRUE(pack) << pack.error().to_string();
    EXPECT_EQ(pack->pack, "varu-optimized");
    // stage() wrote a pack.json that names no owned projects, so finding aaa here shows that the
    // apply rewrote it.
    EXPECT_TRUE(pack->owned.contains("aaa"));
    auto config = game::read_config(rig.paths, "i");
    ASSERT_TRUE(config);
    EXPECT_EQ(config->game_version, "1.21");
    EXPECT_EQ(config->loader, (game::InstanceLoader{game::Loader::Fabric, "0.16.0"}));
    EXPECT_TRUE(config->source);
  }
};

TEST_F(RetargetStaying, StayingInThePackAppliesItsSetAndTheUndoTakesItBack) {
  ASSERT_NO_FATAL_FAILURE(stage());
  const RetargetInputs in = inputs();
  auto task = core::create_detached_task("retarget");
  auto held = pack_lock(current.meta_dir, core::async::Until::forever());
  ASSERT_TRUE(held);
  auto done = retarget_apply(in, rig.game, rig.services, services, task.handle, *held);
  ASSERT_TRUE(done) << done.error().to_string();
  ASSERT_NO_FATAL_FAILURE(expect_applied());
  EXPECT_FALSE(fs::exists(current.meta_dir / "managed-mods.json"));
  EXPECT_EQ(retarget_undo_read(current), in.before);

  // The undo: the old mods and records; the pack.json the apply wrote goes back to the snapshot's.
  ASSERT_TRUE(retarget_restore(current.meta_dir, current.game_dir));
  EXPECT_EQ(TempDir::read(mods() / "m.jar"), "managed");
  // A1.jar arrived after the snapshot, so putting old files back isn't enough: the restore also
  // has to remove new ones.
  EXPECT_FALSE(fs::exists(mods() / "A1.jar"));
  EXPECT_EQ(TempDir::read(current.meta_dir / "pack.json"), R"({"pack":"varu-optimized"})");
  EXPECT_TRUE(fs::exists(current.meta_dir / "managed-mods.json"));
  EXPECT_FALSE(fs::exists(current.meta_dir / "retarget-undo"));
}

// The retarget holds the pack lock through its pack apply; a managed sync of
// the same instance waits for it, then installs its dependency pack.
TEST_F(RetargetStaying, ASyncWaitsForTheRetargetThenBothFinish) {
  ASSERT_NO_FATAL_FAILURE(stage());
  serve_project("ddd", "D1", "d");
  const std::string bytes = jar("b-mod");
  maker.route("/b.jar", varu::testing::Reply{.body = bytes});
  game::ManagedMod b;
  b.id = "b";
  b.name = "Managed b";
  b.mod_id = "b-mod";
  b.version = "1.0";
  b.minecraft = "1.21";
  b.loader = "fabric";
  b.file = "b.jar";
  b.url = maker.url("/b.jar");
  // Both hashes and the size are taken from the very bytes the server sends, so the download
  // agrees with the mod's record.
  b.sha1 = core::sha1_hex(bytes);
  b.sha512 = core::digest_hex(core::digest_of_bytes(core::HashKind::Sha512, bytes));
  b.size = bytes.size();
  b.dependencies = {{"ddd", "Title ddd", true}};

  const RetargetInputs in = inputs();
  auto retarget_task = core::create_detached_task("retarget");
  auto held = pack_lock(current.meta_dir, core::async::Until::forever());
  ASSERT_TRUE(held);

  auto sync_task = core::create_detached_task("install");
  // Read by the test while the thread may be writing it, hence atomic. outcome is a plain value
  // and is therefore read only after the join.
  std::atomic<bool> synced = false;
  core::Result<ManagedSyncResult> outcome;
  std::thread sync([&] {
    // Waits here for as long as the test holds the guard it took above.
    auto guard = pack_lock(current.meta_dir, core::async::Until::forever());
    if (!guard) {
      outcome = core::fail(guard.error());
    } else {
      outcome = managed_mods_sync(in.next, services, {b}, sync_task.handle, *guard);
      guard->unlock();
    }
    synced = true;
  });
  // Gives the thread time to reach the lock. A slow start can't break the check below, as synced
  // is false then too.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(synced);

  // done isn't asserted until after the join: leaving the test early would destroy a std::thread
  // that is still joinable, which ends the process.
  auto done = retarget_apply(in, rig.game, rig.services, services, retarget_task.handle, *held);
  EXPECT_FALSE(synced);  // still waiting: the retarget holds the lock until its caller lets go
  EXPECT_FALSE(fs::exists(mods() / "b.jar"));
  // Must come before the join: the thread can't finish without the lock, so the join would wait
  // forever.
  held->unlock();
  sync.join();
  ASSERT_TRUE(done) << done.error().to_string();
  ASSERT_TRUE(outcome) << outcome.error().to_string();
  EXPECT_TRUE(outcome->changed);
  EXPECT_EQ(outcome->record.mods.at("b").dependencies, (std::vector<std::string>{"ddd"}));

  // Checked after the sync has run too, since it must leave the optimized pack's jar and record
  // alone.
  ASSERT_NO_FATAL_FAILURE(expect_applied());
  EXPECT_TRUE(fs::exists(mods() / "b.jar"));
  EXPECT_TRUE(fs::exists(mods() / "D1.jar"));
  // The sync keeps its dependency pack in a record of its own: ddd is owned here, while aaa
  // belongs to pack.json.
  auto managed_pack = pack_state_read(current.meta_dir / "managed-pack.json");
  ASSERT_TRUE(managed_pack) << managed_pack.error().to_string();
  EXPECT_EQ(managed_pack->pack, "varu-managed");
  EXPECT_TRUE(managed_pack->owned.contains("ddd"));
}

}  // namespace
}  // namespace varu::content
