/*
 * Checks the retarget snapshot on real folders: taken, read, restored, and restored again after a
 * stop at different points. The fixture builds an instance, takes it through a made-up retarget
 * and then compares the disk with the first state. The tests share that path, so a change to
 * `before_state` or `retarget_changes` has to be matched in `expect_restored`. The JSON texts are
 * compared whole, which fixes their key order and spacing.
 */
#include "content/retarget/undo.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "tests/support/temp_dir.h"

namespace varu::content {
namespace {

namespace fs = std::filesystem;
using varu::testing::TempDir;

class RetargetUndo : public ::testing::Test {
 protected:
  TempDir dir;
  // Members are initialised in the order they are declared, so `dir` has to stay above the paths,
  // and the paths above `target`.
  fs::path game = dir / "i" / "minecraft";
  fs::path meta = dir / "i" / ".varu";
  fs::path undo = meta / "retarget-undo";
  ContentTarget target{.id = "i", .game_version = "1.21", .game_dir = game, .meta_dir = meta};

  void put(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }
  // The instance before the move.
  void before_state() {
    // One jar at the top and one in a subfolder, so the copy has to go down a level. "pack.json"
    // and "managed-pack.json" are absent on purpose.
    put(game / "mods" / "a.jar", "a");
    put(game / "mods" / "sub" / "b.jar", "b");
    put(meta / "content.json", "{\"old\":1}");
    put(meta / "managed-mods.json", "{}");
  }
  // What a retarget then changes.
  void retarget_changes() {
    // Removes only the live name; the snapshot's hard link keeps the bytes.
    fs::remove(game / "mods" / "a.jar");
    put(game / "mods" / "new.jar", "new");
    // The stream rewrites this file in place. The snapshot survives that because records are
    // copied, while jars are linked; no test jar is rewritten while a snapshot holds it.
    put(meta / "content.json", "{\"new\":1}");
    put(meta / "pack.json", "{\"owned\":{}}");
    fs::remove(meta / "managed-mods.json");
  }
  void expect_restored() {
    EXPECT_EQ(TempDir::read(game / "mods" / "a.jar"), "a");
    EXPECT_EQ(TempDir::read(game / "mods" / "sub" / "b.jar"), "b");
    // The folder is swapped whole, not merged, so a jar the retarget added goes too.
    EXPECT_FALSE(fs::exists(game / "mods" / "new.jar"));
    EXPECT_EQ(TempDir::read(meta / "content.json"), "{\"old\":1}");
    EXPECT_EQ(TempDir::read(meta / "managed-mods.json"), "{}");
    EXPECT_FALSE(fs::exists(meta / "pack.json"));  // the retarget made it: it goes
    EXPECT_FALSE(fs::exists(undo));
    EXPECT_FALSE(fs::exists(game / "mods.undo-tmp"));
  }
};

TEST_F(RetargetUndo, SnapshotAndRestore) {
  before_state();
  const Before before{"1.21", game::Loader::Fabric, "0.16.0", 3};
  ASSERT_TRUE(retarget_snapshot(meta, game, before));
  EXPECT_EQ(TempDir::read(undo / "undo.json"),
            "{\n  \"gameVersion\": \"1.21\",\n  \"loader\": \"fabric\",\n  \"loaderVersion\": \"0.16.0\",\n"
            "  \"optimized\": 3\n}");
  // The same inode number on both sides shows one file with two names, where a copy would have its
  // own.
  struct stat live {}, kept {};
  ASSERT_EQ(::stat((game / "mods" / "sub" / "b.jar").c_str(), &live), 0);
  ASSERT_EQ(::stat((undo / "mods" / "sub" / "b.jar").c_str(), &kept), 0);
  EXPECT_EQ(live.st_ino, kept.st_ino);  // hard-linked
  EXPECT_FALSE(fs::exists(undo / "pack.json"));
  EXPECT_EQ(retarget_undo_read(target), before);
  const auto age = retarget_undo_age(target);
  ASSERT_TRUE(age);
  // The time is given in UTC, hence the closing "Z"; its value depends on the run and isn't
  // compared.
  EXPECT_TRUE(age->second.ends_with("Z")) << age->second;

  // A second snapshot replaces the first.
  ASSERT_TRUE(retarget_snapshot(meta, game, Before{"1.21", game::Loader::Fabric, "0.16.0", 3}));
  retarget_changes();
  ASSERT_TRUE(retarget_restore(meta, game));
  expect_restored();
  EXPECT_FALSE(retarget_undo_read(target));
}

TEST_F(RetargetUndo, UnreadableRecordsAreNoSnapshot) {
  EXPECT_FALSE(retarget_undo_read(target));
  // In turn: no text, the required keys missing, a loader name in the wrong case, a negative
  // revision for an unsigned field, and a key given twice.
  for (const char* text : {"", "{}", R"({"gameVersion":"1.21","loader":"Fabric"})",
                           R"({"gameVersion":"1.21","loader":"fabric","optimized":-1})",
                           R"({"gameVersion":"1.21","loader":"fabric","loader":"quilt"})"}) {
    put(undo / "undo.json", text);
    EXPECT_FALSE(retarget_undo_read(target)) << text;
  }
  // A null optional value reads as absent and an unknown key is ignored, so neither makes the
  // snapshot unreadable.
  put(undo / "undo.json", R"({"gameVersion":"1.20.1","loader":"vanilla","loaderVersion":null,"extra":1})");
  EXPECT_EQ(retarget_undo_read(target), (Before{"1.20.1", game::Loader::Vanilla, std::nullopt, std::nullopt}));
  EXPECT_EQ(before_text(Before{"1.20.1", game::Loader::Vanilla, std::nullopt, std::nullopt}),
            "{\n  \"gameVersion\": \"1.20.1\",\n  \"loader\": \"vanilla\"\n}");
}

TEST_F(RetargetUndo, ARestoreKilledAtEachStepCanBeRunAgain) {
  // Each case leaves the folders as a restore killed at that point would.
  const struct {
    const char* name;
    // A plain function pointer is enough, since the lambdas capture nothing; the folders come in
    // as arguments.
    void (*stop)(const fs::path& game, const fs::path& undo);
  } cases[] = {
      {"before it began", [](const fs::path&, const fs::path&) {}},
      {"after a leftover tmp appeared",
       [](const fs::path& game, const fs::path&) { fs::create_directories(game / "mods.undo-tmp" / "junk"); }},
      {"after the live mods moved aside",
       [](const fs::path& game, const fs::path&) { fs::rename(game / "mods", game / "mods.undo-tmp"); }},
      {"after the snapshot's mods moved in",
       [](const fs::path& game, const fs::path& undo) {
         // The two renames of the swap, done by hand. What is left is `undo.json` without the
         // snapshot's mods, which the restore takes as a finished swap.
         fs::rename(game / "mods", game / "mods.undo-tmp");
         fs::rename(undo / "mods", game / "mods");
       }},
      {"after the tmp folder went",
       [](const fs::path& game, const fs::path& undo) {
         fs::rename(game / "mods", game / "mods.undo-tmp");
         fs::rename(undo / "mods", game / "mods");
         fs::remove_all(game / "mods.undo-tmp");
       }},
      {"after some records were copied back",
       [](const fs::path& game, const fs::path& undo) {
         fs::rename(game / "mods", game / "mods.undo-tmp");
         fs::rename(undo / "mods", game / "mods");
         fs::remove_all(game / "mods.undo-tmp");
         // Only the first record is back: "pack.json" from the retarget is still live and
         // "managed-mods.json" still missing. The rerun has to copy, delete and bring back.
         fs::copy_file(undo / "content.json", undo.parent_path() / "content.json",
                       fs::copy_options::overwrite_existing);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one temporary folder, so each starts from an empty instance.
    fs::remove_all(dir / "i");
    before_state();
    ASSERT_TRUE(retarget_snapshot(meta, game, Before{"1.21", game::Loader::Fabric, std::nullopt, std::nullopt}));
    retarget_changes();
    c.stop(game, undo);
    auto r = retarget_restore(meta, game);
    ASSERT_TRUE(r) << r.error().to_string();
    expect_restored();
  }
}

TEST_F(RetargetUndo, AFailedSwapPutsTheLiveModsBack) {
  before_state();
  ASSERT_TRUE(retarget_snapshot(meta, game, Before{"1.21", game::Loader::Fabric, std::nullopt, std::nullopt}));
  retarget_changes();
  // The snapshot's mods folder is gone while undo.json is not: nothing to swap in,
  // and without undo.json the rename fails.
  fs::remove_all(undo / "mods");
  fs::remove(undo / "undo.json");
  auto r = retarget_restore(meta, game);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is<core::IoError>());
  // "new.jar" belongs to the state after the retarget, so finding it shows that the live folder
  // came back from "mods.undo-tmp".
  EXPECT_TRUE(fs::exists(game / "mods" / "new.jar"));
  EXPECT_FALSE(fs::exists(game / "mods.undo-tmp"));
  // The failure returns before the records and the final delete, so the snapshot folder stays.
  EXPECT_TRUE(fs::exists(undo));
}

TEST_F(RetargetUndo, CopyDirOfAMissingFolderMakesAnEmptyOne) {
  // An instance without mods relies on this: its snapshot still needs a mods folder, or the
  // restore would skip the swap and leave the new mods in place.
  ASSERT_TRUE(copy_dir(dir / "nothing", dir / "copy" / "deep"));
  EXPECT_TRUE(fs::is_directory(dir / "copy" / "deep"));
  EXPECT_TRUE(fs::is_empty(dir / "copy" / "deep"));
}

// What a kept snapshot answers: the record's keys as `undo.json` has them,
// absent values left out, then the time.
TEST(RetargetKept, AnswersTheRecordThenItsTime) {
  // Without an indent, `dump` writes one line, so the text shows the exact key order with
  // `changedAt` last.
  EXPECT_EQ(retarget_kept_json(Before{"1.21", game::Loader::Quilt, "0.26.0", 4}, "2026-12-28T10:00:00Z").dump(),
            R"({"gameVersion":"1.21","loader":"quilt","loaderVersion":"0.26.0","optimized":4,)"
            R"("changedAt":"2026-12-28T10:00:00Z"})");
  EXPECT_EQ(retarget_kept_json(Before{"1.20.1", game::Loader::Vanilla, std::nullopt, std::nullopt}, "t").dump(),
            R"({"gameVersion":"1.20.1","loader":"vanilla","changedAt":"t"})");
}

}  // namespace
}  // namespace varu::content
