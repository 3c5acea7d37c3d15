/*
 * Plans and unpacks small runtimes in temporary folders and checks the files, links and errors
 * that result. Manifests are built by hand, the planned downloads are written straight to their
 * destinations, and the job from the plan is then unpacked. Some tests skip planning and fill the
 * job themselves, to reach the link and thread handling directly. The repair cases use one folder
 * as both staging and final place.
 */
#include "game/java/runtime_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include <fstream>

#include "core/util/hash.h"
#include "tests/support/fake_java.h"
#include "tests/support/fake_mojang_runtime.h"
#include "tests/support/temp_dir.h"

namespace varu::game::java {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// The test stand-in for the launcher's LZMA unpacker.

ManifestFile file_entry(const std::string& content, bool lzma, bool executable = false) {
  ManifestFile f{.type = "file", .executable = executable, .downloads = FileDownloads{}};
  f.downloads->raw = FileDownload{core::sha1_hex(content), content.size(), "http://x/raw"};
  // The packed SHA-1 is taken of a different text, so a test can tell from the file name that the
  // packed form was chosen. No LZMA data stands behind it, so such an entry suits planning only.
  if (lzma) f.downloads->lzma = FileDownload{core::sha1_hex("packed:" + content), 9, "http://x/lzma"};
  return f;
}

// Puts each planned download in place the way the download batch would.
void download(const RuntimeFilesPlan& plan, const std::map<std::string, std::string>& content_by_url_sha1) {
  for (const auto& d : plan.downloads) {
    fs::create_directories(fs::path(d.dest).parent_path());
    // The lookup uses the digest of the downloaded bytes, which for an LZMA entry is the packed
    // one. `at` throws for a digest the test did not supply, so an unexpected download fails the
    // test.
    std::ofstream(d.dest, std::ios::binary) << content_by_url_sha1.at(core::digest_hex(*d.digest));
    if (d.executable) fs::permissions(d.dest, fs::perms(0755));
  }
}

// Folder and staging are different paths under one parent and `in_place` stays false, so unpacking
// has to move the result. Nothing is created on disk here.
RuntimeUnpackJob fresh_job(const fs::path& java) {
  RuntimeUnpackJob job;
  job.folder = java / "java-runtime-delta@abc";
  job.staging = java / ".staging-java-runtime-delta@abc";
  job.marker = RuntimeMarker{.component = "java-runtime-delta", .platform = "linux", .manifest_sha1 = "abc", .major = 21};
  return job;
}

TEST(PlanRuntimeFiles, PathsTypesAndPresentFiles) {
  TempDir dir;
  RuntimeManifest m;
  m.files["bin"] = {.type = "directory"};
  // '-' sorts before '/', so this key falls between "bin" and "bin/java" in the path order.
  m.files["bin-tools"] = {.type = "directory"};
  m.files["bin/java"] = file_entry("java!", true, true);
  m.files["lib/plain"] = file_entry("plain", false);
  // With no raw download the entry is skipped before its digest is read, so the malformed "x" does
  // no harm.
  m.files["lib/only-lzma"] = {.type = "file", .downloads = FileDownloads{.lzma = FileDownload{"x", 1, "u"}}};
  m.files["legal/link"] = {.type = "link", .target = "../lib/plain"};
  m.files["legal/empty-link"] = {.type = "link", .target = ""};
  // The capital letter makes this an unknown type, which must neither fail the plan nor become a
  // link.
  m.files["weird"] = {.type = "Link"};
  auto job = fresh_job(dir.path());
  auto plan = plan_runtime_files(m, job, false);
  ASSERT_TRUE(plan) << plan.error().to_string();
  // Only "bin/java", in its packed form, and "lib/plain" are left to fetch.
  ASSERT_EQ(plan->downloads.size(), 2u);
  EXPECT_EQ(plan->downloads[0].dest, job.staging / ".lzma" / core::sha1_hex("packed:java!"));
  EXPECT_FALSE(plan->downloads[0].executable);
  EXPECT_EQ(plan->downloads[1].dest, job.staging / "lib/plain");
  EXPECT_EQ(plan->job.dirs, (std::vector<fs::path>{job.staging / "bin", job.staging / "bin-tools"}));
  ASSERT_EQ(plan->job.unpacks.size(), 1u);
  EXPECT_TRUE(plan->job.unpacks[0].executable);
  EXPECT_EQ(plan->job.links, (std::vector<LinkEntry>{{job.staging / "legal/link", "../lib/plain"}}));

  // A present file of the right size stays unless verification is asked for and its content differs.
  dir.write(".staging-java-runtime-delta@abc/lib/plain", "PLAIN");
  // "PLAIN" has five bytes like "plain", so the size check alone keeps it and just the packed file
  // remains. With verification the SHA-1 differs and both are fetched.
  EXPECT_EQ(plan_runtime_files(m, job, false)->downloads.size(), 1u);
  auto verified = plan_runtime_files(m, job, true);
  EXPECT_EQ(verified->downloads.size(), 2u);
  EXPECT_FALSE(fs::exists(job.staging / "lib/plain"));  // deleted before it is fetched again

  // The entry type would be ignored, so the failure can only come from the path. The third text is
  // a single backslash between two letters.
  for (std::string_view bad : {"../x", "/abs", "a\\b", ""}) {
    RuntimeManifest b;
    b.files[std::string(bad)] = {.type = "whatever"};
    auto r = plan_runtime_files(b, job, false);
    ASSERT_FALSE(r) << bad;
    EXPECT_TRUE(r.error().is<core::InvalidInputError>());
  }
  RuntimeManifest short_sha;
  short_sha.files["f"] = file_entry("x", false);
  // Leaves 39 hex digits, one too few for a SHA-1.
  short_sha.files["f"].downloads->raw->sha1.pop_back();
  EXPECT_FALSE(plan_runtime_files(short_sha, job, false));
}

// Five entries on 4 processors give chunks of (5 + 3) / 4 = 2, so the last run holds one. Sixteen
// processors are capped at 4, and 12 entries split into threes. A count of 0 means two threads,
// and (5 + 1) / 2 = 3 leaves a second run of two.
TEST(UnpackRuntimeRuns, SplitIntoUpToFourConsecutiveRuns) {
  std::vector<UnpackEntry> e(12);
  auto sizes = [](auto runs) {
    std::vector<std::size_t> out;
    for (auto r : runs) out.push_back(r.size());
    return out;
  };
  EXPECT_EQ(sizes(unpack_runs(std::span(e).first(5), 4)), (std::vector<std::size_t>{2, 2, 1}));
  EXPECT_EQ(sizes(unpack_runs(e, 16)), (std::vector<std::size_t>{3, 3, 3, 3}));
  EXPECT_EQ(sizes(unpack_runs(std::span(e).first(1), 4)), (std::vector<std::size_t>{1}));
  EXPECT_EQ(sizes(unpack_runs(std::span(e).first(5), 0)), (std::vector<std::size_t>{3, 2}));
}

// Goes the whole way with one plain executable, one file that is really LZMA-packed and one link,
// then runs the result.
TEST(UnpackRuntime, BuildsTheRuntimeFromTheServedManifest) {
  TempDir dir;
  std::string java_script = testing::fake_java_script();
  RuntimeManifest m;
  m.files["bin"] = {.type = "directory"};
  m.files["bin/java"] = file_entry(java_script, false, true);
  std::string big(100000, 'z');
  std::string packed = testing::lzma_alone_compress(big);
  // The first download describes the decoded bytes, the second the packed ones.
  m.files["lib/modules"] = {.type = "file", .downloads = FileDownloads{FileDownload{core::sha1_hex(big), big.size(), "u"},
                                                                        FileDownload{core::sha1_hex(packed), packed.size(), "u"}}};
  // Two steps up from "legal/java.base" is the runtime's root. Being relative, the link still
  // works after the staging folder is moved.
  m.files["legal/java.base/LICENSE"] = {.type = "link", .target = "../../lib/modules"};
  auto job = fresh_job(dir / "java");
  auto plan = plan_runtime_files(m, job, false);
  ASSERT_TRUE(plan);
  download(*plan, {{core::sha1_hex(java_script), java_script}, {core::sha1_hex(packed), packed}});
  auto java = unpack_runtime(plan->job);
  ASSERT_TRUE(java) << java.error().to_string();
  EXPECT_EQ(*java, job.folder / "bin/java");
  EXPECT_FALSE(fs::exists(job.staging));
  EXPECT_FALSE(fs::exists(job.folder / ".lzma"));
  // Reading through the link checks the link and the decoded content together.
  EXPECT_EQ(TempDir::read(job.folder / "legal/java.base/LICENSE"), big);
  EXPECT_EQ(fs::status(job.folder / "lib/modules").permissions() & fs::perms::owner_exec, fs::perms::none);
  EXPECT_EQ(read_runtime_marker(job.folder), job.marker);
  EXPECT_EQ(testing::fake_java_runs(job.folder), 0);

  // Installed meanwhile: the second job only drops its staging folder.
  fs::create_directories(job.staging / "junk");
  // This is the job as it was before planning, with nothing to unpack. Its marker matches the
  // installed one, so the early return is taken.
  EXPECT_EQ(unpack_runtime(job).value(), job.folder / "bin/java");
  EXPECT_FALSE(fs::exists(job.staging));
}

TEST(UnpackRuntime, RefusesLinksLeavingTheRuntimeAndReportsTheFirstFailedRun) {
  TempDir dir;
  struct Case {
    std::string path, target;
    std::string reason;
  };
  // From "lib" the first ".." reaches the runtime's root and the second leaves it; from the root a
  // single ".." is already outside. The absolute target is refused before either is counted.
  for (const Case& c : {Case{"bin/java", "/usr/bin/java", "absolute link target /usr/bin/java"},
                        Case{"lib/x", "../../etc/passwd", "link target ../../etc/passwd leaves the runtime"},
                        Case{"x", "..", "link target .. leaves the runtime"}}) {
    auto job = fresh_job(dir / "java");
    job.links = {{job.staging / c.path, c.target}};
    auto r = unpack_runtime(job);
    ASSERT_FALSE(r) << c.target;
    ASSERT_TRUE(r.error().is<core::InvalidDataError>()) << r.error().to_string();
    EXPECT_EQ(r.error().get<core::InvalidDataError>()->reason, c.reason);
    // The error comes before the move, so the final folder does not appear.
    EXPECT_FALSE(fs::exists(job.folder));
  }

  // Runs fail independently; the first run's error in run order is the answer.
  auto job = fresh_job(dir / "java2");
  // How these four split depends on the machine's processor count, but "missing0" is the first
  // entry of the first run in every case, so the expected error is stable.
  for (int i = 0; i < 4; ++i) job.unpacks.push_back({dir / fmt::format("missing{}", i), job.staging / "f", std::string(40, '0'), 1, false});
  auto unpacker = [](std::span<const UnpackEntry> run) -> core::Status {
    return core::fail(core::CoreError::size_mismatch(run.front().compressed.filename().string(), 1, 2));
  };
  auto r = unpack_runtime(job, unpacker);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().get<core::SizeMismatchError>()->what, "missing0");
  // The exception is caught inside the worker and comes back as the internal error, not as a
  // crash.
  auto thrower = [](std::span<const UnpackEntry>) -> core::Status { throw std::runtime_error("boom"); };
  r = unpack_runtime(job, thrower);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().get<core::AreaError>()->said.code, "internal");
}

// Links that each stay inside on paper but lead out together: the second
// is made inside the folder the first points at.
TEST(UnpackRuntime, ChainedLinksCannotLeadOutside) {
  TempDir dir;
  auto job = fresh_job(dir / "java");
  // The first link makes "a/l1" the staging folder itself. On paper ".." from "a/l1" is "a", but
  // on disk it is now the folder above staging.
  job.links = {{job.staging / "a/l1", ".."}, {job.staging / "a/l1/l2", ".."}};
  auto r = unpack_runtime(job);
  ASSERT_FALSE(r);
  ASSERT_TRUE(r.error().is<core::InvalidDataError>()) << r.error().to_string();
  EXPECT_EQ(r.error().get<core::InvalidDataError>()->reason, "link target .. leaves the runtime");
  // Had the second link been made, it would have appeared here, through the first one.
  EXPECT_FALSE(fs::exists(fs::symlink_status(job.staging / "l2")));

  // A link dangling when it is made, then one that makes it lead out.
  auto dangling = fresh_job(dir / "java3");
  // While "d" does not exist, "d/../outside" reads as a name inside the folder. Once "d" points at
  // the folder itself, "d/.." is the one above it.
  dangling.links = {{dangling.staging / "f", "d/../outside"}, {dangling.staging / "d", "."}};
  auto rd = unpack_runtime(dangling);
  ASSERT_FALSE(rd);
  ASSERT_TRUE(rd.error().is<core::InvalidDataError>()) << rd.error().to_string();
  // This wording comes from the final pass over all links, which shows that the check made for
  // each link let both through.
  EXPECT_EQ(rd.error().get<core::InvalidDataError>()->reason, "link f leaves the archive");
  EXPECT_FALSE(fs::exists(dangling.folder));

  // A folder already holding such a link: a repair writes nothing through it.
  RuntimeUnpackJob repair;
  repair.folder = repair.staging = dir / "java/rt@1";
  repair.in_place = true;
  fs::create_directories(repair.folder);
  fs::create_directory_symlink(dir / "outside", repair.folder / "up");
  fs::create_directories(dir / "outside");
  RuntimeManifest m;
  // The path is harmless as text; only the link already on disk makes it lead out, so planning has
  // to look at the disk.
  m.files["up/evil"] = file_entry("evil", false);
  auto plan = plan_runtime_files(m, repair, true);
  ASSERT_FALSE(plan);
  EXPECT_TRUE(plan.error().is<core::InvalidDataError>()) << plan.error().to_string();
  EXPECT_FALSE(fs::exists(dir / "outside/evil"));
}

// One intact file, one damaged file and one correct link: only the damaged file may be fetched
// again.
TEST(UnpackRuntime, RepairInPlaceKeepsGoodFilesAndLinks) {
  TempDir dir;
  std::string good = "good content", other = "other content";
  RuntimeManifest m;
  m.files["a"] = file_entry(good, false);
  m.files["b"] = file_entry(other, false);
  m.files["l"] = {.type = "link", .target = "a"};
  RuntimeUnpackJob job;
  job.folder = job.staging = dir / "java/rt@1";
  job.in_place = true;
  job.marker = {.component = "rt", .manifest_sha1 = "1"};
  dir.write("java/rt@1/a", good);
  dir.write("java/rt@1/b", "OTHER CONTENT");  // same size, damaged
  fs::create_symlink("a", job.folder / "l");
  // Verification is needed here, since the size alone would let the damaged file pass.
  auto plan = plan_runtime_files(m, job, true);
  ASSERT_TRUE(plan);
  ASSERT_EQ(plan->downloads.size(), 1u);
  EXPECT_EQ(plan->downloads[0].dest, job.folder / "b");
  download(*plan, {{core::sha1_hex(other), other}});
  ASSERT_TRUE(unpack_runtime(plan->job));
  EXPECT_EQ(TempDir::read(job.folder / "b"), other);
  EXPECT_EQ(fs::read_symlink(job.folder / "l"), fs::path("a"));
  // With nothing to move, the marker is written straight into the repaired folder.
  EXPECT_TRUE(read_runtime_marker(job.folder));
}

}  // namespace
}  // namespace varu::game::java
