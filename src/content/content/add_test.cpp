/*
 * Checks the adding of files against real files in a temporary folder: first which folder or skip
 * reason each name and archive layout leads to, then what happens to files already in the mods
 * folder. The fixture writes the sources under "picked" and turns each outcome into one string, so
 * expectations read as "folder/name" or a reason. The second test runs as a sequence, each step
 * relying on the files the previous one left.
 */
#include "content/content/add.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "content/content/jar_test_support.h"
#include "tests/support/temp_dir.h"

namespace varu::content {
namespace {

namespace fs = std::filesystem;
using varu::testing::TempDir;

struct Fixture {
  TempDir dir;
  // Both targets share the temporary folder but have their own ids, so adding to one doesn't fill
  // the other's folders.
  ContentTarget fabric = icon_cache_dir(core::Paths{dir.path()}, "i", "1.20.1", game::Loader::Fabric, std::nullopt);
  ContentTarget vanilla = icon_cache_dir(core::Paths{dir.path()}, "v", "1.20.1", game::Loader::Vanilla, std::nullopt);
  fs::path file(const std::string& name, const std::string& bytes = "bytes") const {
    return dir.write("picked/" + name, bytes);
  }
  // Only the entry names matter to the classification, so each entry holds the single byte "x".
  fs::path zip(const std::string& name, const std::vector<std::string>& entries) const {
    std::vector<game::testing::ZipEntry> files;
    for (const std::string& e : entries) files.push_back({e, "x"});
    const fs::path at = dir / "picked" / name;
    testing::write_jar(at, files);
    return at;
  }
  // The name is passed apart from the path, so a case can hand in an empty or differing name for a
  // file that exists. " replaced" is appended only when a file of that name was there.
  std::string outcome(const ContentTarget& target, const fs::path& path, const std::string& name) const {
    AddOutcome o = add_classify_file(target, path, name);
    if (auto* added = std::get_if<AddedFile>(&o))
      return std::string(content_folder_name(added->folder)) + "/" + added->name + (added->replaced ? " replaced" : "");
    return std::get<SkippedFile>(o).reason;
  }
};

TEST(ContentAdd, ClassifiesByNameAndArchiveLayout) {
  Fixture f;
  fs::create_directories(f.dir / "picked/folder.jar");
  // FIFOs under content names: reading one would block with the lock held.
  ASSERT_EQ(::mkfifo((f.dir / "picked/fifo.jar").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((f.dir / "picked/fifo.zip").c_str(), 0600), 0);
  // The rows cover the edges of each rule. "trail.jar." fails because the ending is tested before
  // the name is cleaned, "almost.zip" because "Top/shaders" lacks the slash after it, and
  // "deep.zip" because modpack names count only at the root. In "res.zip" a leading slash is
  // dropped and assets outweigh data.
  const struct {
    fs::path path;
    std::string name;
    std::string want;
  } cases[] = {
      {f.file("Mod.JAR"), "Mod.JAR", "mods/Mod.JAR"},
      {f.file("a:b*.jar"), "a:b*.jar", "mods/a_b_.jar"},
      {f.file("CON.jar"), "CON.jar", "mods/_CON.jar"},
      {f.file("trail.jar."), "trail.jar.", "not_content"},
      {f.file("x.b"), "x.b", "not_content"},
      {f.file("notes.txt"), "notes.txt", "not_content"},
      {f.file(".mrpack"), ".mrpack", "modpack"},
      {f.file("pack.mrpack"), "pack.mrpack", "modpack"},
      {f.file(".zip", "not an archive"), ".zip", "unreadable"},
      {f.dir / "picked/folder.jar", "folder.jar", "folder"},
      {f.dir / "picked/missing.jar", "missing.jar", "unreadable"},
      {f.dir / "picked/fifo.jar", "fifo.jar", "unreadable"},
      {f.dir / "picked/fifo.zip", "fifo.zip", "unreadable"},
      {"/dev/null", "null.jar", "unreadable"},
      {f.file("nameless"), "", "not_content"},
      {f.zip("data.zip", {"pack.mcmeta", "data/ns/x.json"}), "data.zip", "datapacks/data.zip"},
      {f.zip("res.zip", {"/pack.mcmeta", "data/x", "assets/x"}), "res.zip", "resourcepacks/res.zip"},
      {f.zip("shade.zip", {"Top/shaders/final.fsh"}), "shade.zip", "shaderpacks/shade.zip"},
      {f.zip("root-shade.zip", {"shaders/final.fsh"}), "root-shade.zip", "shaderpacks/root-shade.zip"},
      {f.zip("almost.zip", {"Top/shaders", "Top/readme"}), "almost.zip", "not_content"},
      {f.zip("mrpack.zip", {"modrinth.index.json", "overrides/x"}), "mrpack.zip", "modpack"},
      {f.zip("deep.zip", {"Top/modrinth.index.json"}), "deep.zip", "not_content"},
  };
  for (const auto& c : cases) EXPECT_EQ(f.outcome(f.fabric, c.path, c.name), c.want) << c.name;
  // The same kind of file that goes to mods for Fabric is refused without a loader, while the
  // archive below is still added.
  EXPECT_EQ(f.outcome(f.vanilla, f.file("m.jar"), "m.jar"), "needs_loader");
  EXPECT_EQ(f.outcome(f.vanilla, f.zip("v.zip", {"pack.mcmeta"}), "v.zip"), "resourcepacks/v.zip");
}

TEST(ContentAdd, IdenticalFilesReplacementsAndTheTurnedOffForm) {
  Fixture f;
  const fs::path mods = f.fabric.game_dir / "mods";
  const fs::path a = f.file("a.jar", "one");
  ::chmod(a.c_str(), 0640);
  // The same path twice shows that the batch runs in order: the second finds the copy made by the
  // first. The missing file at the end becomes a skip and doesn't undo the rest.
  auto batch = add_content_files(f.fabric, {a.string(), a.string(), (f.dir / "picked/gone.jar").string()});
  EXPECT_EQ(batch.added, (std::vector<AddedFile>{{"a.jar", false, ContentFolder::Mods}}));
  EXPECT_EQ(batch.skipped, (std::vector<std::pair<std::string, std::string>>{{"a.jar", "already_there"},
                                                                            {"gone.jar", "unreadable"}}));
  struct stat st;
  ASSERT_EQ(::stat((mods / "a.jar").c_str(), &st), 0);
  // The copy carries the source's permission bits, set to 0640 above.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_FALSE(fs::exists(mods / "a.jar.part"));

  // The same bytes turned off: nothing changes, it stays off.
  fs::rename(mods / "a.jar", mods / "a.jar.disabled");
  // The path still holds "one", the bytes now under the ".disabled" name, so the comparison with
  // that form has to catch it.
  EXPECT_EQ(f.outcome(f.fabric, a, "a.jar"), "already_there");
  EXPECT_FALSE(fs::exists(mods / "a.jar"));
  // Other bytes of that name: the new file, turned on, is all that stays.
  EXPECT_EQ(f.outcome(f.fabric, f.file("b/a.jar", "two"), "a.jar"), "mods/a.jar replaced");
  // The only file there before was the turned-off one, so " replaced" came from that form alone.
  EXPECT_EQ(TempDir::read(mods / "a.jar"), "two");
  EXPECT_FALSE(fs::exists(mods / "a.jar.disabled"));

  // A leftover ".part" link is removed, and what it points to stays.
  const fs::path elsewhere = f.dir.write("elsewhere", "keep");
  fs::create_symlink(elsewhere, mods / "c.jar.part");
  EXPECT_EQ(f.outcome(f.fabric, f.file("c.jar", "three"), "c.jar"), "mods/c.jar");
  // Had the copy been written through the link, this file would now hold "three".
  EXPECT_EQ(TempDir::read(elsewhere), "keep");
  EXPECT_FALSE(fs::is_symlink(mods / "c.jar.part"));
  EXPECT_EQ(TempDir::read(mods / "c.jar"), "three");
}

}  // namespace
}  // namespace varu::content
