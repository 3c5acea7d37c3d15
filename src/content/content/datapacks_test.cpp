/*
 * Exercises is_plain_name, place_datapacks and remove_path against real files in a temporary
 * directory. A Game lays out packs and worlds on disk, place() runs one pass over them, and the
 * tests then compare the returned pair of counts, the names in a world's folder and the marker's
 * text. Where a test runs several passes, each expected count depends on the files and marker the
 * earlier pass left, so its steps can't be reordered.
 */
#include "content/content/datapacks.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <set>
#include <string>

#include "content/util/move_file.h"
#include "tests/support/temp_dir.h"

namespace varu::content {
namespace {

namespace fs = std::filesystem;
using varu::testing::TempDir;
using Counts = std::pair<std::uint64_t, std::uint64_t>;

// The member order matters: `game` is initialised from `dir`, so `dir` has to be declared first.
// Nothing under `game` exists until put() makes it, so a Game with no world added has no `saves`
// folder either.
struct Game {
  TempDir dir;
  fs::path game = dir / "minecraft";
  fs::path packs() const { return game / "datapacks"; }
  fs::path world(const std::string& name) const { return game / "saves" / name; }
  fs::path in_world(const std::string& world_name, const std::string& rel) const {
    return world(world_name) / "datapacks" / rel;
  }
  // Makes the missing parent folders and truncates an existing file, so the tests also use it to
  // change a pack or forge a marker.
  void put(const fs::path& at, const std::string& bytes) const {
    fs::create_directories(at.parent_path());
    std::FILE* f = std::fopen(at.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  // The content is no real level data; a regular file of that name is all these tests need to
  // count as a world.
  void add_world(const std::string& name) const { put(world(name) / "level.dat", "nbt"); }
  std::string marker(const std::string& world_name) const {
    return TempDir::read(in_world(world_name, std::string(kPlacedMarker)));
  }
  // The error_code overload turns a missing folder into an empty set instead of an exception. Dot
  // files are listed too, so the marker and leftover partial copies show up in the result.
  std::set<std::string> names_in(const std::string& world_name) const {
    std::set<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(world(world_name) / "datapacks", ec)) out.insert(e.path().filename());
    return out;
  }
  core::Result<Counts> place(const std::string& id = "inst") const { return place_datapacks(game, id); }
};

TEST(DataPacks, PlainNames) {
  // "a..b" is good because only a leading dot is refused.
  for (const char* good : {"pack.zip", "My Pack", "ü.zip", "a..b"}) EXPECT_TRUE(is_plain_name(good)) << good;
  for (const char* bad : {"", ".hidden", "..", "a/b", "a\\b", "a:b", "a\tb", "a\nb"}) EXPECT_FALSE(is_plain_name(bad));
  // The length is given because a plain C string would end at the NUL and test "a", which is a
  // good name.
  EXPECT_FALSE(is_plain_name(std::string_view("a\0b", 3)));
}

// Follows one set of packs through placing, an idle pass, an update and removal, with two worlds
// that differ in what the player already had there.
TEST(DataPacks, PlacesUpdatesAndTakesOutAcrossWorlds) {
  Game g;
  g.put(g.packs() / "folder/pack.mcmeta", "{}");
  g.put(g.packs() / "folder/data/x.json", "x");
  // The link dangles: nothing named `outside` is ever made. Links inside a pack must not reach the
  // world's copy.
  fs::create_symlink(g.dir / "outside", g.packs() / "folder/data/link");
  g.put(g.packs() / "pack.ZIP", "zip");
  g.put(g.packs() / "nomcmeta/data/x.json", "x");  // not a pack
  g.put(g.packs() / "pack.zip.txt", "no");
  g.put(g.packs() / ".hidden.zip", "no");
  g.put(g.packs() / "a:b.zip", "no");
  g.put(g.dir / "target.zip", "linked");
  // A link at the top level isn't taken as a pack even though its target is a regular .zip file;
  // the counts and names below would show it.
  fs::create_symlink(g.dir / "target.zip", g.packs() / "link.zip");
  g.add_world("w1");
  g.add_world("w2");
  g.put(g.world("no-level") / "region/r.mca", "");
  // Here level.dat exists but is a folder, so this isn't a world.
  fs::create_directories(g.world("level-folder") / "level.dat");
  g.put(g.in_world("w1", "mine.zip"), "the player's");
  // This file has a pack's name but no marker records it, so it counts as the player's and must
  // outlive every pass below.
  g.put(g.in_world("w2", "pack.ZIP"), "the player's own of that name");

  auto first = g.place();
  ASSERT_TRUE(first) << first.error().to_string();
  // Three copies: `folder` and pack.ZIP into w1, but only `folder` into w2, where the player's
  // file holds the other name.
  EXPECT_EQ(*first, (Counts{3, 0}));
  EXPECT_EQ(g.names_in("w1"), (std::set<std::string>{".varu-placed", "folder", "mine.zip", "pack.ZIP"}));
  EXPECT_EQ(TempDir::read(g.in_world("w1", "folder/data/x.json")), "x");
  // exists() follows links and is false for a dangling one, so is_symlink is needed as well to
  // prove that nothing was left there.
  EXPECT_FALSE(fs::is_symlink(g.in_world("w1", "folder/data/link")));
  EXPECT_FALSE(fs::exists(g.in_world("w1", "folder/data/link")));
  EXPECT_EQ(TempDir::read(g.in_world("w2", "pack.ZIP")), "the player's own of that name");
  EXPECT_TRUE(g.marker("w1").starts_with("instance\tinst\nfolder\t")) << g.marker("w1");
  EXPECT_NE(g.marker("w1").find("\npack.ZIP\t3\t"), std::string::npos);
  // Leaving the name out of the marker is what later keeps the player's file from being taken out
  // as a recorded pack.
  EXPECT_EQ(g.marker("w2").find("pack.ZIP"), std::string::npos);
  EXPECT_FALSE(fs::exists(g.world("no-level") / "datapacks"));
  EXPECT_FALSE(fs::exists(g.world("level-folder") / "datapacks"));

  // Nothing changed: nothing copied, no marker rewritten.
  const auto written = fs::last_write_time(g.in_world("w1", std::string(kPlacedMarker)));
  EXPECT_EQ(*g.place(), (Counts{0, 0}));
  EXPECT_EQ(fs::last_write_time(g.in_world("w1", std::string(kPlacedMarker))), written);

  // A changed pack goes again; a copy the player deleted comes back.
  g.put(g.packs() / "folder/data/y.json", "yy");
  fs::remove(g.in_world("w1", "pack.ZIP"));
  // `folder` goes again into both worlds and pack.ZIP returns to w1, which makes three. The new
  // file adds 2 bytes to the folder's sum, so the change shows even within the same second.
  EXPECT_EQ(*g.place(), (Counts{3, 0}));
  EXPECT_EQ(TempDir::read(g.in_world("w2", "folder/data/y.json")), "yy");

  // Gone from the instance: taken out of every world it was placed in.
  fs::remove_all(g.packs() / "folder");
  EXPECT_EQ(*g.place(), (Counts{0, 2}));
  EXPECT_FALSE(fs::exists(g.in_world("w2", "folder")));
  EXPECT_TRUE(fs::exists(g.in_world("w1", "mine.zip")));
  fs::remove_all(g.packs());
  // A missing packs folder means no packs, not an error. Only w1 had pack.ZIP recorded, hence one
  // removal.
  EXPECT_EQ(*g.place(), (Counts{0, 1}));
  EXPECT_EQ(g.marker("w1"), "instance\tinst\n");
  EXPECT_EQ(TempDir::read(g.in_world("w2", "pack.ZIP")), "the player's own of that name");
}

TEST(DataPacks, MarkersOfOthersAndLenientLines) {
  Game g;
  g.put(g.packs() / "a.zip", "aaaa");
  g.put(g.packs() / "b.zip", "bb");
  g.add_world("w");
  // Another instance's marker: its packs are the player's now.
  g.put(g.in_world("w", "a.zip"), "other instance's");
  // The recorded 16 bytes match the file's real size, so it is the instance id alone that makes
  // a.zip the player's.
  g.put(g.in_world("w", std::string(kPlacedMarker)), "instance\tother\na.zip\t16\t1\n");
  // Only b.zip is copied; a.zip is neither overwritten nor counted as taken out.
  EXPECT_EQ(*g.place(), (Counts{1, 0}));
  EXPECT_EQ(TempDir::read(g.in_world("w", "a.zip")), "other instance's");
  EXPECT_TRUE(g.marker("w").starts_with("instance\tinst\nb.zip\t2\t"));
  EXPECT_EQ(g.marker("w").find("a.zip"), std::string::npos);

  // Numbers that don't read are 0: that pack is copied again with its true numbers.
  g.put(g.in_world("w", std::string(kPlacedMarker)), "instance\tinst\r\nb.zip\t+\t-1\textra\n\n.bad\t1\t1\n");
  // b.zip is still recognised as placed by this instance, so it is replaced; the carriage return,
  // extra field, blank line and bad name do no harm.
  EXPECT_EQ(*g.place(), (Counts{1, 0}));
  EXPECT_TRUE(g.marker("w").starts_with("instance\tinst\nb.zip\t2\t"));

  // Without a `saves` folder the pass succeeds with nothing to do and doesn't create one.
  Game none;
  none.put(none.packs() / "a.zip", "a");
  EXPECT_EQ(*none.place(), (Counts{0, 0}));
  EXPECT_FALSE(fs::exists(none.game / "saves"));
}

// Files past this size can't be written while it holds (no signal: EFBIG).
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    // The signal is ignored before the limit drops, because the default action of SIGXFSZ ends the
    // process instead of letting the write fail.
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit lower = old_;
    // Only the soft limit is lowered. The hard limit stays, so the destructor may raise the soft
    // one again without privileges.
    lower.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &lower);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    // Restored after the limit, so no write can meet the low limit with the default action in
    // force.
    std::signal(SIGXFSZ, old_handler_);
  }

 private:
  rlimit old_{};
  void (*old_handler_)(int) = nullptr;
};

TEST(DataPacks, AFailedCopyLeavesTheOldCopyAndTheMarkerAndTheNextRunSweeps) {
  Game g;
  g.put(g.packs() / "big/pack.mcmeta", "{}");
  g.put(g.packs() / "big/data/blob", "small");
  g.add_world("w");
  ASSERT_EQ(*g.place(), (Counts{1, 0}));
  const std::string marker = g.marker("w");

  // 3 MiB against the 1 MiB limit below, so the copy fails partway through this file.
  g.put(g.packs() / "big/data/blob", std::string(3 << 20, 'b'));
  {
    // The scope ends the limit before the later steps, which have to write the 3 MiB file in full.
    FileSizeLimit limit(1 << 20);
    auto failed = g.place();
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().get<core::IoError>(), nullptr) << failed.error().to_string();
  }
  EXPECT_EQ(TempDir::read(g.in_world("w", "big/data/blob")), "small");
  EXPECT_EQ(g.names_in("w"), (std::set<std::string>{".varu-placed", "big"}));
  // With the old stamp still recorded, the next pass sees that the pack differs and tries again.
  EXPECT_EQ(g.marker("w"), marker);

  // A copy cut off by a crash stays under its partial name until the next run.
  g.put(g.in_world("w", ".varu-partial-gone/data/half"), "half");
  // One leftover is a folder for a name that is no pack here, the other a file where the new copy
  // of `big` is to be built; both must be gone afterwards.
  g.put(g.in_world("w", ".varu-partial-big"), "half");
  EXPECT_EQ(*g.place(), (Counts{1, 0}));
  EXPECT_EQ(g.names_in("w"), (std::set<std::string>{".varu-placed", "big"}));
  EXPECT_EQ(fs::file_size(g.in_world("w", "big/data/blob")), 3u << 20);
}

TEST(DataPacks, AFailingWorldGivesTheErrorAndTheOthersAreServed) {
  Game g;
  g.put(g.packs() / "a.zip", "a");
  g.add_world("w1");
  g.add_world("w2");
  // A regular file in that place keeps the world's folder from being made, so w1 fails while w2 is
  // sound.
  g.put(g.world("w1") / "datapacks", "a file where the folder goes");
  auto r = g.place();
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().get<core::IoError>(), nullptr);
  EXPECT_EQ(TempDir::read(g.in_world("w2", "a.zip")), "a");
  EXPECT_TRUE(g.marker("w2").starts_with("instance\tinst\na.zip\t1\t"));
}

// Covers a link inside a removed tree and a link given as the path itself; in both cases the
// folder it points to must keep its file.
TEST(RemovePath, LinksAreRemovedAsLinks) {
  TempDir dir;
  fs::create_directories(dir / "kept");
  dir.write("kept/file", "x");
  fs::create_directories(dir / "tree/sub");
  fs::create_directory_symlink(dir / "kept", dir / "tree/sub/link");
  fs::create_directory_symlink(dir / "kept", dir / "top-link");
  ASSERT_TRUE(remove_path(dir / "tree"));
  ASSERT_TRUE(remove_path(dir / "top-link"));
  // A path that doesn't exist counts as removed.
  ASSERT_TRUE(remove_path(dir / "missing"));
  EXPECT_FALSE(fs::exists(dir / "tree"));
  EXPECT_FALSE(fs::is_symlink(dir / "top-link"));
  EXPECT_EQ(TempDir::read(dir / "kept/file"), "x");
}

}  // namespace
}  // namespace varu::content
