/*
 * Tests the way from an API answer to an installed runtime, using archives built in memory and a
 * temporary folder for each test. The first group unpacks small crafted archives directly and
 * checks what lands on disk, including links, modes and size bounds. The Install fixture then puts
 * an archive where the plan expects the download, so that install_adoptium_archive runs without a
 * network. The last test covers the JSON reader and the small text helpers.
 */
#include "game/java/adoptium_install.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>

#include "game/java/archive_unpack.h"
#include "tests/support/fake_adoptium.h"
#include "tests/support/fake_java.h"
#include "tests/support/temp_dir.h"

namespace varu::game::java {
namespace {

namespace fs = std::filesystem;
using testing::ArchiveEntry;
using testing::TempDir;
using Kind = ArchiveEntry::Kind;

TEST(StripTopFolder, Table) {
  struct Case {
    std::string_view in;
    std::optional<std::string_view> out;
  };
  // A leading "." takes the place of the top folder, so "./top/bin/java" keeps "top", while a
  // later one, as in "top/./a", is just passed over. Paths with nothing left after the top folder
  // give none, as do absolute ones and those with "..".
  for (const Case& c : {Case{"top/bin/java", "bin/java"}, Case{"top/", std::nullopt}, Case{"top", std::nullopt},
                        Case{"./top/bin/java", "top/bin/java"}, Case{"top/./a", "a"}, Case{"/top/a", std::nullopt},
                        Case{"top/../a", std::nullopt}, Case{"..", std::nullopt}}) {
    auto got = strip_top_folder(c.in);
    ASSERT_EQ(got.has_value(), c.out.has_value()) << c.in;
    if (got) {
      EXPECT_EQ(*got, fs::path(*c.out)) << c.in;
    }
  }
}

// One archive with an entry for each path through the tar unpacker: folder, executable, plain
// file, hard link, symlink, and two entries that must be skipped. README has no part below the top
// folder, and the last one holds a "..". The install tests use the same entries, so bin/java has
// to be among them.
std::vector<ArchiveEntry> runtime_entries() {
  return {{.path = "jdk-21-jre/", .mode = 0755, .kind = Kind::Dir},
          {.path = "jdk-21-jre/bin/java", .content = testing::fake_java_script({.spec_version = "21"}), .mode = 0755},
          {.path = "jdk-21-jre/lib/libjvm.so", .content = "elf"},
          {.path = "jdk-21-jre/lib/alias.so", .kind = Kind::Hardlink, .link = "jdk-21-jre/lib/libjvm.so"},
          {.path = "jdk-21-jre/legal/LICENSE", .kind = Kind::Symlink, .link = "../lib/libjvm.so"},
          {.path = "README", .content = "top-level file, skipped"},
          {.path = "jdk-21-jre/../escape", .content = "skipped"}};
}

TEST(ExtractArchives, TarGzAndZipLayOutTheRuntime) {
  TempDir dir;
  auto tgz = dir.write("a.tar.gz", testing::make_tar_gz(runtime_entries()));
  ASSERT_TRUE(extract_tar_gz_archive(tgz, dir / "t"));
  EXPECT_EQ(fs::status(dir / "t/bin/java").permissions() & fs::perms(0777), fs::perms(0755));
  // The hard link arrives with the content of the file it names; its target loses the top folder
  // just as entry paths do.
  EXPECT_EQ(TempDir::read(dir / "t/lib/alias.so"), "elf");
  // The symlink's text is kept unchanged. It is relative to the link's own folder, so from legal/
  // it reaches lib/libjvm.so.
  EXPECT_EQ(fs::read_symlink(dir / "t/legal/LICENSE"), fs::path("../lib/libjvm.so"));
  EXPECT_FALSE(fs::exists(dir / "t/README"));
  // With the top folder dropped, "../escape" would land here, one level above the folder unpacked
  // into.
  EXPECT_FALSE(fs::exists(dir / "escape"));

  auto zip = dir.write("a.zip", testing::make_zip({{.path = "jdk/bin/java", .content = "x", .mode = 0755},
                                                   {.path = "jdk/lib/", .kind = Kind::Dir}}));
  ASSERT_TRUE(extract_zip_archive(zip, dir / "z"));
  EXPECT_EQ(fs::status(dir / "z/bin/java").permissions() & fs::perms(0777), fs::perms(0755));
  EXPECT_TRUE(fs::is_directory(dir / "z/lib"));
  // The file opens but its content is no archive, so this must be invalid data and not an I/O
  // error.
  EXPECT_TRUE(extract_zip_archive(dir.write("bad.zip", "not a zip"), dir / "z2").error().is<core::InvalidDataError>());
}

TEST(ExtractArchives, SetuidAndSetgidBitsAreCleared) {
  // The executable and sticky bits stay; nothing runs as another user.
  struct Case {
    const char* path;
    mode_t mode;
    Kind kind;
    mode_t want;
  };
  const Case cases[] = {
      {"top/bin/java", 04755, Kind::File, 0755},
      {"top/bin/keytool", 02750, Kind::File, 0750},
      {"top/bin/both", 06711, Kind::File, 0711},
      {"top/lib/", 02755, Kind::Dir, 0755},
      {"top/tmp/", 01777, Kind::Dir, 01777},
  };
  std::vector<ArchiveEntry> entries;
  for (const auto& c : cases)
    entries.push_back({.path = c.path, .content = c.kind == Kind::File ? "x" : "", .mode = c.mode, .kind = c.kind});
  TempDir dir;
  auto tgz = dir.write("s.tar.gz", testing::make_tar_gz(entries));
  ASSERT_TRUE(extract_tar_gz_archive(tgz, dir / "t"));
  // substr(4) cuts "top/" off the entry path to find the unpacked file. The mask 07777 keeps the
  // setuid, setgid and sticky bits in view; 0777 would hide the very bits under test. For example
  // 06711 must come out as 0711, while 01777 on a folder stays whole.
  for (const auto& c : cases) {
    struct stat st {};
    ASSERT_EQ(::stat((dir / "t" / std::string(c.path).substr(4)).c_str(), &st), 0) << c.path;
    EXPECT_EQ(st.st_mode & 07777, c.want) << c.path;
  }
}

TEST(ExtractArchives, LinksLeavingTheArchiveFail) {
  TempDir dir;
  // The link ends up at lib/a, so "../../x" climbs one level above the output folder, and an
  // absolute target is refused whatever it names. The error shows the entry path as stored, top
  // folder included.
  for (std::string target : {"../../x", "/etc/passwd"}) {
    auto tgz = dir.write("l.tar.gz", testing::make_tar_gz({{.path = "top/lib/a", .kind = Kind::Symlink, .link = target}}));
    auto r = extract_tar_gz_archive(tgz, dir / "out");
    ASSERT_FALSE(r) << target;
    EXPECT_EQ(r.error().get<core::InvalidDataError>()->reason, "link top/lib/a leaves the archive");
  }
  // From lib/ a single ".." reaches the output folder itself, which is still inside. No entry "b"
  // exists: a dangling target is allowed.
  auto ok = dir.write("ok.tar.gz", testing::make_tar_gz({{.path = "top/lib/a", .kind = Kind::Symlink, .link = "../b"}}));
  EXPECT_TRUE(extract_tar_gz_archive(ok, dir / "ok"));
}

// Each link stays inside on its own, but the second is made inside the
// folder the first one points at, so it resolves to the folder's parent and
// the file after it would be written outside.
TEST(ExtractArchives, ChainedLinksCannotLeadOutside) {
  TempDir dir;
  auto tgz = dir.write("c.tar.gz", testing::make_tar_gz({{.path = "top/a/", .mode = 0755, .kind = Kind::Dir},
                                                         {.path = "top/a/l1", .kind = Kind::Symlink, .link = ".."},
                                                         {.path = "top/a/l1/l2", .kind = Kind::Symlink, .link = ".."},
                                                         {.path = "top/a/l1/l2/escaped", .content = "pwned"}}));
  // Once unpacked, a/l1 points at `out`, so a/l1/l2 would really be made as out/l2 and point at
  // `dir`. The unpack has to stop at that link, before the file entry is reached.
  auto r = extract_tar_gz_archive(tgz, dir / "out");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().get<core::InvalidDataError>()->reason, "link top/a/l1/l2 leaves the archive");
  EXPECT_FALSE(fs::exists(dir / "escaped"));

  // A link made before the link it goes through: the later write is refused.
  auto late = dir.write("d.tar.gz", testing::make_tar_gz({{.path = "top/x", .kind = Kind::Symlink, .link = "a/b/up/.."},
                                                          {.path = "top/a/b/", .mode = 0755, .kind = Kind::Dir},
                                                          {.path = "top/a/b/up", .kind = Kind::Symlink, .link = "../.."},
                                                          {.path = "top/x/escaped2", .content = "pwned"}}));
  // Read as text, "a/b/up/.." is just a/b. Once `up` points two levels up, at the output folder,
  // its ".." is `dir`, so x/escaped2 would be written beside the output folder.
  auto r2 = extract_tar_gz_archive(late, dir / "out2");
  ASSERT_FALSE(r2);
  EXPECT_TRUE(r2.error().is<core::InvalidDataError>());
  EXPECT_FALSE(fs::exists(dir / "escaped2"));
}

// Crafted runtime archives: links made in an order that lets a later entry
// follow one out of the folder. Whatever the archive does, nothing beside
// the folder is written or read.
TEST(ExtractArchives, CraftedLinksNeverLeadOutside) {
  // The cases share one trick: "d/../outside" reads as "outside" within the folder, but with `d`
  // pointing at "." the ".." starts from the folder itself and reaches the file beside it. `ok` is
  // true where a later entry takes the name of the leading-out link, and false where that link
  // remains or an entry goes through a link, even one that stays inside as "d/sub/" does.
  struct Case {
    std::string what;
    std::vector<ArchiveEntry> entries;
    bool ok;
  } cases[] = {
      {"a dangling link, a link making it lead out, then a file of its name",
       {{.path = "top/f", .kind = Kind::Symlink, .link = "d/../outside"},
        {.path = "top/d", .kind = Kind::Symlink, .link = "."},
        {.path = "top/f", .content = "pwned"}},
       true},
      {"the two links alone",
       {{.path = "top/f", .kind = Kind::Symlink, .link = "d/../outside"},
        {.path = "top/d", .kind = Kind::Symlink, .link = "."}},
       false},
      {"a hard link copying through a link that leads out",
       {{.path = "top/f", .kind = Kind::Symlink, .link = "d/../outside"},
        {.path = "top/d", .kind = Kind::Symlink, .link = "."},
        {.path = "top/copy", .kind = Kind::Hardlink, .link = "top/f"}},
       false},
      {"a hard link written onto a link that leads out",
       {{.path = "top/real", .content = "pwned"},
        {.path = "top/f", .kind = Kind::Symlink, .link = "d/../outside"},
        {.path = "top/d", .kind = Kind::Symlink, .link = "."},
        {.path = "top/f", .kind = Kind::Hardlink, .link = "top/real"}},
       true},
      {"a folder entry through a link",
       {{.path = "top/d", .kind = Kind::Symlink, .link = "."}, {.path = "top/d/sub/", .mode = 0755, .kind = Kind::Dir}},
       false},
  };
  for (const auto& c : cases) {
    TempDir dir;
    // The output folder is w/out, so "../outside" from there is this file. Its content shows
    // afterwards whether it was written to.
    const fs::path outside = dir.write("w/outside", "secret");
    auto tgz = dir.write("c.tar.gz", testing::make_tar_gz(c.entries));
    auto r = extract_tar_gz_archive(tgz, dir / "w/out");
    EXPECT_EQ(r.has_value(), c.ok) << c.what << ": " << (r ? "" : r.error().to_string());
    if (!r) {
      EXPECT_TRUE(r.error().is<core::InvalidDataError>()) << c.what;
    }
    EXPECT_EQ(TempDir::read(outside), "secret") << c.what;
    // For the hard link case: reading through the link would have copied the outside content into
    // the folder.
    EXPECT_NE(TempDir::read(dir / "w/out/copy"), "secret") << c.what;
    // Directory order is unspecified, hence the sort. Comparing the full listing also catches a
    // stray file under a name no case foresees.
    std::vector<std::string> beside;
    for (const auto& e : fs::directory_iterator(dir / "w")) beside.push_back(e.path().filename().string());
    std::sort(beside.begin(), beside.end());
    EXPECT_EQ(beside, (std::vector<std::string>{"out", "outside"})) << c.what;
  }
}

// A zip entry may inflate to neither more than it declares nor far more than
// its compressed size: a bomb of zeros is refused, real data unpacks.
TEST(ExtractArchives, ZipEntriesInflateWithinBounds) {
  // Pseudo-random bytes from a fixed seed, so each run compresses the same data. The top byte of
  // each step is taken because the low bits of such a generator repeat after short periods.
  std::string noise(3u << 20, '\0');
  std::uint32_t x = 12345;
  for (char& ch : noise) {
    x = x * 1103515245u + 12345u;
    ch = static_cast<char>(x >> 24);
  }
  // The noise is 3 MiB and hardly shrinks, so it stays near its compressed size. The two runs of
  // zeros, 24 MiB and 900 KiB, both shrink enormously; that the smaller one passes shows that
  // small entries are given leeway whatever their ratio.
  struct Case {
    std::string what;
    std::string content;
    bool ok;
  } cases[] = {
      {"incompressible data", noise, true},
      {"a zero bomb", std::string(24u << 20, '\0'), false},
      {"a small run of zeros", std::string(900u << 10, '\0'), true},
  };
  for (const auto& c : cases) {
    TempDir dir;
    auto zip = dir.write("a.zip", testing::make_zip({{.path = "jdk/lib/file", .content = c.content}}));
    auto r = extract_zip_archive(zip, dir / "out");
    EXPECT_EQ(r.has_value(), c.ok) << c.what;
    if (!r) {
      ASSERT_TRUE(r.error().is<core::InvalidDataError>()) << r.error().to_string();
      // Only the start of the message is matched, since the text goes on after "larger than".
      EXPECT_NE(r.error().get<core::InvalidDataError>()->reason.find("jdk/lib/file is larger than"), std::string::npos)
          << r.error().to_string();
    } else {
      EXPECT_EQ(fs::file_size(dir / "out/lib/file"), c.content.size());
    }
  }
}

// Stands in for a finished download: plan() writes the archive bytes to the planned path, whatever
// checksum it is given, so a wrong checksum makes a mismatch. Calling it again puts back an
// archive that an install has removed. `dir` must stay declared before `paths`, which is built
// from its path.
struct Install {
  TempDir dir;
  core::Paths paths{dir.path()};
  std::string archive = testing::make_tar_gz(runtime_entries());
  AdoptiumPlan plan(std::string checksum_as_sent, std::string name = "OpenJDK21U-jre_x64_linux.tar.gz") {
    Asset a{{{name, "http://x/a", archive.size(), checksum_as_sent}}, "jdk-21.0.3+9"};
    auto p = plan_adoptium_asset(paths, a, 21);
    fs::create_directories(p.archive.parent_path());
    std::ofstream(p.archive, std::ios::binary) << archive;
    return p;
  }
};

TEST(InstallAdoptiumArchive, VerifiesUnpacksMarksAndCommits) {
  Install in;
  // An uppercase checksum tells the two copies apart: the plan's must be lowercased to match the
  // computed digest, the marker's must stay as sent.
  std::string upper = testing::sha256_hex(in.archive);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto plan = in.plan(upper);
  EXPECT_EQ(plan.checksum, testing::sha256_hex(in.archive));
  EXPECT_EQ(plan.folder.filename(), "adoptium-21-x64@" + plan.checksum.substr(0, 12));
  EXPECT_EQ(plan.archive.filename(), ".staging-adoptium-21-x64@" + plan.checksum.substr(0, 12) + ".tar.gz");
  auto java = install_adoptium_archive(plan);
  ASSERT_TRUE(java) << java.error().to_string();
  EXPECT_EQ(*java, plan.folder / "bin/java");
  EXPECT_FALSE(fs::exists(plan.archive));
  EXPECT_FALSE(fs::exists(plan.staging));
  auto marker = read_runtime_marker(plan.folder);
  ASSERT_TRUE(marker);
  EXPECT_EQ(marker->checksum, upper);  // kept as the API gave it
  EXPECT_EQ(marker->vendor, "eclipse");
  EXPECT_EQ(marker->platform, "x64");

  // Installed already (same checksum): no hashing, the archive is dropped.
  auto again = in.plan(upper);
  // These bytes would fail the digest check, so success here proves that the marker in the folder
  // was enough.
  std::ofstream(again.archive, std::ios::trunc) << "garbage";
  EXPECT_EQ(install_adoptium_archive(again).value(), plan.folder / "bin/java");
  EXPECT_FALSE(fs::exists(again.archive));
}

TEST(InstallAdoptiumArchive, WrongDigestDeletesTheArchive) {
  Install in;
  // A well-formed digest that doesn't belong to the archive. The install returns before it clears
  // staging or creates the runtime folder.
  auto plan = in.plan(std::string(64, 'a'));
  fs::create_directories(plan.staging / "leftover");
  auto r = install_adoptium_archive(plan);
  ASSERT_FALSE(r);
  ASSERT_TRUE(r.error().is<core::HashMismatchError>());
  EXPECT_EQ(r.error().get<core::HashMismatchError>()->expected, std::string(64, 'a'));
  EXPECT_FALSE(fs::exists(plan.archive));
  EXPECT_FALSE(fs::exists(plan.folder));
}

// The folder names take the first characters of the checksum the API sent:
// one that isn't a digest must not lead the download, the staging folder
// or their clean-up outside the store.
TEST(InstallAdoptiumArchive, ChecksumIsNoPath) {
  Install in;
  std::ofstream(in.dir / "victi.tar.gz") << "keep";
  // The text is exactly 12 characters, the length of the checksum part in the folder names, so no
  // cut would shorten it. Put into a path unchanged, its ".." parts would climb out of
  // java_root().
  auto plan = in.plan("/../../victi");
  for (const fs::path& p : {plan.folder, plan.staging, plan.archive}) {
    EXPECT_EQ(p.parent_path(), in.paths.java_root()) << p;
  }
  // Staging is wiped before unpacking, so sharing a path with the runtime folder would delete an
  // installed runtime.
  EXPECT_NE(plan.staging, plan.folder);
  auto r = install_adoptium_archive(plan);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is<core::HashMismatchError>());
  EXPECT_EQ(TempDir::read(in.dir / "victi.tar.gz"), "keep");
}

TEST(InstallAdoptiumArchive, ReplacesAFolderOfAnotherChecksum) {
  Install in;
  auto plan = in.plan(testing::sha256_hex(in.archive));
  fs::create_directories(plan.folder / "bin");
  std::ofstream(plan.folder / "stale") << "old";
  // A marker with another checksum rules out the early return, so the whole install runs and must
  // replace the folder, not merge into it.
  std::ofstream(plan.folder / kMarkerFile) << R"({"checksum": "other"})";
  fs::create_directories(plan.staging / "leftover");
  ASSERT_TRUE(install_adoptium_archive(plan));
  EXPECT_FALSE(fs::exists(plan.folder / "stale"));
  // Staging held this before the install; without the clearing it would have moved into place with
  // the runtime.
  EXPECT_FALSE(fs::exists(plan.folder / "leftover"));
  EXPECT_EQ(read_runtime_marker(plan.folder)->checksum, plan.checksum);
}

TEST(AdoptiumAssets, ReaderKindsAndUrl) {
  // The first asset has an extra "os" key, which the reader must skip. The failing inputs below
  // lack "size", lack "release_name", or have an object where the array belongs.
  auto assets = read_adoptium_assets(
      R"([{"binary":{"package":{"name":"a.zip","link":"l","size":3,"checksum":"c"},"os":"linux"},"release_name":"r1"},
          {"binary":{"package":{"name":"b","link":"l","size":3,"checksum":"c"}},"release_name":"r2"}])",
      "u");
  ASSERT_TRUE(assets);
  EXPECT_EQ(assets->size(), 2u);
  auto missing = read_adoptium_assets(R"([{"binary":{"package":{"name":"a","link":"l","checksum":"c"}},"release_name":"r"}])", "u");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().to_string().find("missing field `size`"), std::string::npos) << missing.error().to_string();
  EXPECT_FALSE(read_adoptium_assets(R"([{"binary":{"package":{"name":"a","link":"l","size":1,"checksum":"c"}}}])", "u"));
  EXPECT_FALSE(read_adoptium_assets("{}", "u"));

  EXPECT_EQ(archive_kind("x.tar.gz"), "tar.gz");
  EXPECT_EQ(archive_kind("x.zip"), "zip");
  // The ending is matched by exact bytes and with its dot, so neither "x.ZIP" nor a bare "zip"
  // counts as a zip.
  EXPECT_EQ(archive_kind("x.ZIP"), "tar.gz");
  EXPECT_EQ(archive_kind("zip"), "tar.gz");
  EXPECT_EQ(adoptium_query_url("http://b/v3", 17, "x64", "linux"),
            "http://b/v3/assets/latest/17/hotspot?architecture=x64&image_type=jre&os=linux&vendor=eclipse");
  EXPECT_EQ(adoptium_os("osx"), "mac");
  EXPECT_EQ(adoptium_os("plan9"), std::nullopt);
}

}  // namespace
}  // namespace varu::game::java
