/*
 * Runs installs from end to end against two loopback servers, one answering as the Modrinth API
 * and one handing out file bytes. Each test registers version records, calls `project` or `ids`,
 * then checks the result against the disk, the reloaded index or the servers' request logs. A file
 * has to be served before its version is registered, since serving yields the URL and hashes that
 * go into the record. Steps within one test build on the files and index the earlier steps left.
 */
#include "content/content/install.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>
#include <fstream>

#include "content/content/declared_cache.h"
#include "content/content/declared_jars.h"
#include "content/content/install_fixture_test_support.h"
#include "content/content/install_test_support.h"
#include "content/content/listing.h"
#include "content/modrinth/modrinth_test_support.h"

namespace varu::content {
namespace {

namespace fs = std::filesystem;
using content::testing::FakeCdn;
using content::testing::FakeVersion;
using content::testing::required_project;
using content::testing::serve_versions;
using varu::testing::TempDir;

// The title comes from the id, so "B" gives the "Title B" that a test later looks for in the
// index.
std::string project_json(const std::string& id, const std::string& slug, const std::string& type = "mod",
                         const std::vector<std::string>& loaders = {"fabric"}) {
  return nlohmann::json{{"id", id}, {"slug", slug}, {"title", "Title " + id}, {"project_type", type}, {"loaders", loaders}}
      .dump();
}

// The cast to unsigned char matters because std::toupper is undefined for negative char values.
std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The helpers share one target, services table and task, so a cancelled task or swapped endpoints
// affects later calls in the same test.
class Install : public content::testing::InstanceInstallTest {
 protected:
  // Reads the index from disk on every call; an Index taken before an install doesn't show what
  // the install changed.
  Index index() const { return load_content_index(content_index_path(target.meta_dir)); }
  std::string stage() const {
    const auto record = core::snapshot(*task.task);
    return record.stage ? record.stage->code : "";
  }
  // A version of `project` with one jar served by the file host.
  FakeVersion version(const std::string& id, const std::string& project, const std::string& bytes,
                      FakeCdn::File file = {}) {
    // Without a name the file is called after the version: "A1" gives "A1.jar", the name the tests
    // then expect under mods.
    if (file.filename.empty()) file.filename = id + ".jar";
    file.bytes = bytes;
    FakeVersion v{.id = id, .project = project};
    v.files = {cdn.serve(file)};
    return v;
  }
  core::Result<InstallReport> project(const std::string& id_or_slug, std::optional<std::string> v = std::nullopt) {
    return install_project(target, services, id_or_slug, v, task.handle);
  }
  // `enable` and `disable` take names as they are on disk before the call: "on.jar.disabled" to
  // turn on, "off.jar" to turn off.
  core::Result<InstallReport> ids(std::vector<std::string> versions, std::vector<std::string> enable = {},
                                  std::vector<std::string> disable = {}) {
    return install_version_ids(target, services, versions, enable, disable, task.handle);
  }
};

TEST_F(Install, AProjectBySlugWithItsDependencyIsPlacedAndRecorded) {
  fake_.add_project("A", "alpha", project_json("A", "alpha"));
  fake_.add_project("B", "beta", project_json("B", "beta"));
  FakeVersion a = version("A1", "A", "alpha bytes");
  // Has to precede serve_versions, which copies the version; a dependency added to `a` afterwards
  // would never be served.
  a.dependencies = {required_project("B")};
  // Modrinth may send hashes in upper case.
  FakeVersion b = version("B1", "B", "beta bytes");
  for (auto& [name, value] : b.files[0]["hashes"].items()) value = upper(value.get<std::string>());
  serve_versions(fake_, "A", {a});
  serve_versions(fake_, "B", {b});
  // A file already there that Modrinth doesn't know is identified first.
  fs::create_directories(mods());
  { std::ofstream(mods() / "own.jar") << "own"; }

  auto report = project("alpha");
  ASSERT_TRUE(report) << report.error().to_string();
  // The requested project comes first, then B, which is there only because A1 requires it.
  EXPECT_EQ(report->installed, (std::vector<std::string>{"mods/A1.jar", "mods/B1.jar"}));
  EXPECT_EQ(report->projects, (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(TempDir::read(mods() / "A1.jar"), "alpha bytes");
  EXPECT_EQ(TempDir::read(mods() / "B1.jar"), "beta bytes");
  const Index after = index();
  const IndexEntry& entry = after.files.at("mods/B1.jar");
  // The expected hash is computed from the bytes, not taken from the upper-cased record, so the
  // index must hold the form sha1_hex gives.
  EXPECT_EQ(entry.sha1, core::sha1_hex("beta bytes"));
  ASSERT_TRUE(entry.modrinth);
  EXPECT_EQ(entry.modrinth->title, "Title B");
  EXPECT_EQ(entry.modrinth->slug, "beta");
  EXPECT_TRUE(after.files.at("mods/own.jar").missed_at);
  EXPECT_EQ(stage(), "installing");
  EXPECT_FALSE(fs::exists(content_staging_dir(target)));
  EXPECT_FALSE(fs::exists(declaration_cache_dir(target) / "jars"));  // no copies for a project install

  // The same version again installs nothing.
  auto again = project("A");
  // Asking again, by id this time, is a success with an empty list, not an error.
  ASSERT_TRUE(again) << again.error().to_string();
  EXPECT_TRUE(again->installed.empty());
}

TEST_F(Install, ADataPackWithTwoCompanionPacks) {
  // The project type is "mod" although its loader is "datapack"; the file still has to land in
  // datapacks, so the type alone can't pick the folder.
  fake_.add_project("D", "dp", project_json("D", "dp", "mod", {"datapack"}));
  FakeVersion v{.id = "D2", .project = "D", .loaders = {"datapack"}};
  // Only pack.zip is primary. The other two come along through their file type and go to
  // resourcepacks.
  v.files = {cdn.serve({.filename = "pack.zip", .bytes = "data"}),
             cdn.serve({.filename = "res-1.zip", .bytes = "r1", .primary = false, .file_type = "required-resource-pack"}),
             cdn.serve({.filename = "res-2.zip", .bytes = "r2", .primary = false, .file_type = "required-resource-pack"})};
  serve_versions(fake_, "D", {v});
  // An older version of the pack is installed and linked.
  fs::create_directories(target.game_dir / "datapacks");
  { std::ofstream(target.game_dir / "datapacks/pack-old.zip") << "old"; }
  // Listing the folder gives pack-old.zip its index entry; without one, the `at` calls below would
  // throw.
  ASSERT_TRUE(content_list(target, ContentFolder::DataPacks));
  Index seeded = index();
  seeded.files.at("datapacks/pack-old.zip").sha1 = core::sha1_hex("old");
  // Links the old file to the same project under another version, D1 against the served D2, which
  // makes it the one to replace.
  seeded.files.at("datapacks/pack-old.zip").modrinth = Identified{.project_id = "D", .version_id = "D1"};
  ASSERT_TRUE(write_content_index(seeded, content_index_path(target.meta_dir)));

  auto report = project("D");
  ASSERT_TRUE(report) << report.error().to_string();
  EXPECT_EQ(report->installed, (std::vector<std::string>{"datapacks/pack.zip", "resourcepacks/res-1.zip",
                                                         "resourcepacks/res-2.zip"}));
  EXPECT_TRUE(fs::exists(target.game_dir / "datapacks/pack-old.zip.old"));
  const Index after = index();
  // `replaced` holds the bare name the old file was moved to, without its folder. The companion
  // packs replaced nothing, so theirs stays empty.
  EXPECT_EQ(after.files.at("datapacks/pack.zip").replaced, "pack-old.zip.old");
  EXPECT_FALSE(after.files.at("resourcepacks/res-1.zip").replaced);
}

TEST_F(Install, NothingIsPlacedWhenADownloadIsWrongOrRefused) {
  fake_.add_project("W", "w", project_json("W", "w"));
  FakeVersion v = version("W1", "W", "real bytes");
  // The sha1 and size still fit the served bytes; only the sha512 is wrong, so a matching sha1
  // must not be enough.
  v.files[0]["hashes"]["sha512"] = core::digest_hex(core::digest_of_bytes(core::HashKind::Sha512, "other bytes"));
  serve_versions(fake_, "W", {v});
  auto wrong = project("W");
  ASSERT_FALSE(wrong);
  EXPECT_TRUE(wrong.error().is<core::HashMismatchError>()) << wrong.error().to_string();
  EXPECT_FALSE(fs::exists(mods() / "W1.jar"));
  EXPECT_TRUE(index().files.empty());

  // A file off the file host over plain http, and a hostile version id, are
  // refused before anything is fetched.
  varu::testing::HttpServer elsewhere;
  elsewhere.route("/x.jar", varu::testing::Reply{.body = "x"});
  FakeVersion http{.id = "H1", .project = "H"};
  http.files = {{{"url", elsewhere.url("/x.jar")}, {"filename", "x.jar"}, {"size", 1}, {"primary", true}}};
  FakeVersion hostile = version("../../up", "H", "bytes");
  fake_.add_version("H1", http.json());
  // Registered under a plain key so that the lookup succeeds and the "../../up" inside the answer
  // is what gets judged.
  fake_.add_version("HOSTILE", hostile.json());
  // The download with the wrong hash above did reach the file host; clearing its requests lets the
  // zero count at the end cover just these two calls.
  cdn.server.clear_requests();
  // Loopback http passes only while the file host is overridden to loopback.
  const core::Endpoints builtin = core::Endpoints::builtin();
  services.endpoints = &builtin;
  auto insecure = ids({"H1"});
  // Put back before the next call, so that the hostile version's loopback URL is acceptable and
  // its id is the reason for the refusal.
  services.endpoints = &cdn.endpoints;
  ASSERT_FALSE(insecure);
  EXPECT_EQ(code_of(insecure.error()), "content_insecure_url");
  auto bad_id = ids({"HOSTILE"});
  ASSERT_FALSE(bad_id);
  EXPECT_TRUE(bad_id.error().is<core::InvalidDataError>()) << bad_id.error().to_string();
  EXPECT_EQ(elsewhere.requests().size(), 0u);
  EXPECT_EQ(cdn.server.requests().size(), 0u);
}

TEST_F(Install, ATakenNameFailsAndKeepsTheStagedFile) {
  fake_.add_project("T", "t", project_json("T", "t"));
  serve_versions(fake_, "T", {version("T1", "T", "new bytes", {.filename = "taken.jar"})});
  fs::create_directories(mods());
  { std::ofstream(mods() / "taken.jar") << "someone else's"; }
  auto taken = project("T");
  ASSERT_FALSE(taken);
  EXPECT_EQ(code_of(taken.error()), "content_name_taken");
  EXPECT_EQ(TempDir::read(mods() / "taken.jar"), "someone else's");
  // The staged name joins version id and file name, "T1" and "taken.jar". After a successful
  // install the staging folder is gone, but here the download is kept.
  EXPECT_EQ(TempDir::read(content_staging_dir(target) / "T1-taken.jar"), "new bytes");
}

TEST_F(Install, AHostileFileNameStaysInItsFolder) {
  fake_.add_project("E", "e", project_json("E", "e"));
  serve_versions(fake_, "E", {version("E1", "E", "evil", {.filename = "../../CON.jar"})});
  auto report = project("E");
  ASSERT_TRUE(report) << report.error().to_string();
  // In "../../CON.jar" both slashes become underscores and one more goes in front, leaving a
  // single name with no path steps.
  EXPECT_EQ(report->installed, std::vector<std::string>{"mods/_.._.._CON.jar"});
  EXPECT_EQ(TempDir::read(mods() / "_.._.._CON.jar"), "evil");
  // Two steps up from mods is the parent of the game folder, where the unchanged name would have
  // led.
  EXPECT_FALSE(fs::exists(target.game_dir.parent_path() / "CON.jar"));
}

TEST_F(Install, ACancelledTaskDownloadsNothing) {
  fake_.add_project("C", "c", project_json("C", "c"));
  serve_versions(fake_, "C", {version("C1", "C", "bytes")});
  // Cancelled before the call starts, so the install has to notice it before its first download.
  task.task->cancellation().cancel();
  auto cancelled = project("C");
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(cancelled.error().is_cancelled()) << cancelled.error().to_string();
  EXPECT_EQ(cdn.server.requests().size(), 0u);
  EXPECT_FALSE(fs::exists(mods() / "C1.jar"));
}

TEST_F(Install, VersionIdsTurnFilesOnAndOffAndCopyJarsForTheDeclarationReader) {
  fs::create_directories(mods());
  { std::ofstream(mods() / "on.jar.disabled") << "on"; }
  { std::ofstream(mods() / "off.jar") << "off"; }
  // Only turning on and off.
  auto toggled = ids({}, {"on.jar.disabled"}, {"off.jar"});
  ASSERT_TRUE(toggled) << toggled.error().to_string();
  EXPECT_TRUE(fs::exists(mods() / "on.jar"));
  EXPECT_TRUE(fs::exists(mods() / "off.jar.disabled"));
  // Turning files on and off is purely local: the Modrinth fake saw no request at all.
  EXPECT_EQ(fake_.total_requests(), 0u);

  // An installed, turned-off version of a project is replaced and stays off;
  // the version installed already is left out.
  FakeVersion old = version("P1", "P", "one");
  FakeVersion next = version("P2", "P", "two");
  FakeVersion forge = version("F1", "F", "forge jar");
  forge.loaders = {"forge"};
  forge.game_versions = {"1.16.5"};
  for (const auto* v : {&old, &next, &forge}) fake_.add_version(v->id, v->json());
  ASSERT_TRUE(ids({"P1"}));
  // Renames P1.jar to P1.jar.disabled, the state that P2 has to take over below.
  ASSERT_TRUE(ids({}, {}, {"P1.jar"}));

  const fs::path jars = declaration_cache_dir(target) / "jars";
  {
    // Someone reads the jars meanwhile: the removal is left for later.
    DeclaredJarsHold reader;
    auto report = ids({"P2", "F1"});
    ASSERT_TRUE(report) << report.error().to_string();
    // P2 inherits the turned-off state of P1, while F1 belongs to a project with no installed file
    // and arrives turned on.
    EXPECT_EQ(report->installed, (std::vector<std::string>{"mods/P2.jar.disabled", "mods/F1.jar"}));
    // Copies are named by the sha1 of their bytes, so the name is the same whether the installed
    // jar is on or off.
    EXPECT_EQ(TempDir::read(jars / (core::sha1_hex("two") + ".jar")), "two");
    EXPECT_EQ(TempDir::read(jars / (core::sha1_hex("forge jar") + ".jar")), "forge jar");
  }
  // ".old" is added to the whole name, ".disabled" included.
  EXPECT_TRUE(fs::exists(mods() / "P1.jar.disabled.old"));
  // The reader is gone by now, but ending its hold removes nothing; the folder waits for another
  // run.
  EXPECT_TRUE(fs::exists(jars));
  auto skipped = ids({"P2"});
  ASSERT_TRUE(skipped);
  EXPECT_TRUE(skipped->installed.empty());
  EXPECT_FALSE(fs::exists(jars));  // the next successful run removed them
  // With nothing left to install, the last stage is "preparing", not the "installing" a real
  // install ends on.
  EXPECT_EQ(stage(), "preparing");

  // A version Modrinth doesn't know fails; the turned-on files stay on.
  { std::ofstream(mods() / "x.jar.disabled") << "x"; }
  // Turning on happens before the versions are looked up and isn't undone when the lookup fails.
  auto unknown = ids({"NOPE"}, {"x.jar.disabled"});
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(unknown.error().is<core::NotFoundError>()) << unknown.error().to_string();
  EXPECT_TRUE(fs::exists(mods() / "x.jar"));

  // A file that can't be turned off fails the call after the install.
  FakeVersion third = version("P3", "P", "three");
  fake_.add_version("P3", third.json());
  // Turning off comes last, so an error here doesn't mean nothing changed: P3 is already in place,
  // turned off like the P2 it replaced.
  auto late = ids({"P3"}, {}, {"missing.jar"});
  ASSERT_FALSE(late);
  EXPECT_TRUE(fs::exists(mods() / "P3.jar.disabled"));
}

}  // namespace
}  // namespace varu::content
