/*
 * Checks the record's file format against literal JSON and the currency check against small files
 * in a temporary mods folder. The steps within a test build on each other: the same record and
 * folder are changed bit by bit, so the order of the expectations matters.
 */
#include "game/instance/managed_record.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/temp_dir.h"

namespace varu::game {
namespace {

namespace fs = std::filesystem;
using varu::testing::TempDir;

// `id` is copied, not moved, as it also gives the name and the file. `managed_record_current`
// looks for the recorded file name and never for this one.
ManagedMod wanted(std::string id, std::string sha1, std::vector<std::string> deps = {}) {
  ManagedMod m;
  m.id = id;
  m.name = id;
  m.file = id + ".jar";
  m.sha1 = std::move(sha1);
  for (auto& d : deps) m.dependencies.push_back({std::move(d), "T", true});
  return m;
}

TEST(ManagedRecord, ReadAndWrite) {
  TempDir dir;
  const fs::path path = dir / ".varu" / "managed-mods.json";
  EXPECT_EQ(*managed_record_read(path), ManagedRecord{});

  dir.write(".varu/managed-mods.json", R"({"other": 1, "mods": {"a": {}, "b": {"version": "1.2", "file": "b.jar",
      "sha1": "ff", "size": 7, "dependencies": ["x"], "extra": true}}, "foreign": {"c": "mine.jar"}})");
  auto record = managed_record_read(path);
  ASSERT_TRUE(record) << record.error().to_string();
  // An entry without fields is accepted and takes the defaults.
  EXPECT_EQ(record->mods.at("a"), ManagedInstalled{});
  EXPECT_EQ(record->mods.at("b"), (ManagedInstalled{"1.2", "b.jar", "ff", 7, {"x"}}));
  EXPECT_EQ(record->foreign.at("c"), "mine.jar");

  ASSERT_TRUE(managed_record_write(path, *record));
  // The unknown keys "other" and "extra" were skipped on reading, so they don't survive the round
  // trip.
  EXPECT_EQ(TempDir::read(path), R"({
  "mods": {
    "a": {
      "version": "",
      "file": "",
      "sha1": "",
      "size": 0,
      "dependencies": []
    },
    "b": {
      "version": "1.2",
      "file": "b.jar",
      "sha1": "ff",
      "size": 7,
      "dependencies": [
        "x"
      ]
    }
  },
  "foreign": {
    "c": "mine.jar"
  }
})");
  record->foreign.clear();
  record->mods.clear();
  ASSERT_TRUE(managed_record_write(path, *record));
  EXPECT_EQ(TempDir::read(path), "{\n  \"mods\": {}\n}");

  // In turn: empty text, a repeated top-level key, a repeated mod id, a number given as text, and
  // an array where an object belongs.
  for (const char* bad : {"", R"({"mods": {}, "mods": {}})", R"({"mods": {"a": {}, "a": {}}})",
                          R"({"mods": {"a": {"size": "7"}}})", R"({"mods": []})"}) {
    dir.write(".varu/managed-mods.json", bad);
    auto r = managed_record_read(path);
    ASSERT_FALSE(r) << bad;
    ASSERT_TRUE(r.error().is<core::JsonError>()) << bad;
    EXPECT_EQ(r.error().get<core::JsonError>()->context, path.string());
  }
}

TEST(ManagedRecord, DependencyIdsAreSorted) {
  EXPECT_EQ(managed_dependency_ids(wanted("a", "1", {"zz", "aa", "mm"})), (std::vector<std::string>{"aa", "mm", "zz"}));
}

TEST(ManagedRecord, Current) {
  TempDir dir;
  const fs::path mods = dir / "mods";
  fs::create_directories(mods);
  const auto touch = [&](const std::string& name) { std::ofstream(mods / name) << "x"; };
  ManagedRecord record;
  EXPECT_TRUE(managed_record_current(record, {}, mods));
  record.mods["a"] = {"1", "a.jar", "s1", 1, {"d1", "d2"}};
  // Nothing is wanted but "a" is still recorded, so a sync has to remove it.
  EXPECT_FALSE(managed_record_current(record, {}, mods));

  // The dependencies are given as d2, d1 against the recorded d1, d2; sorting makes them equal, so
  // only the missing file fails the first check.
  const std::vector<ManagedMod> list = {wanted("a", "s1", {"d2", "d1"})};
  EXPECT_FALSE(managed_record_current(record, list, mods));  // the file is gone
  touch("a.jar.disabled");
  EXPECT_TRUE(managed_record_current(record, list, mods));  // turned off counts
  EXPECT_FALSE(managed_record_current(record, {wanted("a", "s2", {"d1", "d2"})}, mods));  // a new release
  // Same hash, but the recorded d2 is no longer a dependency.
  EXPECT_FALSE(managed_record_current(record, {wanted("a", "s1", {"d1"})}, mods));
  // "b" is wanted but has neither a recorded nor a foreign entry.
  EXPECT_FALSE(managed_record_current(record, {wanted("a", "s1", {"d1", "d2"}), wanted("b", "s")}, mods));

  // A foreign copy counts only while its file is there.
  record.foreign["b"] = "mine.jar";
  const std::vector<ManagedMod> both = {wanted("a", "s1", {"d1", "d2"}), wanted("b", "s")};
  EXPECT_FALSE(managed_record_current(record, both, mods));
  touch("mine.jar");
  EXPECT_TRUE(managed_record_current(record, both, mods));
  fs::remove(mods / "mine.jar");
  // The foreign entry for "b" stays in the record with its file gone; the launcher's own entry and
  // jar now satisfy the mod.
  record.mods["b"] = {"1", "b.jar", "s", 1, {}};
  touch("b.jar");
  EXPECT_TRUE(managed_record_current(record, both, mods));
}

}  // namespace
}  // namespace varu::game
