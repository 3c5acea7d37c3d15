/*
 * Runs a folder handle's removals, listings, renames, copies and mount checks against real
 * temporary directories. The tests build a tree with links or mounts, act on it by paths relative
 * to the handle, then compare what is on disk with what was there before. Results have two layers:
 * an error when the act fails or is refused, and inside a success a false or empty value when the
 * path leads out or passes through a link. Tests that lay out a user's folder also compare it with
 * a picture taken at set-up, so an act that strayed through a link shows up there.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/util/beneath.h"
#include "core/util/mount_id.h"
#include "tests/support/area_code.h"
#include "tests/support/deep_chain.h"
#include "tests/support/mount_namespace.h"
#include "tests/support/scoped_mount.h"
#include "tests/support/temp_dir.h"

namespace varu::core {
namespace {

namespace fs = std::filesystem;
using varu::testing::TempDir;

// Every entry below `folder` (links not followed) with its bytes or target.
std::map<std::string, std::string> tree(const fs::path& folder) {
  // A folder that doesn't exist gives an empty map, the same as an empty folder, so a test that
  // cares about the difference has to check for presence itself.
  std::map<std::string, std::string> out;
  if (!fs::exists(folder)) return out;
  for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = it->path().lexically_relative(folder).string();
    // The link test has to come first: is_directory() and is_regular_file() follow links, so a
    // link to a folder would otherwise be recorded as "/" and its target text lost.
    if (it->is_symlink()) {
      out[rel] = "-> " + fs::read_symlink(it->path()).string();
    } else if (it->is_directory()) {
      out[rel] = "/";
    } else if (it->is_regular_file()) {
      out[rel] = TempDir::read(it->path());
    } else {
      // Pipes and other special entries are only marked, never read; opening a pipe with no writer
      // would block the test.
      out[rel] = "?";
    }
  }
  return out;
}

// Looks at the entry itself, so a link whose target is gone still counts as present. With
// fs::exists such a link would pass for removed.
bool present(const fs::path& p) { return fs::symlink_status(p).type() != fs::file_type::not_found; }

// A server's folder with links of every kind, and a user's folder beside it
// that no act on the server's folder may touch.
struct Layout {
  // Declared first because server and user are built from it; being destroyed last, it also
  // outlives them.
  TempDir dir;
  fs::path server = dir / "server";
  fs::path user = dir / "user";
  std::map<std::string, std::string> user_files;

  Layout() {
    dir.write("user/keep.txt", "mine");
    dir.write("user/photos/one.png", "png");
    dir.write("server/sub/a.txt", "a");
    dir.write("server/sub/deep/b.txt", "b");
    dir.write("server/other/c.txt", "c");
    fs::create_symlink(user, server / "link_out");               // absolute, to outside
    fs::create_symlink("sub", server / "link_in");               // relative, inside
    fs::create_symlink(user / "keep.txt", server / "file_out");  // a file's link out
    // Resolved from the folder holding the link: from server/sub/deep, three steps up reach the
    // temporary directory, so this ends at the user's folder by a relative way out.
    fs::create_symlink("../../../user", server / "sub/deep/esc");
    fs::create_symlink(user, server / "sub/user_too");
    // Taken once the user's files are all written; the tests compare against this to prove that
    // nothing outside was added, changed or removed.
    user_files = tree(user);
  }

  // Opens a new handle on every call, so a test may act through a temporary one or keep one for
  // several acts.
  FolderHandle folder() const {
    auto f = FolderHandle::open(server);
    EXPECT_TRUE(f) << f.error().to_string();
    return std::move(*f);
  }
};

TEST(FolderHandleTree, RemovesAsItselfAndNeverLeaves) {
  struct Case {
    std::string name;
    // The table is built before any Layout exists, so the absolute path can't be written here and
    // "@" stands in for it until the case runs.
    std::string relative;  // "@" for the user's file by its absolute path
    bool recursive;
    std::optional<bool> result;  // nothing: an error
    std::vector<std::string> gone;
    std::vector<std::string> kept;
  };
  // The position of a link decides the outcome: at the last part it is the entry to remove, while
  // anywhere earlier the path is refused with false, even if the link stays inside. A missing
  // entry gives true, since the wanted state already holds. Removing "sub" recursively must unlink
  // sub/deep/esc and sub/user_too without entering the user's folder they point to.
  const std::vector<Case> cases = {
      {"a link at the last part is removed as itself", "link_out", false, true, {"link_out"}, {}},
      {"a file's link is removed as itself", "file_out", false, true, {"file_out"}, {}},
      {"a link in the middle leads out", "link_out/keep.txt", false, false, {}, {"link_out"}},
      {"a link in the middle leading inside is refused too", "link_in/a.txt", false, false, {}, {"sub/a.txt"}},
      {"a recursive removal through a link is refused", "link_out/photos", true, false, {}, {}},
      {"'..' leads out", "../user/keep.txt", false, false, {}, {}},
      {"'..' leads out even back inside", "sub/../other/c.txt", false, false, {}, {"other/c.txt"}},
      {"an absolute path leads out", "@", false, false, {}, {}},
      {"a file", "sub/a.txt", false, true, {"sub/a.txt"}, {"sub/deep/b.txt"}},
      {"a missing entry is already removed", "sub/none", false, true, {}, {"sub/a.txt"}},
      {"a missing folder on the way too", "none/none", true, true, {}, {}},
      {"a folder with everything below it, no link below followed", "sub", true, true, {"sub"}, {"other/c.txt"}},
      {"a full folder asked alone is refused", "sub", false, std::nullopt, {}, {"sub/a.txt", "sub/deep/esc"}},
      {"the folder itself is refused", "", true, std::nullopt, {}, {"sub/a.txt"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each case, since a removal changes the tree and would otherwise decide the
    // next case's result.
    Layout l;
    const fs::path relative = c.relative == "@" ? l.user / "keep.txt" : fs::path(c.relative);
    const auto removed = l.folder().remove(relative, c.recursive);
    // Asks whether a result is expected at all, not whether it is true: an optional holding false
    // enters this branch too, and the value is compared below.
    if (c.result) {
      ASSERT_TRUE(removed) << removed.error().to_string();
      EXPECT_EQ(*removed, *c.result);
    } else {
      EXPECT_FALSE(removed);
    }
    for (const auto& g : c.gone) EXPECT_FALSE(present(l.server / g)) << g;
    for (const auto& k : c.kept) EXPECT_TRUE(present(l.server / k)) << k;
    EXPECT_EQ(tree(l.user), l.user_files);
  }
}

TEST(FolderHandleTree, ListsWithNoLinkOnTheWay) {
  Layout l;
  const auto folder = l.folder();
  const auto top = folder.list("");
  // Two checks: the outer one for an error, the inner one for a path that was refused as leading
  // out. Only then may **top be read.
  ASSERT_TRUE(top && *top) << (top ? "" : top.error().to_string());
  std::map<std::string, mode_t> kinds;
  // Keeps only the file type bits of the mode. Seeing S_IFLNK below proves that entries are
  // described as links and not as their targets.
  for (const auto& e : **top) kinds[e.name] = e.st.st_mode & S_IFMT;
  EXPECT_EQ(
      kinds,
      (std::map<std::string, mode_t>{
          {"sub", S_IFDIR}, {"other", S_IFDIR}, {"link_out", S_IFLNK}, {"link_in", S_IFLNK}, {"file_out", S_IFLNK}}));
  const auto deep = folder.list("sub/deep");
  ASSERT_TRUE(deep && *deep);
  // b.txt and the link esc; "." and ".." are not among the entries.
  EXPECT_EQ((*deep)->size(), 2u);

  // Unlike a removal, a listing has to enter the last part, so a link there is refused as well.
  // "sub/.." would only lead back to the folder itself and is still refused.
  for (const char* out : {"link_out", "link_in", "link_out/photos", "../user", "sub/.."}) {
    const auto listed = folder.list(out);
    ASSERT_TRUE(listed) << out << ": " << listed.error().to_string();
    EXPECT_FALSE(*listed) << out;
  }
  // A missing folder is an error that names it, where a removal of a missing entry succeeds.
  // Listing a plain file is an error too.
  const auto missing = folder.list("none");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().to_string().find("none"), std::string::npos) << missing.error().to_string();
  EXPECT_FALSE(folder.list("sub/a.txt"));
}

TEST(FolderHandleTree, RenamesBeneathOnly) {
  {
    Layout l;
    // Neither side passes through a link, so the result is true and the file's bytes move with the
    // name.
    const auto renamed = l.folder().rename("sub/a.txt", "other/a.txt");
    ASSERT_TRUE(renamed && *renamed);
    EXPECT_FALSE(present(l.server / "sub/a.txt"));
    EXPECT_EQ(TempDir::read(l.server / "other/a.txt"), "a");
    // A link is renamed as itself.
    ASSERT_TRUE(l.folder().rename("link_out", "other/moved_link").value_or(false));
    EXPECT_TRUE(fs::is_symlink(l.server / "other/moved_link"));
    EXPECT_EQ(tree(l.user), l.user_files);
  }
  {
    Layout l;
    l.dir.write("server/other/a.txt", "theirs");
    // A taken name is reported as an error, not as false, which is kept for paths that lead out.
    // Both files must survive; the same call without the flag then replaces "theirs" with "a".
    const auto refused = l.folder().rename("sub/a.txt", "other/a.txt", /*replace=*/false);
    ASSERT_FALSE(refused);
    EXPECT_EQ(TempDir::read(l.server / "sub/a.txt"), "a");
    EXPECT_EQ(TempDir::read(l.server / "other/a.txt"), "theirs");
    ASSERT_TRUE(l.folder().rename("sub/a.txt", "other/a.txt").value_or(false));
    EXPECT_EQ(TempDir::read(l.server / "other/a.txt"), "a");
  }
  // The bad path is tried on both sides, as source and as target. link_in/moved.txt would stay
  // inside the folder and is refused all the same, because a link lies on the way.
  for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{{"sub/a.txt", "link_out/a.txt"},
                                                                                 {"sub/a.txt", "link_in/moved.txt"},
                                                                                 {"link_out/keep.txt", "stolen.txt"},
                                                                                 {"sub/a.txt", "../a.txt"},
                                                                                 {"../user/keep.txt", "stolen.txt"}}) {
    SCOPED_TRACE(from + " -> " + to);
    Layout l;
    const auto renamed = l.folder().rename(from, to);
    ASSERT_TRUE(renamed) << renamed.error().to_string();
    EXPECT_FALSE(*renamed);
    EXPECT_TRUE(present(l.server / "sub/a.txt"));
    EXPECT_FALSE(present(l.server / "stolen.txt"));
    // Where "../a.txt" would have landed had the '..' been followed.
    EXPECT_FALSE(present(l.dir / "a.txt"));
    EXPECT_EQ(tree(l.user), l.user_files);
  }
}

TEST(FolderHandleTree, CopiesOutFoldersFilesAndLinksAsThemselves) {
  Layout l;
  // The pipe is missing from the expected copy below: it is passed over without failing the whole
  // copy, and without a read that could block.
  ASSERT_EQ(::mkfifo((l.server / "sub/pipe").c_str(), 0600), 0);
  ASSERT_EQ(::chmod((l.server / "sub/deep/b.txt").c_str(), 0640), 0);
  // Lies one folder below the copied root, which shows that a left-out name is matched at depth
  // and not only at the top.
  l.dir.write("server/sub/deep/session.lock", "lock");
  // Nothing has made snapshots/ yet, so the copy has to create the missing parents of its target.
  const fs::path copy = l.dir / "snapshots/one";
  constexpr std::string_view kLeftOut[] = {"session.lock"};
  const auto copied = l.folder().copy_tree_out("sub", copy, {.left_out = kLeftOut});
  ASSERT_TRUE(copied && *copied) << (copied ? "" : copied.error().to_string());
  // "a" and "b" are one byte each. Links add nothing, and the four bytes of session.lock would
  // have made it 6 had the file not been left out.
  EXPECT_EQ(**copied, 2u);  // the bytes of the files
  // The links are made again as links with their text, never followed.
  EXPECT_EQ(tree(copy), (std::map<std::string, std::string>{{"a.txt", "a"},
                                                            {"deep", "/"},
                                                            {"deep/b.txt", "b"},
                                                            {"deep/esc", "-> ../../../user"},
                                                            {"user_too", "-> " + l.user.string()}}));
  struct stat st {};
  ASSERT_EQ(::stat((copy / "deep/b.txt").c_str(), &st), 0);
  // The mode set above comes along with the bytes.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(tree(l.user), l.user_files);

  // A single file, too.
  const auto file = l.folder().copy_tree_out("other/c.txt", l.dir / "files/c.txt");
  ASSERT_TRUE(file && *file);
  EXPECT_EQ(TempDir::read(l.dir / "files/c.txt"), "c");

  // file_out and link_out are links at the last part: a removal takes them as themselves, but a
  // copy refuses to start from one.
  for (const char* out : {"link_out", "link_in", "link_out/photos", "file_out", "../user"}) {
    const fs::path to = l.dir / "refused" / fs::path(out).filename();
    const auto refused = l.folder().copy_tree_out(out, to);
    ASSERT_TRUE(refused) << out << ": " << refused.error().to_string();
    EXPECT_FALSE(*refused) << out;
    // A refusal must come before anything is made at the target, not even an empty folder.
    EXPECT_FALSE(present(to)) << out;
  }
  EXPECT_FALSE(l.folder().copy_tree_out("none", l.dir / "none"));
}

// A snapshot's links come back as links, as they were.
TEST(FolderHandleTree, CopiesInLinksAsThemselves) {
  Layout l;
  l.dir.write("saved/level.dat", "level");
  // Needed before the link is made, since create_symlink doesn't create parent folders.
  fs::create_directories(l.dir / "saved/datapacks");
  fs::create_symlink(l.user / "photos", l.dir / "saved/datapacks/linked");
  const auto copied = l.folder().copy_tree_in(l.dir / "saved", "world");
  ASSERT_TRUE(copied && *copied) << (copied ? "" : copied.error().to_string());
  EXPECT_EQ(tree(l.server / "world"), tree(l.dir / "saved"));
  // tree() writes a link as "-> " and its target, so a plain file with that very text would
  // compare equal; this check rules it out.
  EXPECT_TRUE(fs::is_symlink(l.server / "world/datapacks/linked"));
  EXPECT_EQ(tree(l.user), l.user_files);
}

// A server's folder with another mount inside a world (a bind mount of the
// user's packs, of the same device) and inside plugins/ (a tmpfs).
struct MountedLayout {
  TempDir dir;
  fs::path server = dir / "server";
  std::map<std::string, std::string> packs, cache;
  // Declared after dir so that they are destroyed before it, the tmpfs first. They are optional
  // because the second is never made when the first is refused.
  std::optional<varu::testing::ScopedMount> bound, tmpfs;

  MountedLayout() {
    for (const char* pack : {"one.zip", "two.zip", "sub/three.zip"}) dir.write(std::string("packs/") + pack, pack);
    for (const char* file : {"world/level.dat", "world/region/r.0.0.mca", "plugins/Db/config.yml"})
      dir.write(std::string("server/") + file, file);
    bound.emplace(varu::testing::ScopedMount::bind(dir / "packs", server / "world/packs"));
    if (bound->refused()) return;
    tmpfs.emplace(varu::testing::ScopedMount::tmpfs(server / "plugins/Db/cache"));
    if (tmpfs->refused()) return;
    // Has to follow the tmpfs mount: written earlier, the file would sit in the folder underneath
    // and be hidden by the mount.
    dir.write("server/plugins/Db/cache/rows.db", "rows");
    // Both pictures are taken with the mounts in place, so they show what lies on the mounts.
    packs = tree(server / "world/packs");
    cache = tree(server / "plugins/Db/cache");
  }
  std::optional<std::string> refused() const {
    // The order matters: when the bind mount is refused the constructor returns early and tmpfs
    // stays empty, so it may be read only after this check.
    if (bound->refused()) return bound->refused();
    return tmpfs->refused();
  }
  void expect_whole() const {
    EXPECT_EQ(tree(server / "world/packs"), packs);
    // The packs are checked at their source as well as through the mount, because a removal
    // through a bind mount deletes the source's own files.
    EXPECT_EQ(tree(dir / "packs"), packs);
    EXPECT_EQ(tree(server / "plugins/Db/cache"), cache);
  }
};

TEST(FolderHandleTree, RemovalsAndCopiesStopAtAnotherMount) {
  VARU_IN_PRIVATE_MOUNT_NAMESPACE();
  for (const bool walk : {false, true}) {
    SCOPED_TRACE(walk ? "by the walk" : "by openat2");
    // Lives until the end of the round, so the handle and every act in the second round go by the
    // walk.
    std::optional<testing::ForceBeneathWalk> forced;
    if (walk) forced.emplace();
    MountedLayout l;
    if (auto why = l.refused()) GTEST_SKIP() << "mounting is refused here (" << *why << "); needs root";
    const auto folder = FolderHandle::open(l.server);
    ASSERT_TRUE(folder);

    // An error turns into nullopt here and fails the comparison with the expected path.
    EXPECT_EQ(folder->mount_inside("world").value_or(std::nullopt), fs::path("world/packs"));
    EXPECT_EQ(folder->mount_inside("plugins").value_or(std::nullopt), fs::path("plugins/Db/cache"));
    // Here the fallback has to be a path: with nullopt an error would look just like the expected
    // "no mount inside". As it is, an error becomes "?" and fails.
    EXPECT_EQ(folder->mount_inside("world/region").value_or(fs::path("?")), std::nullopt);
    // Both mounts lie below the folder itself and either may be found first, so only the presence
    // of an answer is checked.
    EXPECT_TRUE(folder->mount_inside("").value_or(std::nullopt).has_value());

    // The mounts lie at different depths: for "plugins" it is two levels down, so looking at the
    // direct children alone would miss it.
    for (const char* relative : {"world", "plugins", "plugins/Db"}) {
      SCOPED_TRACE(relative);
      const auto removed = folder->remove(relative, true);
      ASSERT_FALSE(removed);
      EXPECT_EQ(varu::testing::code_of(removed.error()), "mount_inside") << removed.error().to_string();
      const auto copied = folder->copy_tree_out(relative, l.dir / "copy" / relative);
      ASSERT_FALSE(copied);
      EXPECT_EQ(varu::testing::code_of(copied.error()), "mount_inside") << copied.error().to_string();
    }
    // The mount itself is left whole too.
    for (const char* relative : {"world/packs", "plugins/Db/cache"}) {
      const auto removed = folder->remove(relative, true);
      ASSERT_FALSE(removed) << relative;
      // The message has to name the mount that was in the way; the error's code is not checked
      // here.
      EXPECT_NE(removed.error().to_string().find(relative), std::string::npos) << removed.error().to_string();
    }
    l.expect_whole();
    EXPECT_FALSE(present(l.dir / "copy/world/packs/one.zip"));
  }
}

// Each road to a mount's id tells a bind mount of the same device apart.
TEST(MountIdentity, EveryRoadTellsABindMountApart) {
  VARU_IN_PRIVATE_MOUNT_NAMESPACE();
  TempDir dir;
  dir.write("from/x", "x");
  fs::create_directories(dir / "in");
  const auto bound = varu::testing::ScopedMount::bind(dir / "from", dir / "in/to");
  VARU_SKIP_UNLESS_MOUNTED(bound);
  // Opened after the bind mount, so in/to resolves to the mounted folder and not to the one it
  // covers. O_PATH is enough, as the descriptors only identify a place and nothing is read through
  // them.
  const base::UniqueFd outer(::open((dir / "in").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  const base::UniqueFd inner(::open((dir / "in/to").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(outer && inner);
  const auto a = mount_identity(outer.get());
  const auto b = mount_identity(inner.get());
  ASSERT_TRUE(a && b);
  // The device numbers are equal, so comparing devices alone would take the bind mount for part of
  // its surroundings; the ids must make the difference.
  EXPECT_EQ(a->device, b->device);
  EXPECT_FALSE(same_mount(*a, *b));
  for (auto road : {internal::mount_id_by_statx, internal::mount_id_by_fdinfo, internal::mount_id_by_handle}) {
    const auto x = road(outer.get());
    const auto y = road(inner.get());
    if (!x || !y) continue;  // a road this kernel doesn't have
    // The roads have to agree on the number as well, so an id has the same meaning whichever road
    // produced it.
    EXPECT_EQ(x, a->id);
    EXPECT_NE(x, y);
  }
}

TEST(FolderHandleTree, CopiesInToAFreshNameOnly) {
  Layout l;
  const fs::path saved = l.dir / "saved";
  l.dir.write("saved/level.dat", "level");
  l.dir.write("saved/region/r.0.0.mca", "region");
  // A folder with no files in it must come across too; tree() records it as "/" and would show its
  // loss.
  fs::create_directories(saved / "empty");
  ASSERT_EQ(::chmod((saved / "level.dat").c_str(), 0604), 0);

  const auto folder = l.folder();
  // worlds/ doesn't exist yet and is made on the way. The copy goes to a name of its own first and
  // is then renamed to "world", so the final name appears only with a complete tree behind it.
  const auto copied = folder.copy_tree_in(saved, "worlds/restoring");
  ASSERT_TRUE(copied && *copied) << (copied ? "" : copied.error().to_string());
  EXPECT_EQ(tree(l.server / "worlds/restoring"), tree(saved));
  struct stat st {};
  ASSERT_EQ(::stat((l.server / "worlds/restoring/level.dat").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0604u);
  ASSERT_TRUE(folder.rename("worlds/restoring", "world").value_or(false));
  EXPECT_EQ(TempDir::read(l.server / "world/region/r.0.0.mca"), "region");

  // An existing name is refused and left as it was, whatever it is.
  for (const char* taken : {"sub", "other/c.txt", "link_in", "link_out"}) {
    SCOPED_TRACE(taken);
    // The whole server folder is compared, so a partial copy left anywhere in it is noticed. Links
    // count as taken names here and give an error, while a link earlier in the path gives false in
    // the loop after this one.
    const auto before = tree(l.server);
    const auto refused = folder.copy_tree_in(saved, taken);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().to_string().find(taken), std::string::npos) << refused.error().to_string();
    EXPECT_EQ(tree(l.server), before);
  }
  for (const char* out : {"link_out/restored", "link_in/restored", "../restored", "sub/../restored"}) {
    SCOPED_TRACE(out);
    const auto refused = folder.copy_tree_in(saved, out);
    ASSERT_TRUE(refused) << refused.error().to_string();
    EXPECT_FALSE(*refused);
    // Where link_in/restored would have landed, since link_in points to sub. The next check covers
    // "../restored", and the user's tree at the end covers link_out/restored.
    EXPECT_FALSE(present(l.server / "sub/restored"));
    EXPECT_FALSE(present(l.dir / "restored"));
  }
  EXPECT_EQ(tree(l.user), l.user_files);
}

// A world whose folders go deeper than any path can name is copied out
// and in, looked through for mounts and removed whole, each within a few
// descriptors and with no recursion on the stack (a stack overflow would
// end the test program). Below the first part nothing resolves a path, so
// this holds by openat2 and by the walk alike.
TEST(FolderHandleTree, ActsOnAChainDeeperThanAnyPathWithFewDescriptors) {
  // Even with one-letter names, 10,000 levels need about 20,000 bytes of path, well over the 4096
  // that Linux accepts in one call.
  constexpr int kDeep = 10'000;
  {
    TempDir dir;
    ASSERT_TRUE(varu::testing::make_chain(dir / "server/world", kDeep, "deepest"));
    auto folder = FolderHandle::open(dir / "server");
    ASSERT_TRUE(folder) << folder.error().to_string();
    // Measured after the handle is opened, so that the handle itself doesn't count as left open at
    // the end.
    const int highest = varu::testing::highest_open_fd();
    {
      // Holding one descriptor per level would run out after a few dozen of the 10,000 levels. The
      // inner block ends the limit before descriptors are measured again.
      varu::testing::FdLimit limit(48);
      const auto mount = folder->mount_inside("world");
      ASSERT_TRUE(mount) << mount.error().to_string();
      EXPECT_EQ(*mount, std::nullopt);

      const auto out = folder->copy_tree_out("world", dir / "snapshot/world");
      ASSERT_TRUE(out) << out.error().to_string();
      // The only file is the one at the bottom, and "deepest" has 7 bytes.
      EXPECT_EQ(*out, std::optional<std::uint64_t>(7));
      const auto copied = varu::testing::chain_end(dir / "snapshot/world");
      EXPECT_EQ(copied.depth, kDeep);
      EXPECT_EQ(copied.leaf, "deepest");

      // Copies back in what was just copied out, so the depth and the text at the end have
      // survived both directions.
      const auto in = folder->copy_tree_in(dir / "snapshot/world", "restored");
      ASSERT_TRUE(in) << in.error().to_string();
      EXPECT_TRUE(*in);
      const auto restored = varu::testing::chain_end(dir / "server/restored");
      EXPECT_EQ(restored.depth, kDeep);
      EXPECT_EQ(restored.leaf, "deepest");

      for (const char* name : {"world", "restored"}) {
        const auto removed = folder->remove(name, true);
        ASSERT_TRUE(removed) << removed.error().to_string();
        EXPECT_TRUE(*removed);
        EXPECT_FALSE(present(dir / "server" / name)) << name;
      }
    }
    // Compared with the number from before the acts: a descriptor leaked by any of them above that
    // mark would raise it.
    EXPECT_EQ(varu::testing::highest_open_fd(), highest) << "nothing left open";
  }
}

}  // namespace
}  // namespace varu::core
