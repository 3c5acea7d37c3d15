/*
 * Checks the share pack from plan to installed files, on real archives and folders under a
 * temporary directory. A small recipe is turned into a plan, the plan into index text and then
 * into an archive, which is read back with libzip or unpacked into a game folder. The other tests
 * cover a write that can't finish and the renaming of turned-off files, where links, folders and
 * missing files must be left alone. Each test builds its own recipe and directory, so none depends
 * on another having run.
 */
#include "content/share/pack.h"

#include <zip.h>

#include <gtest/gtest.h>

#include <ctime>
#include <tuple>

#include "content/mrpack/link_cases_test_support.h"
#include "content/mrpack/mrpack_test_support.h"
#include "content/mrpack/overrides.h"
#include "core/command_error.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace varu::content {
namespace {

namespace fs = std::filesystem;

// The tests pick entries by position: `content[0]` is the enabled mod and `content[1]` the
// turned-off resource pack, so a new entry belongs at the end. The two files differ in depth,
// which makes both a top-level and a nested override path pass through the archive.
Spec fabric_spec() {
  Spec s;
  s.name = "Pack";
  s.minecraft = "1.21.1";
  s.loader = {SpecLoaderKind::Fabric, "0.16.9"};
  s.content = {{SpecContentKind::Mod, "AA", "v1", std::string(40, 'a'), "sodium.jar", true},
               {SpecContentKind::ResourcePack, "BB", "v2", std::string(40, 'b'), "faithful.zip", false}};
  s.files = {{"options.txt", "fov:0.5\n"}, {"config/sodium.json", "{}"}};
  return s;
}

// One archive member by name and unpacked bytes; the defaulted equality lets a whole archive be
// compared as a vector, order included.
struct Entry {
  std::string name;
  std::string bytes;
  bool operator==(const Entry&) const = default;
};

// Returns the members in archive order, not sorted, so callers also check where the index stands.
// Along the way it holds each member to deflate compression and to one fixed timestamp; a failure
// there is reported under the member's name while reading goes on.
std::vector<Entry> read_zip(const fs::path& path) {
  std::vector<Entry> out;
  int error = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_RDONLY, &error);
  EXPECT_NE(z, nullptr);
  if (!z) return out;
  for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(z, static_cast<zip_uint64_t>(i), 0, &st);
    EXPECT_EQ(st.comp_method, ZIP_CM_DEFLATE) << st.name;
    std::tm when{};
    localtime_r(&st.mtime, &when);  // the DOS time is local
    // `tm_year` counts from 1900 and `tm_mon` from 0, so 80, 0, 1 is 1 January 1980, the earliest
    // date a zip's DOS time can hold. With a constant time, the moment of writing doesn't show in
    // the archive.
    EXPECT_EQ(std::tuple(when.tm_year, when.tm_mon, when.tm_mday, when.tm_hour, when.tm_min), std::tuple(80, 0, 1, 0, 0))
        << st.name;
    // `st.size` is the unpacked size, so the buffer holds the whole member and one read fills it.
    std::string bytes(st.size, '\0');
    zip_file_t* f = zip_fopen_index(z, static_cast<zip_uint64_t>(i), 0);
    zip_fread(f, bytes.data(), bytes.size());
    zip_fclose(f);
    out.push_back({st.name, bytes});
  }
  zip_close(z);
  return out;
}

TEST(SharePackTest, PlanIndexAndArchive) {
  const Spec s = fabric_spec();
  // The first file has a SHA-512 in capitals and the second has none. The index below must show
  // the first in lower case and leave the `sha512` key out of the second, not write it as null.
  const auto plan = share_spec_to_entries(
      s, {{s.content[0], {"https://cdn.example/sodium.jar", std::string(128, 'F'), 100}},
          {s.content[1], {"https://cdn.example/f.zip", std::nullopt, 50}}},
      7);
  EXPECT_EQ(plan.version_id, "7");
  // 100 + 50, the sizes of the two version files.
  EXPECT_EQ(plan.total_bytes, 150u);
  EXPECT_EQ(plan.loader, game::Loader::Fabric);
  ASSERT_EQ(plan.files.size(), 2u);
  // The folder comes from the entry's kind. The entry is turned off, yet it is planned under its
  // plain name: the ".disabled" suffix is only added after installation.
  EXPECT_EQ(plan.files[1].path, "resourcepacks/faithful.zip");
  const std::string index = share_pack_index(plan);
  // The whole text is compared, so key order, indentation and the missing final line break are all
  // held. The members of `files` follow the order of the pairs, while keys inside each object are
  // sorted.
  EXPECT_EQ(index, R"({
  "dependencies": {
    "fabric-loader": "0.16.9",
    "minecraft": "1.21.1"
  },
  "files": [
    {
      "downloads": [
        "https://cdn.example/sodium.jar"
      ],
      "fileSize": 100,
      "hashes": {
        "sha1": "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
        "sha512": ")" + std::string(128, 'f') + R"("
      },
      "path": "mods/sodium.jar"
    },
    {
      "downloads": [
        "https://cdn.example/f.zip"
      ],
      "fileSize": 50,
      "hashes": {
        "sha1": "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb"
      },
      "path": "resourcepacks/faithful.zip"
    }
  ],
  "formatVersion": 1,
  "game": "minecraft",
  "name": "Pack",
  "versionId": "7"
})");

  varu::testing::TempDir dir;
  const auto target = share_pack_path(dir / "cache", "Ab3dE5g7", 7);
  EXPECT_EQ(target, dir / "cache/shares/Ab3dE5g7-7.mrpack");
  // The "cache/shares" folder doesn't exist yet, so the write has to create the parents of its
  // target.
  ASSERT_TRUE(write_share_pack(s, plan, target));
  // The index must be the first member, followed by the configuration files in the recipe's order,
  // not by name: "options.txt" comes before "config/sodium.json".
  EXPECT_EQ(read_zip(target), (std::vector<Entry>{{"modrinth.index.json", index},
                                                  {"overrides/options.txt", "fov:0.5\n"},
                                                  {"overrides/config/sodium.json", "{}"}}));

  // Vanilla, no files: the index alone, with minecraft only.
  Spec vanilla = s;
  vanilla.loader = {SpecLoaderKind::Vanilla, std::nullopt};
  vanilla.files.clear();
  const auto empty = share_spec_to_entries(vanilla, {}, 1);
  EXPECT_EQ(empty.total_bytes, 0u);
  // Written over the pack from above, so the single member found afterwards also shows that an
  // older pack is replaced as a whole and not added to.
  ASSERT_TRUE(write_share_pack(vanilla, empty, target));
  const auto entries = read_zip(target);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_NE(entries[0].bytes.find("\"dependencies\": {\n    \"minecraft\": \"1.21.1\"\n  },"), std::string::npos);
}

// A share's files land at their own names in the game folder, over any
// link the player keeps there: the link is replaced and named, and what it
// led to outside stays as it was.
TEST(SharePackTest, ItsFilesReplaceALinkAtTheirNameAndWriteNothingOutside) {
  const Spec s = fabric_spec();
  for (const auto& c : testing::kLinkCases) {
    SCOPED_TRACE(c.what);
    varu::testing::TempDir dir;
    const fs::path game = dir / "game", outside = dir / "outside";
    // A case that can't be set up here is skipped instead of failed.
    if (!testing::make_link_case(c.kind, game / "options.txt", outside, "options")) continue;
    // Taken after the link is made and before anything is unpacked, so a later difference can only
    // come from the extraction.
    const auto before = testing::tree_snapshot(outside);
    const fs::path pack = dir / "share.mrpack";
    // The plan has no downloads, which leaves the two override files as the only things the pack
    // can write.
    ASSERT_TRUE(write_share_pack(s, share_spec_to_entries(s, {}, 1), pack));
    const core::StartedTask task = core::create_detached_task("share_install");
    const auto written = extract_overrides(pack, game, task.handle,
                                           [](const fs::path&) { return std::optional<std::uint64_t>(1ull << 40); });
    ASSERT_TRUE(written) << written.error().to_string();
    EXPECT_EQ(testing::tree_snapshot(outside), before);
    // `symlink_status` doesn't follow links. A plain status would also accept a link that leads to
    // a regular file, which is the very state that must be gone.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(game / "options.txt")));
    EXPECT_EQ(varu::testing::TempDir::read(game / "options.txt"), "fov:0.5\n");
    EXPECT_EQ(varu::testing::TempDir::read(game / "config/sodium.json"), "{}");
    // Only "options.txt" stood behind a link. "config/sodium.json" was written too but must not be
    // listed, since nothing was replaced there.
    EXPECT_EQ(core::snapshot(*task.task).replaced_links, (std::vector<std::string>{"options.txt"}));
  }
}

TEST(SharePackTest, AFailedWriteLeavesNothing) {
  varu::testing::TempDir dir;
  const auto target = dir / "shares/x-1.mrpack";
  // A folder with something in it stands at the target's name. A file can't be renamed over a
  // folder, so the write fails at its last step, when the temporary file already exists.
  dir.write("shares/x-1.mrpack/keep", "a folder in the way");
  const Spec s = fabric_spec();
  auto r = write_share_pack(s, share_spec_to_entries(s, {}, 1), target);
  ASSERT_FALSE(r);
  EXPECT_EQ(core::command_error_from_core(r.error()).code, "io");
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir / "shares")) names.push_back(e.path().filename().string());
  // The listing covers the target's own folder, where the temporary sibling would be, so a
  // leftover under any name makes this fail.
  EXPECT_EQ(names, (std::vector<std::string>{"x-1.mrpack"}));
  EXPECT_TRUE(fs::exists(target / "keep"));
}

TEST(SharePackTest, TurnOffDisabledTwice) {
  varu::testing::TempDir dir;
  Spec s = fabric_spec();
  // An entry with no file on disk: it must be passed over without stopping the others.
  s.content.push_back({SpecContentKind::Mod, "CC", "v3", std::string(40, 'c'), "gone.jar", false});
  dir.write("game/mods/sodium.jar", "a");
  dir.write("game/resourcepacks/faithful.zip", "b");
  // A leftover from earlier, with other bytes, so that the check for "b" below tells a replacement
  // from a rename that was skipped.
  dir.write("game/resourcepacks/faithful.zip.disabled", "old");
  turn_off_disabled(s, dir / "game");
  EXPECT_TRUE(fs::exists(dir / "game/mods/sodium.jar"));
  EXPECT_FALSE(fs::exists(dir / "game/resourcepacks/faithful.zip"));
  EXPECT_EQ(varu::testing::TempDir::read(dir / "game/resourcepacks/faithful.zip.disabled"), "b");
  // The second run finds no "faithful.zip" to rename. It must leave the ".disabled" file from the
  // first run alone, neither removing it nor adding a second suffix.
  turn_off_disabled(s, dir / "game");
  EXPECT_EQ(varu::testing::TempDir::read(dir / "game/resourcepacks/faithful.zip.disabled"), "b");

  EXPECT_EQ(display_name_lookup({{"AA", "Sodium"}}, s.content[0]), "Sodium");
  EXPECT_EQ(display_name_lookup({}, s.content[1]), "faithful.zip");
  EXPECT_EQ(core::command_error_from_core(err_share_no_record()).message, "This instance wasn't made from a link.");
}

TEST(SharePackTest, TurnOffDisabledRenamesOnlyRegularFiles) {
  // Turned-off entries whose place holds a link (to a file, dangling) or a
  // folder: each stays as it is, and so does what a link points at.
  varu::testing::TempDir dir;
  Spec s = fabric_spec();
  s.content.clear();
  // All four entries are turned off mods, so only what stands at each path decides whether it is
  // renamed. "plain.jar" is the control that shows the call did its work.
  for (const char* name : {"plain.jar", "link.jar", "dangling.jar", "folder.jar"})
    s.content.push_back({SpecContentKind::Mod, "P", "V", std::string(40, 'a'), name, false});
  dir.write("game/mods/plain.jar", "p");
  dir.write("outside/kept.jar", "k");
  fs::create_symlink(dir / "outside/kept.jar", dir / "game/mods/link.jar");
  fs::create_symlink(dir / "outside/nothing.jar", dir / "game/mods/dangling.jar");
  fs::create_directories(dir / "game/mods/folder.jar/inside");
  turn_off_disabled(s, dir / "game");
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / "game/mods/plain.jar.disabled")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "game/mods/plain.jar")));
  for (const char* name : {"link.jar", "dangling.jar"}) {
    EXPECT_TRUE(fs::is_symlink(dir / "game/mods" / name)) << name;
    // Looked up without following links, because a dangling link that had been renamed would count
    // as missing under a plain `exists` and the mistake would go unseen.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "game/mods" / (std::string(name) + ".disabled")))) << name;
  }
  EXPECT_TRUE(fs::is_directory(dir / "game/mods/folder.jar/inside"));
  EXPECT_FALSE(fs::exists(dir / "game/mods/folder.jar.disabled"));
  EXPECT_EQ(varu::testing::TempDir::read(dir / "outside/kept.jar"), "k");

  // A mods folder linked out to one other instances share: nothing there
  // is renamed.
  dir.write("shared-mods/plain.jar", "shared");
  fs::create_directories(dir / "game2");
  // Here the link is the folder and not the file: "plain.jar" itself is a regular file, so
  // checking the last path component alone would let it be renamed in the shared folder.
  fs::create_directory_symlink(dir / "shared-mods", dir / "game2/mods");
  turn_off_disabled(s, dir / "game2");
  EXPECT_EQ(varu::testing::TempDir::read(dir / "shared-mods/plain.jar"), "shared");
  EXPECT_FALSE(fs::exists(dir / "shared-mods/plain.jar.disabled"));
}

}  // namespace
}  // namespace varu::content
