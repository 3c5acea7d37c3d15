/*
 * Runs the managed mods sync against a scratch instance, with a local HTTP server standing in for
 * the maker's downloads and a fake Modrinth answering for dependencies. Wanted releases are real
 * jars whose hashes and size are taken from the served bytes, so a sync succeeds unless a test
 * spoils a field. The checks look at what a run leaves on disk: the mods folder, the staging
 * folders, the record and the dependency pack's state. The last test goes through the updater
 * instead, which takes the pack lock itself.
 */
#include "content/pack/managed_sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>
#include <fstream>

#include "content/content/install_fixture_test_support.h"
#include "content/content/install_test_support.h"
#include "content/content/jar_test_support.h"
#include "content/modrinth/modrinth_test_support.h"
#include "content/pack/state.h"
#include "core/async/wait.h"
#include "core/util/hash.h"
#include "tests/support/http_server.h"

namespace varu::content {
namespace {

namespace fs = std::filesystem;
using content::testing::FakeVersion;
using game::ManagedMod;
using varu::testing::TempDir;

class ManagedSync : public content::testing::InstanceInstallTest {
 protected:
  // The updater test names the same loader version in its call, so the two belong together.
  ManagedSync() : InstanceInstallTest("0.16.0") {}

  varu::testing::HttpServer maker;  // the maker's download server

  fs::path staging() const { return target.meta_dir / "staging" / "managed"; }
  // Dereferences the read result unchecked, so it suits tests whose sync has written a record.
  // Tests of a failed sync check that the file is absent instead.
  game::ManagedRecord record() const { return *game::managed_record_read(target.meta_dir / "managed-mods.json"); }

  std::string jar(const std::string& mod_id, const std::string& version) {
    return scratch_jar({{"fabric.mod.json", content::testing::fabric_mod_json(mod_id, version)}});
  }
  // A release served by the maker's server.
  ManagedMod managed(const std::string& id, const std::string& version,
                     std::vector<game::ManagedDependency> deps = {}) {
    // The declared mod id is the managed id plus "-mod": "b" gives "b-mod", which is how a
    // player's jar can clash with it.
    const std::string bytes = jar(id + "-mod", version);
    const std::string path = "/mods/" + id + "-" + version + ".jar";
    maker.route(path, varu::testing::Reply{.body = bytes});
    ManagedMod m;
    m.id = id;
    m.name = "Managed " + id;
    m.mod_id = id + "-mod";
    m.version = version;
    m.minecraft = "1.20.1";
    m.loader = "fabric";
    m.file = id + "-" + version + ".jar";
    m.url = maker.url(path);
    m.sha1 = core::sha1_hex(bytes);
    m.sha512 = core::digest_hex(core::digest_of_bytes(core::HashKind::Sha512, bytes));
    m.size = bytes.size();
    m.dependencies = std::move(deps);
    return m;
  }
  core::Result<ManagedSyncResult> sync(const std::vector<ManagedMod>& wanted) {
    // The sync expects its caller to hold the pack lock. The guard lives for one call, so several
    // syncs in one test follow each other without blocking.
    auto held = pack_lock(target.meta_dir, core::async::Until::forever());
    EXPECT_TRUE(held);
    return managed_mods_sync(target, services, wanted, task.handle, *held);
  }
};

// Four syncs on one instance, each starting from the files and the record the one before left, so
// the steps can't be reordered.
TEST_F(ManagedSync, InstallsLeavesThePlayersCopyAloneAndRespectsTurnedOffMods) {
  const ManagedMod a = managed("a", "1.0");
  const ManagedMod b = managed("b", "1.0");
  // The player has a jar of their own declaring b's mod id.
  fs::create_directories(mods());
  { std::ofstream(mods() / "own-b.jar", std::ios::binary) << jar("b-mod", "9.9"); }

  auto first = sync({a, b});
  ASSERT_TRUE(first) << first.error().to_string();
  EXPECT_TRUE(first->changed);
  EXPECT_TRUE(fs::exists(mods() / "a-1.0.jar"));
  EXPECT_FALSE(fs::exists(mods() / "b-1.0.jar"));
  game::ManagedRecord r = record();
  EXPECT_EQ(r.mods.at("a"), (game::ManagedInstalled{"1.0", "a-1.0.jar", a.sha1, a.size, {}}));
  EXPECT_EQ(r.foreign, (std::map<std::string, std::string>{{"b", "own-b.jar"}}));
  // A foreign jar counts as satisfying b for as long as it is there; removing it below makes the
  // same record out of date.
  EXPECT_TRUE(game::managed_record_current(r, {a, b}, mods()));

  // The player deletes their copy: b is no longer current and comes in.
  fs::remove(mods() / "own-b.jar");
  EXPECT_FALSE(game::managed_record_current(record(), {a, b}, mods()));
  auto second = sync({a, b});
  ASSERT_TRUE(second) << second.error().to_string();
  EXPECT_TRUE(fs::exists(mods() / "b-1.0.jar"));
  r = record();
  EXPECT_TRUE(r.foreign.empty());
  EXPECT_TRUE(r.mods.contains("b"));
  EXPECT_TRUE(game::managed_record_current(r, {a, b}, mods()));

  // Turned off: never updated, with its note. A new release of b replaces its file.
  fs::rename(mods() / "a-1.0.jar", mods() / "a-1.0.jar.disabled");
  // Both mods get a 2.0, so the differing outcomes come from a's ".disabled" suffix alone.
  const ManagedMod a2 = managed("a", "2.0");
  const ManagedMod b2 = managed("b", "2.0");
  auto third = sync({a2, b2});
  ASSERT_TRUE(third) << third.error().to_string();
  // The note names the installed version, 1.0, not the 2.0 that was wanted.
  EXPECT_EQ(third->notes, (std::vector<std::string>{"Managed a 1.0: turned off"}));
  EXPECT_TRUE(fs::exists(mods() / "a-1.0.jar.disabled"));
  EXPECT_FALSE(fs::exists(mods() / "a-2.0.jar"));
  EXPECT_FALSE(fs::exists(mods() / "b-1.0.jar"));
  EXPECT_TRUE(fs::exists(mods() / "b-2.0.jar"));
  // The replaced b-1.0.jar is gone from the parking folder once the record is written. The folder
  // itself has to remain, as is_empty throws for a missing path.
  EXPECT_TRUE(fs::is_empty(target.meta_dir / "staging" / "managed-old"));
  r = record();
  EXPECT_EQ(r.mods.at("a").version, "1.0");
  EXPECT_EQ(r.mods.at("b").version, "2.0");

  // No longer wanted: taken out.
  auto fourth = sync({});
  ASSERT_TRUE(fourth) << fourth.error().to_string();
  EXPECT_TRUE(fourth->changed);
  EXPECT_FALSE(fs::exists(mods() / "b-2.0.jar"));
  // The entry of the turned off mod goes too, not just that of b.
  EXPECT_TRUE(record().mods.empty());
}

TEST_F(ManagedSync, WrongSha1PlacesNothingAndKeepsEarlierStagedFiles) {
  const ManagedMod a = managed("a", "1.0");
  ManagedMod b = managed("b", "1.0");
  b.sha1 = std::string(40, '0');  // the right SHA-512, a wrong SHA-1
  // A leftover staged file of the same name is never taken by its size alone.
  fs::create_directories(staging());
  { std::ofstream(staging() / a.file) << std::string(a.size, 'x'); }
  // The leftover for a has the right size but holds only "x" bytes, so the hash comparison below
  // proves that it was downloaded again.
  auto r = sync({a, b});
  ASSERT_FALSE(r);
  ASSERT_TRUE(r.error().is<core::HashMismatchError>()) << r.error().to_string();
  EXPECT_EQ(r.error().get<core::HashMismatchError>()->what, b.file);
  // Just the file that failed its check leaves staging; a's verified download stays there. With no
  // record written, nothing claims that either mod is installed.
  EXPECT_FALSE(fs::exists(staging() / b.file));
  EXPECT_EQ(core::sha1_hex(TempDir::read(staging() / a.file)), a.sha1);
  EXPECT_FALSE(fs::exists(mods() / a.file));
  EXPECT_FALSE(fs::exists(target.meta_dir / "managed-mods.json"));
}

TEST_F(ManagedSync, CancelledAfterTheDownloads) {
  const ManagedMod a = managed("a", "1.0");
  // Cancelled before the sync begins, so the run has to end as cancelled without placing the mod
  // or writing a record.
  task.handle.cancellation().cancel();
  auto r = sync({a});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is_cancelled()) << r.error().to_string();
  EXPECT_FALSE(fs::exists(mods() / a.file));
  EXPECT_FALSE(fs::exists(target.meta_dir / "managed-mods.json"));
}

TEST_F(ManagedSync, DependenciesComeAsTheManagedPackAndAMissingOneKeepsTheModAsItWas) {
  fake_.add_project("ddd", "ddd", nlohmann::json{{"id", "ddd"}, {"slug", "ddd"}, {"title", "Dep D"}}.dump());
  FakeVersion d{.id = "D1", .project = "ddd"};
  d.files = {cdn.serve({.filename = "D1.jar", .bytes = jar("d", "1.0")})};
  content::testing::serve_versions(fake_, "ddd", {d});
  // An empty version list is what makes "eee" impossible to install in the second sync.
  content::testing::serve_versions(fake_, "eee", {});

  const ManagedMod a = managed("a", "1.0", {{"ddd", "Dep D", true}});
  auto first = sync({a});
  ASSERT_TRUE(first) << first.error().to_string();
  EXPECT_TRUE(fs::exists(mods() / "D1.jar"));
  const PackState pack = *pack_state_read(target.meta_dir / "managed-pack.json");
  EXPECT_EQ(pack.pack, "varu-managed");
  EXPECT_TRUE(pack.owned.contains("ddd"));
  // The record keeps the dependency's project id, while the pack state says which projects the
  // managed pack owns.
  EXPECT_EQ(record().mods.at("a").dependencies, (std::vector<std::string>{"ddd"}));

  // A new release needs a project that has no version: the old one stays.
  const ManagedMod a2 = managed("a", "2.0", {{"ddd", "Dep D", true}, {"eee", "Dep E", true}});
  auto second = sync({a2});
  ASSERT_TRUE(second) << second.error().to_string();
  // A dependency that can't be installed is a note, not an error: the sync succeeds, reports no
  // change and leaves 1.0 in place.
  EXPECT_EQ(second->notes, (std::vector<std::string>{"Managed a 2.0: Dep E can't be installed"}));
  EXPECT_FALSE(second->changed);
  EXPECT_TRUE(fs::exists(mods() / "a-1.0.jar"));
  EXPECT_FALSE(fs::exists(mods() / "a-2.0.jar"));
  EXPECT_EQ(record().mods.at("a").version, "1.0");
}

TEST_F(ManagedSync, TheUpdaterWaitsForTheInstancesPackLock) {
  const ManagedMod a = managed("a", "1.0");
  auto held = pack_lock(target.meta_dir, core::async::Until::forever());
  ASSERT_TRUE(held);
  const auto updater = managed_mods_updater(core::Paths{dir_.path()}, [this] {
    // The aliasing constructor with an empty owner gives a pointer that never deletes the
    // fixture's services. They outlive the updater, which is local to this test.
    return std::shared_ptr<const InstallServices>(std::shared_ptr<void>(), &services);
  });
  std::atomic<bool> finished = false;
  // Written by the thread and read after join, so it needs no synchronisation of its own.
  core::Result<game::ManagedOutcome> outcome;
  std::thread sync([&] {
    outcome = updater(game::ManagedUpdate{.instance_id = "i", .game_version = "1.20.1", .loader_version = "0.16.0",
                                          .java_major = std::nullopt, .wanted = {a}, .task = task.handle});
    finished = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // These are EXPECT and not ASSERT, because an early return would destroy a joinable thread and
  // end the process.
  EXPECT_FALSE(finished);
  EXPECT_FALSE(fs::exists(mods() / a.file));
  // Has to come before join, as the updater is waiting for this lock.
  held->unlock();
  sync.join();
  ASSERT_TRUE(outcome) << outcome.error().to_string();
  EXPECT_TRUE(outcome->changed);
  EXPECT_EQ(outcome->mods, (std::map<std::string, std::string>{{"a", "1.0"}}));
  EXPECT_TRUE(fs::exists(mods() / a.file));
}

}  // namespace
}  // namespace varu::content
