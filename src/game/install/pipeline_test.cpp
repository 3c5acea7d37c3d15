#include "game/install/pipeline.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <thread>

#include "core/task.h"
#include "core/util/hash.h"
#include "core/util/time.h"
#include "game/instance/install_stamp.h"
#include "game/meta/version_json_read.h"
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
  EXPECT_EQ(stamp->version_id, "1.20.1");
  EXPECT_EQ(stamp->vanilla_sha1, v.json.sha1);
  EXPECT_EQ(stamp->asset_index, v.asset_index_id);
  EXPECT_FALSE(stamp->java.runtime);  // a configured Java
  EXPECT_EQ(stamp->java.component, "java-runtime-gamma");
  EXPECT_FALSE(stamp->natives_dir);
  EXPECT_FALSE(stamp->game_assets);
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
  // The unchanged version document is left as it was.
  struct stat after{};
  ASSERT_EQ(::stat(version_file.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(fs::last_write_time(version_file), version_mtime);
  // The stamp is the re-install's, the same but for its time.
  auto restamped = read_install_stamp(rig.paths, "inst");
  ASSERT_TRUE(restamped);
  // Compared as times: the texts drop a fraction's trailing zeros, so
  // "…20.11Z" comes after "…20.118Z" as a text.
  const auto first_at = core::parse_rfc3339(stamp->installed_at);
  const auto again_at = core::parse_rfc3339(restamped->installed_at);
  ASSERT_TRUE(first_at && again_at) << stamp->installed_at << " " << restamped->installed_at;
  EXPECT_GE(core::unix_ms_of(*again_at), core::unix_ms_of(*first_at));
  restamped->installed_at = stamp->installed_at;
  EXPECT_EQ(*restamped, *stamp);
  // The last stamp's bytes, swapped out, are gone once the install's result is.
  for (const auto& entry : fs::directory_iterator(install_stamp_path(rig.paths, "inst").parent_path()))
    EXPECT_FALSE(entry.path().filename().string().ends_with(".tmp")) << entry.path();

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

namespace varu::game {
namespace {

// What a re-install did: the files it fetched, the store it left (each
// file's SHA-1 by its path below the data folder), the stamp's counts and
// whether the record of placed files was left as it was (the fast path) or
// written again (the full check).
struct WarmOutcome {
  std::vector<std::string> fetched;
  std::map<std::string, std::string> store;
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  bool record_kept = false;
};

using Change = std::function<void(const testing::InstallRig&, const testing::FakeVersion&)>;

WarmOutcome warm_reinstall(const Change& change, bool keep_record) {
  WarmOutcome out;
  testing::InstallRig rig;
  const auto& v = rig.mojang.add_version({.id = "1.20.1", .libraries = 3, .assets = 5});
  rig.add_instance("inst", "1.20.1");
  EXPECT_TRUE(rig.install("inst"));
  change(rig, v);
  const fs::path record = placed_files_path(rig.paths, "inst");
  if (!keep_record) fs::remove(record);
  // A second name holds the record's inode, so a record written again can't
  // get the same one.
  const fs::path held = record.string() + ".held";
  auto kept = [&] {
    struct stat a{}, b{};
    return ::stat(record.c_str(), &a) == 0 && ::stat(held.c_str(), &b) == 0 && a.st_ino == b.st_ino;
  };
  std::error_code ec;
  fs::create_hard_link(record, held, ec);
  rig.mojang.clear_requests();
  auto prepared = rig.install("inst");
  EXPECT_TRUE(prepared) << prepared.error().to_string();
  if (!prepared) return out;
  for (const auto& r : rig.mojang.requests())
    if (!r.path.ends_with("version_manifest_v2.json")) out.fetched.push_back(r.path);
  std::ranges::sort(out.fetched);
  for (const auto& e : fs::recursive_directory_iterator(rig.dir.path() / "store"))
    if (e.is_regular_file())
      out.store[fs::relative(e.path(), rig.dir.path()).string()] =
          core::sha1_hex(testing::TempDir::read(e.path()));
  out.files = prepared->stamp.files;
  out.bytes = prepared->stamp.bytes;
  out.record_kept = kept();
  // Whatever the path, the next re-install finds everything as recorded.
  fs::remove(held, ec);
  fs::create_hard_link(record, held, ec);
  EXPECT_FALSE(ec) << ec.message();
  EXPECT_TRUE(rig.install("inst"));
  EXPECT_TRUE(kept());
  return out;
}

// Rewrites a file in place with other bytes of the same size, dated a
// second later (as an edit after the install would be).
void scribble(const fs::path& file) {
  std::string bytes = testing::TempDir::read(file);
  for (char& c : bytes) c = static_cast<char>(c ^ 0x5a);
  const auto when = fs::last_write_time(file);
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
  fs::last_write_time(file, when + std::chrono::seconds(1));
}

TEST(InstallGame, WarmReinstallGivesTheFullChecksResult) {
  const struct {
    const char* name;
    Change change;
    bool fast;  // nothing differs from the record: no file is checked again
  } cases[] = {
      {"nothing changed", [](const auto&, const auto&) {}, true},
      {"an asset object changed, same size",
       [](const auto& rig, const auto& v) { scribble(rig.paths.asset_objects_dir() / v.objects[0].store_path); },
       false},
      {"a library missing",
       [](const auto& rig, const auto& v) { fs::remove(rig.dir / "store/libraries" / v.libraries[1].store_path); },
       false},
      {"the client jar truncated",
       [](const auto& rig, const auto&) {
         const fs::path jar = rig.paths.version_jar_path("1.20.1");
         fs::resize_file(jar, fs::file_size(jar) / 2);
       },
       false},
      {"an asset object replaced by a copy of itself, same time",
       [](const auto& rig, const auto& v) {
         const fs::path file = rig.paths.asset_objects_dir() / v.objects[1].store_path;
         const auto when = fs::last_write_time(file);
         fs::copy_file(file, file.string() + ".copy");
         fs::last_write_time(file.string() + ".copy", when);
         fs::rename(file.string() + ".copy", file);
       },
       false},
      {"the asset index changed, same size",
       [](const auto& rig, const auto& v) { scribble(rig.paths.asset_index_path(v.asset_index_id)); }, false},
      {"the asset index missing",
       [](const auto& rig, const auto& v) { fs::remove(rig.paths.asset_index_path(v.asset_index_id)); }, false},
      {"an asset object missing and a library changed",
       [](const auto& rig, const auto& v) {
         fs::remove(rig.paths.asset_objects_dir() / v.objects[2].store_path);
         scribble(rig.dir / "store/libraries" / v.libraries[0].store_path);
       },
       false},
  };
  // Each against the same re-install without the record of placed files
  // (as after an install made before there was one): the full check.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const WarmOutcome fast = warm_reinstall(c.change, true);
    const WarmOutcome full = warm_reinstall(c.change, false);
    EXPECT_EQ(fast.record_kept, c.fast);
    EXPECT_EQ(fast.fetched, full.fetched);
    EXPECT_EQ(fast.store, full.store);
    EXPECT_EQ(fast.files, full.files);
    EXPECT_EQ(fast.bytes, full.bytes);
  }
}

}  // namespace
}  // namespace varu::game
