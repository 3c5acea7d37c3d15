#include "game/install/pipeline.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>

#include <thread>

#include "core/task.h"
#include "game/instance/install_stamp.h"
#include "game/meta/version_json_read.h"
#include "game/instance/instance_tasks.h"
#include "game/state/recording_sink_test_support.h"
#include "tests/support/fake_install.h"

namespace varu::game {
namespace {

namespace fs = std::filesystem;
using testing::InstallRig;

std::size_t downloads(const testing::FakeMojang& m) {
  std::size_t n = 0;
  for (const auto& r : m.requests())
    if (r.path.starts_with("/libraries") || r.path.starts_with("/assets") || r.path.starts_with("/log_configs") ||
        r.path.find(".jar") != std::string::npos)
      ++n;
  return n;
}

TEST(InstallGame, VanillaFromEmptyThenNothingTwice) {
  InstallRig rig;
  const auto& v = rig.mojang.add_version({.id = "1.20.1", .libraries = 3, .assets = 5});
  rig.add_instance("inst", "1.20.1");

  auto prepared = rig.install("inst");
  ASSERT_TRUE(prepared) << prepared.error().to_string();
  for (const auto& lib : v.libraries) EXPECT_TRUE(fs::exists(rig.dir / "store/libraries" / lib.store_path)) << lib.path;
  EXPECT_TRUE(fs::exists(rig.paths.version_jar_path("1.20.1")));
  EXPECT_TRUE(fs::exists(rig.paths.log_configs_dir() / "client-1.12.xml"));
  for (const auto& o : v.objects) EXPECT_TRUE(fs::exists(rig.paths.asset_objects_dir() / o.store_path)) << o.path;
  EXPECT_TRUE(fs::exists(rig.paths.asset_index_path(v.asset_index_id)));

  auto stamp = read_install_stamp(rig.paths, "inst");
  ASSERT_TRUE(stamp);
  EXPECT_EQ(stamp->key, "1.20.1|vanilla|");
  EXPECT_EQ(stamp->versionId, "1.20.1");
  EXPECT_EQ(stamp->vanillaSha1, v.json.sha1);
  EXPECT_EQ(stamp->assetIndex, v.asset_index_id);
  EXPECT_FALSE(stamp->java.runtime);  // a configured Java
  EXPECT_EQ(stamp->java.component, "java-runtime-gamma");
  EXPECT_FALSE(stamp->nativesDir);
  EXPECT_FALSE(stamp->gameAssets);
  EXPECT_EQ(stamp->files, v.libraries.size() + 1 /*natives lib*/ + 1 /*jar*/ + 1 /*log*/ + v.objects.size());
  EXPECT_EQ(prepared->stamp, *stamp);
  auto stored = parse_version_json(testing::TempDir::read(instance_version_json_path(rig.paths, "inst")), "v");
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, prepared->version);
  EXPECT_EQ(prepared->class_path.back(), rig.paths.version_jar_path("1.20.1"));
  // The stamp is the last file written.
  EXPECT_GE(fs::last_write_time(install_stamp_path(rig.paths, "inst")),
            fs::last_write_time(instance_version_json_path(rig.paths, "inst")));

  const std::size_t first = downloads(rig.mojang);
  const fs::path version_file = instance_version_json_path(rig.paths, "inst");
  fs::last_write_time(version_file, fs::last_write_time(version_file) - std::chrono::hours(1));
  const auto version_mtime = fs::last_write_time(version_file);
  struct stat before{};
  ASSERT_EQ(::stat(version_file.c_str(), &before), 0);
  ASSERT_TRUE(rig.install("inst"));
  EXPECT_EQ(downloads(rig.mojang), first);  // the second install downloads nothing
  // The unchanged version document is left as it was; the stamp is still the install's.
  struct stat after{};
  ASSERT_EQ(::stat(version_file.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(fs::last_write_time(version_file), version_mtime);
  ASSERT_TRUE(read_install_stamp(rig.paths, "inst"));
  EXPECT_EQ(read_install_stamp(rig.paths, "inst")->vanillaSha1, v.json.sha1);

  // A second instance of the same version shares every store file.
  const std::size_t files = rig.store_file_count();
  rig.add_instance("other", "1.20.1");
  ASSERT_TRUE(rig.install("other"));
  EXPECT_EQ(rig.store_file_count(), files);
  EXPECT_EQ(downloads(rig.mojang), first);
}

TEST(InstallGame, FaultsWriteNoStampAndTheNextInstallResumes) {
  InstallRig rig;
  const auto& v = rig.mojang.add_version({.id = "1.20.1", .libraries = 3, .assets = 4});
  rig.add_instance("inst", "1.20.1");

  // The service failing after the manifest: the version document can't be had.
  rig.mojang.set_status(v.json.path, 503);
  auto r = rig.install("inst");
  ASSERT_FALSE(r);
  EXPECT_FALSE(fs::exists(install_stamp_path(rig.paths, "inst")));
  rig.mojang.clear_override(v.json.path);

  // A library whose served bytes don't match its SHA-1.
  rig.mojang.set_body(v.libraries[1].path, std::string(v.libraries[1].size, 'x'));
  r = rig.install("inst");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is<core::HashMismatchError>()) << r.error().to_string();
  EXPECT_FALSE(fs::exists(install_stamp_path(rig.paths, "inst")));
  EXPECT_FALSE(fs::exists(rig.dir / "store/libraries" / v.libraries[1].store_path));
  rig.mojang.clear_override(v.libraries[1].path);

  // Healthy again: only what is missing is fetched.
  rig.mojang.clear_requests();
  ASSERT_TRUE(rig.install("inst"));
  EXPECT_TRUE(read_install_stamp(rig.paths, "inst"));
  std::size_t library_requests = 0;
  for (const auto& req : rig.mojang.requests())
    if (req.path.starts_with("/libraries/")) ++library_requests;
  EXPECT_EQ(library_requests, 1u);  // the one that had failed
}

TEST(InstallGame, CancelledBeforeTheDownloads) {
  InstallRig rig;
  rig.mojang.add_version({.id = "1.20.1", .libraries = 2, .assets = 2});
  rig.add_instance("inst", "1.20.1");
  auto task = core::create_detached_task("install");
  task.handle.cancellation().cancel();
  auto r = install_game(rig.game, rig.services, task.handle, "inst", false);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is_cancelled());
  EXPECT_EQ(downloads(rig.mojang), 0u);
  EXPECT_FALSE(fs::exists(install_stamp_path(rig.paths, "inst")));
}

TEST(InstallGame, UnknownVersionAndRepair) {
  InstallRig rig;
  rig.mojang.add_version({.id = "1.20.1", .libraries = 1});
  rig.add_instance("inst", "9.9");
  auto count_manifest = [&] {
    std::size_t n = 0;
    for (const auto& req : rig.mojang.requests())
      if (req.path.ends_with("version_manifest_v2.json")) ++n;
    return n;
  };
  auto r = rig.install("inst");
  ASSERT_FALSE(r);
  const auto* area = r.error().get<core::AreaError>();
  ASSERT_TRUE(area);
  EXPECT_EQ(area->said.code, "version_not_found");
  EXPECT_EQ(count_manifest(), 2u);  // the fresh copy, then once more from the server

  // Repair: the stamp goes first and the first fetch already asks the server.
  rig.dir.write("instances/inst/.varu/install.json", "{}");
  rig.mojang.clear_requests();
  ASSERT_FALSE(rig.install("inst", true));
  EXPECT_EQ(count_manifest(), 1u);
  EXPECT_FALSE(fs::exists(install_stamp_path(rig.paths, "inst")));

  rig.add_instance("bad", "1..2");
  r = rig.install("bad");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is<core::InvalidInputError>());
}

}  // namespace
}  // namespace varu::game

namespace varu::game {
namespace {

using test_support::RecordingSink;

TEST(InstallTask, OneTaskPerInstanceAndItsEvents) {
  InstallRig rig;
  auto sink = std::make_shared<RecordingSink>();
  rig.game->set_event_sink(sink);
  rig.mojang.add_version({.id = "1.20.1", .libraries = 2, .assets = 40});
  rig.add_instance("inst", "1.20.1");

  auto first = start_install_task(rig.game, "inst", false);
  auto second = start_install_task(rig.game, "inst", true);
  EXPECT_TRUE(first.fresh);
  EXPECT_FALSE(second.fresh);  // the running task is handed back
  EXPECT_EQ(first.entry.task, second.entry.task);
  ASSERT_TRUE(rig.game->subscribe_running("inst"));
  EXPECT_TRUE(read_install_stamp(rig.paths, "inst"));

  // The end is announced after the waiters are woken: wait for its list.
  EXPECT_TRUE(sink->wait([](const test_support::Recorded& r) { return r.lists > 0; }));
  auto seen = sink->taken();
  ASSERT_GE(seen.states.size(), 2u);
  EXPECT_EQ(seen.states.front().state, InstanceState::Installing);
  EXPECT_EQ(seen.states.back().state, InstanceState::Idle);
  EXPECT_GE(seen.lists, 1);
}

TEST(InstallTask, FailureReachesTheWaiter) {
  InstallRig rig;
  rig.mojang.add_version({.id = "1.20.1", .libraries = 1});
  rig.add_instance("inst", "2.0");
  start_install_task(rig.game, "inst", false);
  auto r = rig.game->subscribe_running("inst");
  ASSERT_FALSE(r);
  ASSERT_TRUE(r.error().get<core::AreaError>());
  EXPECT_EQ(r.error().get<core::AreaError>()->said.code, "version_not_found");
}

}  // namespace
}  // namespace varu::game

namespace varu::game {
namespace {

TEST(InstallGame, StaleAssetIndexIsFetchedAgainMatchingOneReused) {
  InstallRig rig;
  const auto& v = rig.mojang.add_version({.id = "1.20.1", .libraries = 1, .assets = 3});
  rig.add_instance("inst", "1.20.1");
  ASSERT_TRUE(rig.install("inst"));
  const auto index_file = rig.paths.asset_index_path(v.asset_index_id);
  const std::string good = testing::TempDir::read(index_file);
  const auto index_requests = [&] {
    std::size_t n = 0;
    for (const auto& r : rig.mojang.requests())
      if (r.path == v.asset_index->path) ++n;
    return n;
  };
  const std::size_t first = index_requests();

  ASSERT_TRUE(rig.install("inst", true));  // a matching index is reused even under repair
  EXPECT_EQ(index_requests(), first);

  rig.dir.write(fs::relative(index_file, rig.dir.path()).string(), R"({"objects":{}})");
  ASSERT_TRUE(rig.install("inst"));
  EXPECT_EQ(index_requests(), first + 1);
  EXPECT_EQ(testing::TempDir::read(index_file), good);
}

}  // namespace
}  // namespace varu::game
