/*
 * Runs `place_staged_files` on a throwaway instance and checks what it returns, what lies on disk
 * and what `content.json` says afterwards. A test puts files into the game folder, makes downloads
 * with `staged`, hands them to `place`, then reads the folders and the index back. Later calls in
 * one test build on the files and entries that earlier ones left, so their order matters. Failure
 * cases look at both sides: the user's file must be as it was, and the refused download must still
 * be in staging.
 */
#include "content/content/place.h"
#include "base/ascii.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "content/content/instance_test_support.h"
#include "core/util/hash.h"
#include "tests/support/area_code.h"
#include "tests/support/temp_dir.h"

namespace varu::content {
namespace {

namespace fs = std::filesystem;
using varu::testing::TempDir;

// Creates missing parent folders first, so callers can name any depth. Mode "wb" cuts an existing
// file to nothing before writing, so a second call for one path replaces its bytes.
fs::path write_file(const fs::path& at, const std::string& bytes) {
  fs::create_directories(at.parent_path());
  std::FILE* f = std::fopen(at.c_str(), "wb");
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
  return at;
}

// Adds to the shared instance the three things each test needs: a file in the game folder, a
// download in staging, and one call that places.
struct Instance : testing::TestInstance {
  fs::path staging() const { return content_staging_dir(target); }
  // Writes a file below the game folder.
  fs::path put(const std::string& rel, const std::string& bytes) const {
    return write_file(target.game_dir / rel, bytes);
  }

  // A staged download of `bytes` to be placed as `name`.
  StagedFile staged(const std::string& name, const std::string& bytes, const std::string& project = "P",
                    std::optional<std::string> replaces = std::nullopt) const {
    // The project id goes in front of the name, so downloads of two projects with one file name
    // don't overwrite each other in staging. Tests rely on the form: "taken.jar" of project "P"
    // lies at "P-taken.jar".
    const fs::path in_staging = write_file(staging() / (project + "-" + name), bytes);
    // The SHA-1 is computed from the same bytes, so it is in agreement with the staged file.
    // `sha512` stays unset, and `folder` and `update` keep their defaults, so a test that wants an
    // update sets the flag itself.
    return StagedFile{.version = Version{.id = "V-" + name, .project_id = project, .version_number = "1"},
                      .sha1 = core::sha1_hex(bytes),
                      .name = name,
                      .staged = in_staging,
                      .replaces = std::move(replaces)};
  }

  // Takes the index lock anew on each call and gives it away with the guard, so a test may place
  // several times in a row and read the index in between. "kept-key" is a marker that belongs to
  // no file: it can reach the report only by being passed through.
  core::Result<InstallReport> place(std::vector<StagedFile> files, const ProjectNames& titles = {}) const {
    return place_staged_files(target, std::move(files), titles, {"kept-key"}, content_index_lock(index()));
  }
};

using varu::testing::code_of;

TEST(ContentPlace, NewFilesAndBackupsAcrossUpdates) {
  Instance in;
  StagedFile first = in.staged("a-1.0.jar", "one");
  first.sha1 = base::upper_ascii(*first.sha1);  // Modrinth may send either case
  // Only project "P" has names here. "Q" is missing from the map, which is why the entry of
  // "b.jar" ends up with a link but no title.
  auto placed = in.place({first, in.staged("b.jar", "bee", "Q")}, {{"P", {"a-slug", "A"}}});
  ASSERT_TRUE(placed) << placed.error().to_string();
  EXPECT_EQ(*placed, (InstallReport{{"mods/a-1.0.jar", "mods/b.jar"}, {"kept-key"}, {"P", "Q"}}));
  // Both downloads were moved out, which left the staging folder empty, so it had to go too.
  EXPECT_FALSE(fs::exists(in.staging()));
  Index index = load_content_index(in.index());
  const IndexEntry& a = index.files.at("mods/a-1.0.jar");
  // The hash went in as uppercase and is compared with the lowercase digest, so this fails if the
  // entry copies the text as Modrinth gave it.
  EXPECT_EQ(a.sha1, core::sha1_hex("one"));
  EXPECT_EQ(a.size, 3u);
  EXPECT_EQ(a.modrinth->title, "A");
  EXPECT_EQ(index.files.at("mods/b.jar").modrinth->title, std::nullopt);
  EXPECT_FALSE(a.replaced);
  // No update claim until a check runs: the list never says "up to date"
  // of a file nothing was checked for.
  EXPECT_FALSE(a.update);

  // Turned off, then updated twice: it stays off, one backup at a time.
  fs::rename(in.mods() / "a-1.0.jar", in.mods() / "a-1.0.jar.disabled");
  // The index keys a file by its name on disk, so the rename needs a new key. The right side of
  // the assignment runs first: `extract` takes the entry out under the old key, then the new key
  // receives it with its hashes and link intact.
  index.files["mods/a-1.0.jar.disabled"] = index.files.extract("mods/a-1.0.jar").mapped();
  ASSERT_TRUE(write_content_index(index, in.index()));
  // The download is named "a-1.1.jar" without the suffix, while the file it replaces is turned
  // off. The suffix has to be carried over, giving "a-1.1.jar.disabled"; otherwise an update would
  // turn the mod back on.
  ASSERT_TRUE(in.place({in.staged("a-1.1.jar", "two", "P", "a-1.0.jar.disabled")}));
  EXPECT_EQ(TempDir::read(in.mods() / "a-1.1.jar.disabled"), "two");
  EXPECT_EQ(TempDir::read(in.mods() / "a-1.0.jar.disabled.old"), "one");
  index = load_content_index(in.index());
  EXPECT_FALSE(index.files.contains("mods/a-1.0.jar.disabled"));
  EXPECT_EQ(index.files.at("mods/a-1.1.jar.disabled").replaced, "a-1.0.jar.disabled.old");

  ASSERT_TRUE(in.place({in.staged("a-1.2.jar", "three", "P", "a-1.1.jar.disabled")}));
  // The entry of 1.1 named the backup of 1.0 in `replaced`. Once 1.1 becomes a backup itself, the
  // older one is removed, so backups don't pile up with each update.
  EXPECT_FALSE(fs::exists(in.mods() / "a-1.0.jar.disabled.old"));
  EXPECT_EQ(TempDir::read(in.mods() / "a-1.1.jar.disabled.old"), "two");
  EXPECT_EQ(TempDir::read(in.mods() / "a-1.2.jar.disabled"), "three");

  // The same name again: backup made, no name check.
  ASSERT_TRUE(in.place({in.staged("a-1.2.jar.disabled", "four", "P", "a-1.2.jar.disabled")}));
  EXPECT_EQ(TempDir::read(in.mods() / "a-1.2.jar.disabled.old"), "three");
}

TEST(ContentPlace, SameFileKeptDifferentFileRefused) {
  Instance in;
  in.put("mods/same.jar", "same");
  in.put("mods/taken.jar", "mine");
  StagedFile same = in.staged("same.jar", "same");
  // The file on disk hashes to lowercase. With an uppercase digest on the other side, the match
  // only succeeds when case is ignored.
  same.sha1 = base::upper_ascii(*same.sha1);
  ASSERT_TRUE(in.place({same}));
  EXPECT_FALSE(fs::exists(same.staged));
  // The file was already there and nothing was moved, yet it gets an entry with the link. That is
  // how a file the user added by hand becomes known as one from Modrinth.
  EXPECT_EQ(load_content_index(in.index()).files.at("mods/same.jar").modrinth->project_id, "P");

  const fs::path before = in.index();
  // Keeps the exact bytes of `content.json` from the successful run. Comparing them after the
  // refusal shows that the index wasn't rewritten, not even with the same entries.
  const std::string saved = TempDir::read(before);
  auto taken = in.place({in.staged("taken.jar", "theirs")});
  ASSERT_FALSE(taken);
  EXPECT_EQ(code_of(taken.error()), "content_name_taken");
  EXPECT_EQ(taken.error().get<core::AreaError>()->said.english,
            "A different file named \"taken.jar\" is already there.");
  EXPECT_EQ(TempDir::read(in.mods() / "taken.jar"), "mine");
  EXPECT_TRUE(fs::exists(in.staging() / "P-taken.jar"));
  EXPECT_EQ(TempDir::read(before), saved);
}

TEST(ContentPlace, FirstFailureEndsTheRunWithoutWritingTheIndex) {
  Instance in;
  in.put("mods/b.jar", "mine");
  // Three files for three fates: "a.jar" is moved before the failure, "b.jar" meets the user's
  // file and fails, and "c.jar" is not reached. Swapping them would test something else.
  auto r = in.place({in.staged("a.jar", "a"), in.staged("b.jar", "b"), in.staged("c.jar", "c")});
  ASSERT_FALSE(r);
  EXPECT_EQ(code_of(r.error()), "content_name_taken");
  EXPECT_EQ(TempDir::read(in.mods() / "a.jar"), "a");  // moved before: stays, unrecorded
  // No index existed before this run, so its absence proves that the failed run wrote none.
  EXPECT_FALSE(fs::exists(in.index()));
  EXPECT_TRUE(fs::exists(in.staging() / "P-b.jar"));
  EXPECT_TRUE(fs::exists(in.staging() / "P-c.jar"));
  EXPECT_FALSE(fs::exists(in.mods() / "c.jar"));
}

TEST(ContentPlace, RefusedUpdateKeepsItsBackupAndFailedMoveRestoresTheOldFile) {
  Instance in;
  in.put("mods/a-1.0.jar", "old");
  in.put("mods/a-0.9.jar.old", "older");
  in.put("mods/other.jar", "other");
  Index index;
  // Names "a-0.9.jar.old" as the current backup of 1.0. Without this entry the placement would
  // have no older backup to clear, and the check that it survives would prove little.
  index.files["mods/a-1.0.jar"] = IndexEntry{.replaced = "a-0.9.jar.old"};
  ASSERT_TRUE(write_content_index(index, in.index()));

  // The new name belongs to a third file, neither the one replaced nor a free place. The refusal
  // must come before the old backup is deleted, or the user would lose it for an update that
  // didn't happen.
  auto refused = in.place({in.staged("other.jar", "new", "P", "a-1.0.jar")});
  ASSERT_FALSE(refused);
  EXPECT_EQ(code_of(refused.error()), "content_name_taken");
  EXPECT_EQ(TempDir::read(in.mods() / "a-0.9.jar.old"), "older");
  EXPECT_EQ(TempDir::read(in.mods() / "a-1.0.jar"), "old");

  StagedFile gone = in.staged("a-1.1.jar", "new", "P", "a-1.0.jar");
  // With the download gone the name check passes but the move can't succeed. The old file must
  // then be found under its own name, not left behind as a ".old".
  fs::remove(gone.staged);
  auto failed = in.place({gone});
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().get<core::IoError>(), nullptr);
  EXPECT_EQ(TempDir::read(in.mods() / "a-1.0.jar"), "old");
  EXPECT_FALSE(fs::exists(in.mods() / "a-1.1.jar"));
}

TEST(ContentPlace, LinkAtAFreeNameIsHashedAndNeverReplaced) {
  Instance in;
  const fs::path outside = in.dir.write("outside/target.jar", "linked");
  fs::create_directories(in.mods());
  fs::create_symlink(outside, in.mods() / "x.jar");

  // The link is read for its hash, and "linked" differs from "other", so the name counts as taken.
  // The target's bytes are checked as well, since writing through the link would change a file
  // outside the instance.
  auto refused = in.place({in.staged("x.jar", "other")});
  ASSERT_FALSE(refused);
  EXPECT_EQ(code_of(refused.error()), "content_name_taken");
  EXPECT_TRUE(fs::is_symlink(in.mods() / "x.jar"));
  EXPECT_EQ(TempDir::read(outside), "linked");

  // Now the bytes behind the link match the download. The link itself is kept as the installed
  // file, and only the staged copy is deleted.
  StagedFile same = in.staged("x.jar", "linked");
  ASSERT_TRUE(in.place({same}));
  EXPECT_TRUE(fs::is_symlink(in.mods() / "x.jar"));
  EXPECT_EQ(TempDir::read(outside), "linked");
  EXPECT_FALSE(fs::exists(same.staged));

  // A dangling link can't be read: it is no match for a known SHA-1, and
  // nothing is written through it.
  fs::create_symlink(in.dir / "nowhere", in.mods() / "y.jar");
  // The known SHA-1 matters: an unreadable file has no hash, and no hash would equal a download
  // that has none either.
  StagedFile known = in.staged("y.jar", "y");
  auto dangling = in.place({known});
  ASSERT_FALSE(dangling);
  EXPECT_EQ(code_of(dangling.error()), "content_name_taken");
  EXPECT_TRUE(fs::is_symlink(in.mods() / "y.jar"));
  EXPECT_FALSE(fs::exists(in.dir / "nowhere"));
}

TEST(ContentPlace, NamesFromModrinthAndFromTheIndex) {
  struct Case {
    std::string name;
    std::optional<std::string> replaces;
    bool ok;
  };
  // The two names follow different rules. "a:b.jar" is refused for a new file but accepted in
  // `replaces`, because such a file may already lie in the folder and must stay replaceable. What
  // `replaces` may not do is leave the folder, so "../x.jar", "sub/x.jar", ".." and the empty name
  // all fail.
  const Case cases[] = {
      {"CON.jar", std::nullopt, false},     {"a/b", std::nullopt, false},      {"x.jar.", std::nullopt, false},
      {"a:b.jar", std::nullopt, false},     {"n.jar", "a:b.jar", true},        {"n.jar", "../x.jar", false},
      {"n.jar", "sub/x.jar", false},        {"n.jar", "..", false},            {"n.jar", "", false},
      {"n.jar.disabled", std::nullopt, true},
  };
  for (const Case& c : cases) {
    Instance in;
    in.put("mods/a:b.jar", "user's");
    in.put("x.jar", "outside the folder");
    // Staged under a plain name and renamed afterwards, since a name such as "a/b" would otherwise
    // change where the helper writes the download.
    StagedFile file = in.staged("n.jar", "n", "P", c.replaces);
    file.name = c.name;
    auto r = in.place({file});
    EXPECT_EQ(r.has_value(), c.ok) << c.name << " " << c.replaces.value_or("-");
    if (!c.ok) {
      ASSERT_NE(r.error().get<core::InvalidInputError>(), nullptr) << r.error().to_string();
      EXPECT_TRUE(r.error().get<core::InvalidInputError>()->message.starts_with("Invalid file name \""));
      EXPECT_TRUE(fs::exists(file.staged));
    }
    // "../x.jar" seen from the mods folder is this file. It is checked in every case, so a name
    // that escapes the folder would show.
    EXPECT_EQ(TempDir::read(in.target.game_dir / "x.jar"), "outside the folder");
  }
}

TEST(ContentPlace, AContentFolderThatIsALinkKeepsWorking) {
  Instance in;
  const fs::path real = in.dir / "shared-mods";
  fs::create_directories(real);
  fs::create_directories(in.target.game_dir);
  fs::create_directory_symlink(real, in.mods());
  ASSERT_TRUE(in.place({in.staged("a.jar", "a")}));
  EXPECT_EQ(TempDir::read(real / "a.jar"), "a");
  ASSERT_TRUE(in.place({in.staged("b.jar", "b", "P", "a.jar")}));
  EXPECT_EQ(TempDir::read(real / "b.jar"), "b");
  // The backup is made beside the file it came from, so it too lands in the real folder behind the
  // link.
  EXPECT_EQ(TempDir::read(real / "a.jar.old"), "a");
  EXPECT_TRUE(fs::is_symlink(in.mods()));
}

TEST(ContentPlace, NothingToPlaceStillWritesTheIndex) {
  Instance in;
  // Staging is created empty on purpose: with no file to move, only the cleanup at the end can
  // remove it.
  fs::create_directories(in.staging());
  auto r = in.place({});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->kept, std::vector<std::string>{"kept-key"});
  EXPECT_TRUE(fs::exists(in.index()));
  EXPECT_FALSE(fs::exists(in.staging()));
}

TEST(ContentPlace, AnUpdateWhoseFileWentIsPassedOverAndOneThatStaysKeepsItsNames) {
  Instance in;
  // "C" gets no names. The later updates pass no names at all, so whatever slug and title they
  // show must come from these entries.
  ASSERT_TRUE(in.place({in.staged("a-1.jar", "a one", "A"), in.staged("b-1.jar", "b one", "B"),
                        in.staged("c-1.jar", "c one", "C")},
                       {{"A", {"a-slug", "Alpha"}}, {"B", {"b-slug", "Beta"}}}));
  fs::remove(in.mods() / "b-1.jar");  // its entry stays until the next listing
  {
    // Makes the opposite case to "b": there the entry outlives its file, here the file outlives
    // its entry. Either one alone must be enough to pass an update over.
    Index index = load_content_index(in.index());
    index.files.erase("mods/c-1.jar");  // its file stays
    ASSERT_TRUE(write_content_index(index, in.index()));
  }
  std::vector<StagedFile> updates = {in.staged("a-2.jar", "a two", "A", "a-1.jar"),
                                     in.staged("b-2.jar", "b two", "B", "b-1.jar"),
                                     in.staged("c-2.jar", "c two", "C", "c-1.jar")};
  for (StagedFile& u : updates) u.update = true;
  // `updates` is copied into the call, so its staged paths can still be looked up below.
  auto placed = in.place(updates);
  ASSERT_TRUE(placed) << placed.error().to_string();
  EXPECT_EQ(placed->installed, std::vector<std::string>{"mods/a-2.jar"});
  const Index index = load_content_index(in.index());
  const IndexEntry& a = index.files.at("mods/a-2.jar");
  EXPECT_EQ(a.modrinth->slug, "a-slug");
  EXPECT_EQ(a.modrinth->title, "Alpha");
  EXPECT_EQ(a.replaced, "a-1.jar.old");
  // Placing leaves the entry of the missing file alone; dropping it is the work of the next
  // refresh.
  EXPECT_TRUE(index.files.contains("mods/b-1.jar"));
  // The two passed over wait in staging; the file without an entry is untouched.
  EXPECT_TRUE(fs::exists(updates[1].staged));
  EXPECT_TRUE(fs::exists(updates[2].staged));
  EXPECT_EQ(TempDir::read(in.mods() / "c-1.jar"), "c one");
  EXPECT_FALSE(fs::exists(in.mods() / "c-2.jar"));
}

}  // namespace
}  // namespace varu::content
