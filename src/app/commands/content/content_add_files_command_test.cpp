/*
 * Runs `content_add_files` through the command fixture with real files in a temporary folder and a
 * fake Modrinth server. The helpers make the picked files, send their paths and read the saved
 * index back. The tests then compare the answer's exact text with the files on disk, the index and
 * the requests the server counted. The last test holds the server's answer back to measure the
 * time limit.
 */
#include "app/commands/content/content_add_files_command.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "app/commands/content/content_command_test_support.h"
#include "content/content/index.h"
#include "content/content/jar_test_support.h"
#include "core/util/hash.h"
#include "tests/support/http_server.h"
#include "tests/support/timeouts.h"

namespace varu::app {
namespace {

namespace fs = std::filesystem;
using content::testing::FakeVersion;
using content::testing::fabric_mod_json;
using content::testing::write_jar;
using json = nlohmann::json;

class ContentAddFilesCommand : public testing::ContentCommandFixture {
 protected:
  // A jar of mod `id` among the picked files.
  fs::path jar(const std::string& name, const std::string& id, const std::string& version = "1.0") {
    const fs::path at = dir / "picked" / name;
    write_jar(at, {{"fabric.mod.json", fabric_mod_json(id, version)}});
    return at;
  }
  // Each entry holds just "x", so the entry names alone can decide what kind of pack the archive
  // is.
  fs::path zip(const std::string& name, const std::vector<std::string>& entries) {
    std::vector<content::testing::ZipEntry> files;
    for (const std::string& e : entries) files.push_back({e, "x"});
    const fs::path at = dir / "picked" / name;
    write_jar(at, files);
    return at;
  }
  testing::Reply add(const std::string& id, const std::vector<fs::path>& files) {
    json list = json::array();
    for (const fs::path& f : files) list.push_back(f.string());
    return call("content_add_files", {{"instanceId", id}, {"paths", list}});
  }
  // Loads `content.json` from disk, so a test sees what was saved and not only what a command
  // answered.
  content::Index index_of(const std::string& id) {
    return content::load_content_index(content_target(id).meta_dir / "content.json");
  }
  // Modrinth knows the file at `path` as version "{project}1" of `project`.
  void known(const fs::path& path, const std::string& project) {
    modrinth.add_project(project, project + "-slug",
                         json{{"id", project}, {"slug", project + "-slug"}, {"title", "Title " + project}}.dump());
    FakeVersion v{.id = project + "1", .project = project, .game_versions = {"1.21"}};
    // The version is keyed by the SHA-1 of the file's bytes, so the file must be written before
    // `known` is called and not changed afterwards.
    modrinth.add_version(v.id, v.json(), {core::sha1_hex(content::testing::read_bytes(path))});
  }
};

TEST_F(ContentAddFilesCommand, NoPathsAnswersTwoEmptyListsWithoutIdentifying) {
  auto r = add("f", {});
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(r.text, R"({"added":[],"skipped":[]})");
  // With nothing added there is nothing to look up, so the server must not be asked at all.
  EXPECT_EQ(modrinth.total_requests(), 0u);
}

TEST_F(ContentAddFilesCommand, EachPathLandsInItsFolderOrIsSkippedWithItsReason) {
  const fs::path mod = jar("sodium.jar", "sodium");
  known(mod, "S");
  // A folder with a jar's name: the extension alone must not make it a mod.
  fs::create_directories(dir / "picked/folder.jar");
  // Opening a named pipe for reading normally blocks until a writer comes, and none does here, so
  // an add that simply opened it would hang.
  ASSERT_EQ(::mkfifo((dir / "picked/x.jar").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((dir / "picked/x.zip").c_str(), 0600), 0);
  write_file(dir / "picked/notes.txt", "text");
  const std::vector<fs::path> picked = {
      mod,
      jar("what?.jar", "what"),
      zip("data.zip", {"pack.mcmeta", "data/ns/x.json"}),
      zip("res.zip", {"pack.mcmeta", "data/x", "assets/x"}),
      zip("shade.zip", {"Top/shaders/final.fsh"}),
      zip("pack.zip", {"modrinth.index.json"}),
      dir / "picked/folder.jar",
      dir / "picked/x.jar",
      dir / "picked/x.zip",
      dir / "picked/notes.txt",
      dir / "picked/gone.jar",
  };
  auto r = add("f", picked);
  ASSERT_TRUE(r.ok) << r.text;
  // Both lists keep the order of `picked`. `what?.jar` lands as `what_.jar`. `data.zip` and
  // `res.zip` both have `pack.mcmeta` and something under `data/`; the `assets/` entry makes the
  // second a resource pack.
  EXPECT_EQ(r.text,
            R"({"added":[{"file":"sodium.jar","kind":"mod","replaced":false},)"
            R"({"file":"what_.jar","kind":"mod","replaced":false},)"
            R"({"file":"data.zip","kind":"datapack","replaced":false},)"
            R"({"file":"res.zip","kind":"resourcepack","replaced":false},)"
            R"({"file":"shade.zip","kind":"shaderpack","replaced":false}],)"
            R"("skipped":[{"name":"pack.zip","reason":"modpack"},{"name":"folder.jar","reason":"folder"},)"
            R"({"name":"x.jar","reason":"unreadable"},{"name":"x.zip","reason":"unreadable"},)"
            R"({"name":"notes.txt","reason":"not_content"},{"name":"gone.jar","reason":"unreadable"}]})");
  EXPECT_TRUE(fs::exists(folder_of("f", "datapacks") / "data.zip"));
  EXPECT_TRUE(fs::exists(folder_of("f", "shaderpacks") / "shade.zip"));

  // The identification ran before the answer: the next list shows the link.
  auto listed = call("content_list", {{"instanceId", "f"}, {"kind", "mod"}});
  ASSERT_TRUE(listed.ok) << listed.text;
  // The two jars that were added as mods, `sodium.jar` and `what_.jar`; the packs went to other
  // folders. Only the first is known to Modrinth.
  ASSERT_EQ(listed.value.size(), 2u) << listed.text;
  EXPECT_EQ(listed.value[0]["file"], "sodium.jar");
  EXPECT_EQ(listed.value[0]["modrinth"]["projectId"], "S") << listed.text;
  EXPECT_EQ(index_of("f").files.at("mods/sodium.jar").modrinth->title, "Title S");

  // The same file again is already there.
  auto again = add("f", {mod});
  EXPECT_EQ(again.text, R"({"added":[],"skipped":[{"name":"sodium.jar","reason":"already_there"}]})");
}

TEST_F(ContentAddFilesCommand, ANewerJarReplacesItsTurnedOffCopyAndAVanillaInstanceTakesNoJars) {
  // The installed copy is turned off, which its `.disabled` suffix shows, so the new jar's name
  // differs from the one on disk.
  write_jar(folder_of("f") / "lib.jar.disabled", {{"fabric.mod.json", fabric_mod_json("lib", "1.0")}});
  auto r = add("f", {jar("lib.jar", "lib", "2.0")});
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(r.text, R"({"added":[{"file":"lib.jar","kind":"mod","replaced":true}],"skipped":[]})");
  EXPECT_TRUE(fs::exists(folder_of("f") / "lib.jar"));
  // Had the old copy stayed, the folder would hold the same mod twice, once on and once off.
  EXPECT_FALSE(fs::exists(folder_of("f") / "lib.jar.disabled"));

  // This instance has no loader, so the jar is skipped while the resource pack beside it is still
  // added.
  add_instance("v");
  auto vanilla = add("v", {jar("lib.jar", "lib", "2.0"), zip("res.zip", {"pack.mcmeta", "assets/x"})});
  EXPECT_EQ(vanilla.text, R"({"added":[{"file":"res.zip","kind":"resourcepack","replaced":false}],)"
                          R"("skipped":[{"name":"lib.jar","reason":"needs_loader"}]})");
  // An unknown instance fails the whole call even with no paths, because the target is opened
  // before the paths are used.
  EXPECT_EQ(add("nope", {}).code(), "instance_not_found");
  // A single string isn't taken as a list of one: the argument is refused before the command body
  // runs.
  auto bad = call("content_add_files", {{"instanceId", "f"}, {"paths", "a.jar"}});
  EXPECT_NE(bad.text.find("invalid args `paths` for command `content_add_files`"), std::string::npos) << bad.text;
}

TEST_F(ContentAddFilesCommand, ASilentModrinthIsGivenUpAfterFourSeconds) {
  // The lookup's answer stops after its first byte until the test lets it
  // go (or a broken run's bound passes).
  varu::testing::Event release;
  std::atomic<bool> held_to_the_end{true};
  // The fixture's Modrinth stops before these go, the held answer let go.
  varu::testing::StopServerFirst stop_modrinth_first{modrinth.server(), [&] { release.signal(); }};
  modrinth.route("/v2/version_files", {varu::testing::Reply{.body = "{}",
                                                            .chunk_size = 1,
                                                            .before_each_chunk = [&] {
                                                              // A false `wait` means its bound ran out before
                                                              // anyone signalled, and the flag keeps that for the
                                                              // check after the list call.
                                                              if (!release.wait()) held_to_the_end = false;
                                                              return true;
                                                            }}});
  const fs::path mod = jar("slow.jar", "slow");
  const auto start = std::chrono::steady_clock::now();
  auto r = add("f", {mod});
  const auto took = std::chrono::steady_clock::now() - start;
  // The copy ended when the copied file was last written.
  const auto after_copy = fs::file_time_type::clock::now() - fs::last_write_time(folder_of("f") / "slow.jar");
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(r.text, R"({"added":[{"file":"slow.jar","kind":"mod","replaced":false}],"skipped":[]})");
  EXPECT_GE(took, std::chrono::seconds(4));
  // Measured from the copied file's last write, so a slow copy can't make up the four seconds that
  // `took` includes. The 50 ms below 4000 allow for the file clock and its timestamps.
  EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(after_copy).count(), 3950);
  // Given up at its limit, perhaps before Modrinth's worker read it.
  EXPECT_TRUE(modrinth.await_count("/v2/version_files", 1));
  // Once the request has arrived, the count shows that the lookup was sent once and not repeated.
  EXPECT_EQ(modrinth.count("/v2/version_files"), 1u);

  // The abandoned run holds no lock: the list answers while its lookup is
  // still held, and content.json is whole (the file is listed, not linked).
  auto listed = call("content_list", {{"instanceId", "f"}, {"kind", "mod"}});
  // Checked before the signal below, so a list call that had to wait for the held lookup shows up
  // as a false flag.
  EXPECT_TRUE(held_to_the_end) << "the list waited for the abandoned lookup";
  release.signal();
  ASSERT_TRUE(listed.ok) << listed.text;
  EXPECT_EQ(listed.value.size(), 1u);
  const content::Index index = index_of("f");
  // `at` throws for a missing key, so the test stops here if the file wasn't listed.
  ASSERT_TRUE(index.files.contains("mods/slow.jar"));
  EXPECT_FALSE(index.files.at("mods/slow.jar").modrinth);
  // Gives the stopped run its moment to end before the folder goes.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
}

}  // namespace
}  // namespace varu::app
