/*
 * Runs the install checks on small real files in temporary folders and compares answers, error
 * types, recorded values and log text. Tests that need the library store build a `Store`, which
 * writes files into the folder that relative library paths are resolved against. The two shared
 * digests belong to "abc" and "abd", texts of equal length, so a failure on content can be told
 * from one on size. The installer inspection gets its profile reader and unpacker from the tests,
 * which makes its order of steps observable.
 */
#include "game/install_checks.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "core/util/time.h"
#include "game/archive_checks.h"
#include "game/zip_test_support.h"
#include "tests/support/temp_dir.h"

namespace varu::game {
namespace {

namespace fs = std::filesystem;
using varu::testing::TempDir;

// The published SHA-1 of the three bytes "abc", written out so that the hashing is held to a known
// value and not to its own result.
const std::string kAbcSha1 = "a9993e364706816aba3e25717850c26c9cd0d89d";
const std::string kAbdSha1 = core::sha1_hex("abd");

// `dir` has to stay declared before `paths`: members are initialized in declaration order, and
// `paths` is built from the folder's path.
struct Store {
  TempDir dir;
  core::Paths paths{dir.path()};
  // The prefix must name the same folder as `paths.libraries_dir()`, or the checks would look past
  // the files written here.
  fs::path lib(std::string_view rel, std::string_view content) const {
    return dir.write("store/libraries/" + std::string(rel), content);
  }
};

TEST(LibraryFileMatchesTest, PresenceSizeAndDigest) {
  Store s;
  s.lib("a/a.jar", "abc");
  s.lib("b/changed.jar", "abd");  // recorded as "abc": same size, other content
  s.lib("real/target.jar", "abc");
  // Creating a symbolic link makes no parent folders, so `link` has to exist first.
  fs::create_directories(s.paths.libraries_dir() / "link");
  fs::create_symlink(s.paths.libraries_dir() / "real/target.jar", s.paths.libraries_dir() / "link/l.jar");
  // A folder with a jar's name: it exists, but is no regular file.
  fs::create_directories(s.paths.libraries_dir() / "dir/d.jar");

  const RecordedFile ok{"a/a.jar", kAbcSha1, 3};
  struct Case {
    const char* name;
    std::vector<RecordedFile> files;
    bool without_digests;
    bool with_digests;
  };
  // `changed.jar` holds "abd", so a record of "abc" with size 3 passes on size and fails only once
  // digests are read; a recorded size of 4 against 3 bytes fails either way. The explicit length 9
  // keeps the NUL and the "x" in the last path. Without it the string would end after seven
  // characters and name `a/a.jar`, which is in place.
  const std::vector<Case> cases = {
      {"no entries", {}, true, true},
      {"present", {ok}, true, true},
      {"same size, other content", {ok, {"b/changed.jar", kAbcSha1, 3}}, true, false},
      {"size off by one", {{"a/a.jar", kAbcSha1, 4}}, false, false},
      {"missing", {ok, {"a/missing.jar", kAbcSha1, 3}}, false, false},
      {"symbolic link to a file", {{"link/l.jar", kAbcSha1, 3}}, true, true},
      {"a folder", {{"dir/d.jar", kAbcSha1, 0}}, false, false},
      {"uppercase digest", {{"a/a.jar", "A9993E364706816ABA3E25717850C26C9CD0D89D", 3}}, true, false},
      {"leaves the store", {{"../../secret", kAbcSha1, 3}}, false, false},
      {"NUL cuts the name short", {{std::string("a/a.jar\0x", 9), kAbcSha1, 3}}, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(library_file_matches(s.paths, c.files, false), c.without_digests) << c.name;
    EXPECT_EQ(library_file_matches(s.paths, c.files, true), c.with_digests) << c.name;
  }
}

// The shape of a library download item of game installation.
struct Item {
  // `installer_files_present` is a template that reads just these three members by name, so the
  // test needs no real download item.
  std::string path;
  std::optional<std::string> sha1;
  std::optional<std::uint64_t> size;
};

TEST(InstallerFilesPresentTest, ReportsTheFirstMissingFile) {
  Store s;
  s.lib("a/a.jar", "abc");
  EXPECT_TRUE(installer_files_present(s.paths, std::vector<Item>{}, true).has_value());
  // Without a digest only existence, type and (when known) size count.
  EXPECT_TRUE(installer_files_present(s.paths, std::vector<Item>{{"a/a.jar", std::nullopt, std::nullopt}}, true));
  // The digest is wrong for "abc", but without `verify` it isn't passed on, and the size 3 fits.
  EXPECT_TRUE(installer_files_present(s.paths, std::vector<Item>{{"a/a.jar", kAbdSha1, 3}}, false));

  struct Case {
    std::vector<Item> items;
    bool verify;
    std::string missing;
  };
  // Wrong content and wrong size are reported like an absent file. The size counts without
  // `verify` too: 2 is expected, 3 bytes are there. In the last case the first item passes, so the
  // detail names the second.
  const std::vector<Case> cases = {
      {{{"a/a.jar", kAbdSha1, 3}}, true, "a/a.jar"},
      {{{"a/a.jar", std::nullopt, 2}}, false, "a/a.jar"},
      {{{"a/a.jar", kAbcSha1, 3}, {"x/gone.jar", std::nullopt, std::nullopt}}, true, "x/gone.jar"},
  };
  for (const auto& c : cases) {
    const auto r = installer_files_present(s.paths, c.items, c.verify);
    ASSERT_FALSE(r.has_value()) << c.missing;
    const auto* area = r.error().get<core::AreaError>();
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(area->said.code, "library_missing");
    EXPECT_EQ(area->said.english, "A file made by the loader's installer is missing.");
    EXPECT_TRUE(area->said.params.empty());
    EXPECT_EQ(area->detail, c.missing);
  }
  // The path error comes through unchanged instead of turning into "library_missing", so callers
  // can tell a bad path from an absent file.
  const auto unsafe = installer_files_present(s.paths, std::vector<Item>{{"../x.jar", std::nullopt, 1}}, false);
  ASSERT_FALSE(unsafe.has_value());
  EXPECT_TRUE(unsafe.error().is<core::InvalidInputError>());
}

TEST(OutputsMatchTest, AllOutputsMustMatch) {
  TempDir dir;
  const auto a = dir.write("a.txt", "abc");
  // The opposite of `library_file_matches`, where an empty list is true.
  EXPECT_FALSE(outputs_match({}));
  EXPECT_TRUE(outputs_match(std::vector<ExpectedOutput>{{a, kAbcSha1}}));
  // One file listed with two digests: the first entry matches, the second can't, and one mismatch
  // decides the answer.
  EXPECT_FALSE(outputs_match(std::vector<ExpectedOutput>{{a, kAbcSha1}, {a, kAbdSha1}}));
  EXPECT_FALSE(outputs_match(std::vector<ExpectedOutput>{{a, kAbcSha1}, {dir / "missing", kAbcSha1}}));
  EXPECT_FALSE(outputs_match(std::vector<ExpectedOutput>{{a, "A9993E364706816ABA3E25717850C26C9CD0D89D"}}));
}

TEST(CheckProcessorOutputsTest, MismatchesAndToleratedArchives) {
  TempDir dir;
  const auto txt = dir.write("out/client.txt", "abd");
  const auto ok = dir.write("out/ok.txt", "abc");
  // The uppercase extension shows that an archive is recognized regardless of case.
  const auto jar = dir / "out/client-srg.JAR";
  testing::write_zip(jar, {{"net/Main.class", std::string(5000, 'c')}});
  // Taken from the written bytes, because compressed output may differ between zlib builds and
  // can't be a constant.
  const auto jar_sha1 = core::sha1_hex(TempDir::read(jar));
  // A zip without entries is not tolerated when its digest differs; the cases below expect a
  // failure for it.
  const auto empty = dir / "out/empty.zip";
  testing::write_empty_zip(empty);
  const auto corrupt = dir / "out/corrupt.jar";
  testing::write_zip(corrupt, {{"a.bin", std::string(5000, 'z'), false}});
  // With the entry damaged, the extension alone must not be enough to excuse the differing digest.
  testing::damage_first_entry(corrupt);
  const auto log = dir.write("installer.log", "line one\n");

  EXPECT_EQ(check_processor_outputs({}, log), std::nullopt);
  EXPECT_EQ(check_processor_outputs(std::vector<ExpectedOutput>{{ok, kAbcSha1}}, log), std::nullopt);

  // A differing digest on an intact archive passes with a note in the log.
  EXPECT_EQ(check_processor_outputs(std::vector<ExpectedOutput>{{ok, kAbcSha1}, {jar, kAbcSha1}}, log), std::nullopt);
  // The old line stays in front, and the matching `ok` output adds no note of its own.
  EXPECT_EQ(TempDir::read(log), "line one\nvaru: " + jar.string() + ": SHA-1 " + jar_sha1 + " instead of " +
                                    kAbcSha1 + ", archive intact (another zlib)\n");
  // Without a log file the check passes and no file is made.
  EXPECT_EQ(check_processor_outputs(std::vector<ExpectedOutput>{{jar, kAbcSha1}}, dir / "no.log"), std::nullopt);
  EXPECT_FALSE(fs::exists(dir / "no.log"));

  struct Case {
    std::vector<ExpectedOutput> outputs;
    std::string failure;
  };
  // In the case with three outputs, `ok` passes and `none.jar` is absent, so its text is the
  // result and the later mismatch of `txt` goes unmentioned.
  const std::vector<Case> cases = {
      {{{txt, kAbcSha1}}, txt.string() + ": SHA-1 " + kAbdSha1 + " instead of " + kAbcSha1},
      {{{dir / "out/none.jar", kAbcSha1}}, (dir / "out/none.jar").string() + ": not made"},
      {{{ok, kAbcSha1}, {dir / "out/none.jar", kAbcSha1}, {txt, kAbcSha1}},
       (dir / "out/none.jar").string() + ": not made"},
      {{{empty, kAbcSha1}},
       empty.string() + ": SHA-1 " + core::sha1_hex(TempDir::read(empty)) + " instead of " + kAbcSha1},
      {{{corrupt, kAbcSha1}},
       corrupt.string() + ": SHA-1 " + core::sha1_hex(TempDir::read(corrupt)) + " instead of " + kAbcSha1},
  };
  // An empty optional never equals a string, so a check that wrongly passes fails here as well.
  for (const auto& c : cases) EXPECT_EQ(check_processor_outputs(c.outputs, log), c.failure);
}

TEST(RecordProcessedLibrariesTest, RecordsEachReadableFileOnce) {
  Store s;
  s.lib("net/forge/client.jar", "abc");
  s.lib("net/forge/extra.jar", "abcd");
  // Four paths give two records: one file is absent and the last path repeats the first. The order
  // of first occurrence is kept.
  const std::vector<std::string> listed = {"net/forge/client.jar", "net/forge/missing.jar", "net/forge/extra.jar",
                                           "net/forge/client.jar"};
  const auto r = record_processed_libraries(s.paths, listed, "f00d");
  ASSERT_TRUE(r.has_value()) << r.error().to_string();
  EXPECT_EQ(r->v, 1u);
  EXPECT_EQ(r->installer, "f00d");
  EXPECT_EQ(r->files, (std::vector<RecordedFile>{{"net/forge/client.jar", kAbcSha1, 3},
                                                 {"net/forge/extra.jar", core::sha1_hex("abcd"), 4}}));
  // The time is the current one, so only its form can be checked: it parses, and it ends in the
  // UTC mark.
  const auto at = core::parse_rfc3339(r->processed_at);
  ASSERT_TRUE(at.has_value()) << r->processed_at;
  EXPECT_EQ(r->processed_at.back(), 'Z');
  // What was recorded matches the disk, digests included.
  EXPECT_TRUE(library_file_matches(s.paths, r->files, true));

  // The first ".." cancels `net`, the next two leave `libraries` and `store`. The good path before
  // it doesn't save the job.
  const std::vector<std::string> climbing = {"net/forge/client.jar", "net/../../../etc/passwd"};
  // Called through the forwarding name, so that both names are exercised.
  const auto bad = build_processed_record(s.paths, climbing, "f00d");
  ASSERT_FALSE(bad.has_value());
  ASSERT_TRUE(bad.error().is<core::InvalidInputError>());
  EXPECT_EQ(bad.error().get<core::InvalidInputError>()->message, "Unsafe path \"net/../../../etc/passwd\".");
}

// A minimal stand-in for the mod loader's profile reading: the profile is
// the text of install_profile.json in the jar, and the jar carries one
// library under maven/.
struct Profile {
  std::string text;
};

core::Result<Profile> read_profile(const fs::path& jar) {
  int error = 0;
  zip_t* z = zip_open(jar.c_str(), ZIP_RDONLY, &error);
  if (z == nullptr) {
    // A failed open leaves no archive handle to ask, only a code. The error object is built from
    // that code and released after `archive_error` has read it.
    zip_error_t e;
    zip_error_init_with_code(&e, error);
    auto err = archive_error(jar, &e);
    zip_error_fini(&e);
    return core::fail(err);
  }
  zip_file_t* f = zip_fopen(z, "install_profile.json", 0);
  if (f == nullptr) {
    // The error belongs to `z`, so it has to be read before the archive is discarded.
    auto err = archive_error(jar, zip_get_error(z));
    zip_discard(z);
    return core::fail(err);
  }
  char buf[256];
  // A single read of at most 256 bytes; the profile written by the test has 13.
  const zip_int64_t n = zip_fread(f, buf, sizeof buf);
  zip_fclose(f);
  zip_discard(z);
  return Profile{std::string(buf, static_cast<std::size_t>(n))};
}

TEST(InspectInstallerTest, ReadsHashesAndUnpacksInOrder) {
  Store s;
  const auto jar = s.dir / "forge-installer.jar";
  testing::write_zip(jar, {{"install_profile.json", "{\"version\":1}"}, {"maven/x.jar", "abc"}});
  // Shared by the first two inspections: the first raises it to 1, and the broken jar must leave
  // it there.
  int unpacked = 0;
  // The return type is spelled out because `inspect_installer` takes `value_type` from the result.
  // Deduced, it would be the bare map, whose `value_type` is a key and value pair.
  auto unpack = [&](const core::Paths& paths, const fs::path& from, const Profile& profile)
      -> core::Result<std::map<std::string, std::string>> {
    ++unpacked;
    EXPECT_EQ(paths.root, s.paths.root);
    EXPECT_EQ(from, jar);
    EXPECT_EQ(profile.text, "{\"version\":1}");
    return std::map<std::string, std::string>{{"x/x.jar", kAbcSha1}};
  };

  const auto r = inspect_installer(jar, s.paths, read_profile, unpack);
  ASSERT_TRUE(r.has_value()) << r.error().to_string();
  EXPECT_EQ(r->profile.text, "{\"version\":1}");
  EXPECT_EQ(r->sha1, core::sha1_hex(TempDir::read(jar)));
  EXPECT_EQ(r->carried.at("x/x.jar"), kAbcSha1);
  EXPECT_EQ(unpacked, 1);

  // A jar that is no archive stops at the profile; nothing is unpacked.
  const auto not_zip = s.dir.write("broken.jar", "not a zip");
  const auto broken = inspect_installer(not_zip, s.paths, read_profile, unpack);
  ASSERT_FALSE(broken.has_value());
  EXPECT_TRUE(broken.error().is<core::InvalidDataError>());
  EXPECT_EQ(unpacked, 1);

  // An unpacking failure is the result, unchanged.
  auto mismatch = [](const core::Paths&, const fs::path&, const Profile&)
      -> core::Result<std::map<std::string, std::string>> {
    return core::fail(core::CoreError::hash_mismatch("x/x.jar", kAbcSha1, kAbdSha1));
  };
  // Reading and hashing succeed here, so the error can only come from the last step.
  const auto failed = inspect_installer(jar, s.paths, read_profile, mismatch);
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().is<core::HashMismatchError>());
}

TEST(FingerprintJarsTest, NamesDigestsAndTheOtherFile) {
  TempDir dir;
  const auto a = dir.write("mods/a.jar", "abc");
  const auto b = dir.write("mods/b.jar", "abd");
  const auto other = dir.write("options.txt", "abcd");

  const auto r = fingerprint_jars(std::vector<fs::path>{a, b}, other);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->jars, (std::vector<std::pair<std::string, std::string>>{{"a.jar", kAbcSha1}, {"b.jar", kAbdSha1}}));
  EXPECT_EQ(r->other_sha1, core::sha1_hex("abcd"));

  // With no jars the other file is still hashed.
  const auto none = fingerprint_jars({}, other);
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->jars.empty());
  EXPECT_EQ(none->other_sha1, core::sha1_hex("abcd"));

  // A missing jar fails even though the first was hashed; so does a missing
  // other file.
  struct Case {
    std::vector<fs::path> jars;
    fs::path other;
    fs::path missing;
  };
  // The first case lacks the second jar, the second case lacks the other file; the error must
  // carry the absent file's path.
  for (const auto& c : std::vector<Case>{{{a, dir / "gone.jar"}, other, dir / "gone.jar"},
                                         {{a}, dir / "gone.txt", dir / "gone.txt"}}) {
    const auto failed = fingerprint_jars(c.jars, c.other);
    ASSERT_FALSE(failed.has_value());
    // `get` gives null for another kind of error, so this guards the dereference below.
    ASSERT_NE(failed.error().get<core::IoError>(), nullptr);
    EXPECT_EQ(failed.error().get<core::IoError>()->path, c.missing);
  }
}

}  // namespace
}  // namespace varu::game
