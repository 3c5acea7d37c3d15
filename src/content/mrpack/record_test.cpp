/*
 * Checks how a modpack record is turned into JSON text and read back from `modpack.json` in a
 * `.varu` folder. One sample record goes through both the round trip and the comparison with the
 * committed file, while a barer one is held to text written out in the test. The reading tests put
 * hand-made JSON in the same place, to separate what is filled with defaults from what is refused.
 * Each test that touches the disk has its own temporary folder.
 */
#include "content/mrpack/record.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/command_error.h"
#include "core/json/sample_file_test_support.h"
#include "tests/support/temp_dir.h"

namespace varu::content {
namespace {

namespace fs = std::filesystem;
using varu::testing::TempDir;

// Shared by the round-trip test and the committed-bytes test, so a changed value here also changes
// the text expected in `pack_record.json`. The `PackFile` values go by position: path, size,
// SHA-1, SHA-512, optional, URLs.
PackRecord full_record() {
  PackRecord r;
  r.info.name = "Pack";
  r.info.version_id = "1.0";
  r.info.summary = "Fun";
  r.info.game_version = "1.20.1";
  r.info.loader = game::Loader::Fabric;
  r.info.loader_version = "0.15.0";
  r.info.files = {PackFile{"mods/a.jar", 3, std::string(40, 'a'), std::nullopt, true, {"https://cdn.modrinth.com/a"}}};
  r.info.total_bytes = 3;
  r.info.foreign_hosts = {"example.com"};
  r.info.overrides = {WrittenOverride{"options.txt", std::string(128, 'b')}};
  r.link = PackLink{"P", "V"};
  r.removed = {"mods/b.jar"};
  r.source_sha1 = std::string(40, 'c');
  return r;
}

// Compares the whole text, so key order, two-space indent and the missing final newline all count.
// An absent `sha1` inside a file entry is written as null, while an unset summary, loader version,
// link or source hash leaves out its key. The loader isn't set here, and its default comes out as
// "vanilla".
TEST(PackRecord, WritesTheFixtureBytes) {
  PackRecord r;
  r.info.name = "Pack";
  r.info.version_id = "1.0";
  r.info.game_version = "1.20.1";
  r.info.files = {PackFile{"mods/a.jar", 3, std::nullopt, "ff", false, {}}};
  r.info.total_bytes = 3;
  const std::string want = R"({
  "name": "Pack",
  "versionId": "1.0",
  "gameVersion": "1.20.1",
  "loader": "vanilla",
  "files": [
    {
      "path": "mods/a.jar",
      "size": 3,
      "sha1": null,
      "sha512": "ff",
      "optional": false,
      "urls": []
    }
  ],
  "totalBytes": 3,
  "foreignHosts": [],
  "overrides": []
})";
  EXPECT_EQ(*pack_record_text(r), want);
  r.link = PackLink{"P", "V"};
  r.source_sha1 = "s";
  // The optional keys follow `overrides`, the link before the source hash. No `removed` key stands
  // between them, since that list is empty.
  const std::string tail = R"(  "overrides": [],
  "link": {
    "projectId": "P",
    "versionId": "V"
  },
  "sourceSha1": "s"
})";
  EXPECT_TRUE(pack_record_text(r)->ends_with(tail)) << *pack_record_text(r);
}

TEST(PackRecord, WriteThenReadGivesTheSameRecord) {
  TempDir dir;
  EXPECT_EQ(*read_pack_record(dir / ".varu"), std::nullopt);  // no file: no record, no error
  // The default record is written over the full one, so any value left from the first pass would
  // break the second comparison.
  for (const PackRecord& r : {full_record(), PackRecord{}}) {
    ASSERT_TRUE(write_pack_record(dir / ".varu", r));
    const auto back = read_pack_record(dir / ".varu");
    ASSERT_TRUE(back) << back.error().to_string();
    EXPECT_EQ(*back, r);
  }
}

TEST(PackRecord, ReadsLooselyWhereTheRecordSaysAndRefusesDamage) {
  TempDir dir;
  const fs::path varu = dir / ".varu";
  dir.write(".varu/modpack.json",
            R"({"gameVersion": "1.20.1", "loader": "quilt", "link": null, "summary": null, "extra": [1],
                "files": [{"path": "a", "sha1": null}]})");
  const auto loose = read_pack_record(varu);
  // Two layers are checked: the outer result says that reading worked, the inner optional that
  // there was a record at all.
  ASSERT_TRUE(loose && *loose) << (loose ? "" : loose.error().to_string());
  EXPECT_EQ((*loose)->info.name, "");
  EXPECT_EQ((*loose)->info.loader, game::Loader::Quilt);
  EXPECT_FALSE((*loose)->link);
  ASSERT_EQ((*loose)->info.files.size(), 1u);
  // The entry gave just a path and a null `sha1`: the size falls back to 0, the flag to false and
  // the URLs to an empty list.
  EXPECT_EQ((*loose)->info.files[0], (PackFile{"a", 0, std::nullopt, std::nullopt, false, {}}));
  EXPECT_TRUE((*loose)->removed.empty());

  // Each text breaks one rule: no game version, a loader in the wrong letter case, an override
  // without its hash, a negative total, a fractional total, a repeated key, and more text after
  // the closing brace.
  for (const std::string damaged : {
           R"({"loader": "fabric"})",
           R"({"gameVersion": "1", "loader": "Fabric"})",
           R"({"gameVersion": "1", "loader": "fabric", "overrides": [{"path": "a"}]})",
           R"({"gameVersion": "1", "loader": "fabric", "totalBytes": -1})",
           R"({"gameVersion": "1", "loader": "fabric", "totalBytes": 1.5})",
           R"({"gameVersion": "1", "loader": "fabric", "name": "a", "name": "b"})",
           R"({"gameVersion": "1", "loader": "fabric"} [])",
       }) {
    dir.write(".varu/modpack.json", damaged);
    const auto got = read_pack_record(varu);
    ASSERT_FALSE(got) << damaged;
    const core::CommandError e = core::command_error_from_core(got.error());
    EXPECT_EQ(e.code, "modpack_record_unreadable") << damaged;
    EXPECT_EQ(e.message, "This instance's modpack record is damaged.");
    ASSERT_TRUE(e.detail);
    EXPECT_TRUE(e.detail->starts_with((varu / "modpack.json").string() + ": ")) << *e.detail;
  }
  // A folder in the file's place can't be read: Io on the file.
  fs::remove(varu / "modpack.json");
  // The damaged file has to go first, because a folder can't be created where a regular file
  // stands.
  fs::create_directories(varu / "modpack.json");
  const auto unreadable = read_pack_record(varu);
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().get<core::IoError>()->path, varu / "modpack.json");
}

// The record with every optional member set, held to the committed bytes
// (the bare record's bytes are held above).
TEST(PackRecord, FullRecordWritesTheCommittedBytes) {
  const std::string text = *pack_record_text(full_record());
  EXPECT_EQ(core::json::testing::committed_sample("src/content/mrpack/testdata/pack_record.json", text), text);
}

}  // namespace
}  // namespace varu::content
