#include "app/commands/modpacks/modpack_commands.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>

#include "app/commands/content/content_command_test_support.h"
#include "content/mrpack/mrpack_test_support.h"
#include "game/instance/instance_config.h"
#include "tests/support/http_server.h"
#include "tests/support/log_capture.h"

namespace varu::app {
namespace {

namespace fs = std::filesystem;
using content::testing::FakeVersion;
using content::testing::pack_file;
using json = nlohmann::json;
using varu::testing::MrpackBuilder;
using varu::testing::TempDir;

// The eight-byte PNG signature followed by the text "icon". It isn't a picture that can be drawn;
// the tests only compare the bytes that reach icon.png.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "icon";

// Inherits the Modrinth and file host servers, the paths and the call helpers. Routes must be set
// before the command that needs them, since its task starts downloading on its own.
class ModpackCommands : public testing::ContentCommandFixture {
 protected:
  // A vanilla 1.21 pack with one mod from the file host and one override.
  std::string pack_bytes(const std::string& mod_path = "/mods/a.jar", json more_files = json::array()) {
    // The body served here and the content named in the index below must both be "alpha", so that
    // the download matches what the pack declares.
    cdn.server.route(mod_path, varu::testing::Reply{.body = "alpha"});
    json files = json::array({pack_file("mods/a.jar", "alpha", cdn.server.url(mod_path))});
    for (auto& f : more_files) files.push_back(f);
    json index = content::testing::pack_index(files, "The Pack");
    index["dependencies"] = {{"minecraft", "1.21"}};
    // The counter gives each pack its own file name, built0.mrpack, then built1.mrpack, so a test
    // can build several without one overwriting another.
    const fs::path built = dir / ("built" + std::to_string(built_++) + ".mrpack");
    MrpackBuilder().index(index.dump()).file("overrides/options.txt", "opts").write(built);
    return TempDir::read(built);
  }
  // Project P (slug "pack", with an icon) whose version V1 carries `bytes`.
  void serve_project(const std::string& bytes, bool with_icon = true) {
    json project{{"id", "P"}, {"slug", "pack"}, {"title", "Pack Title"}, {"project_type", "modpack"}};
    if (with_icon) {
      cdn.server.route("/icon.png", varu::testing::Reply{.body = kPng});
      project["icon_url"] = cdn.server.url("/icon.png");
    }
    modrinth.add_project("P", "pack", project.dump());
    // The version claims 1.20 while the pack's index says 1.21. The two differ on purpose: an
    // instance that ends up on 1.21 shows that the pack's index decided.
    FakeVersion v{.id = "V1", .project = "P", .loaders = {"minecraft"}, .game_versions = {"1.20"}};
    v.files = {cdn.serve({.filename = "pack.mrpack", .bytes = bytes})};
    content::testing::serve_versions(modrinth, "P", {v});
  }
  fs::path instance(const std::string& id) const { return paths.instance_dir(id); }
  int built_ = 0;
};

// Calls with the slug and a name padded with spaces, which covers two conversions in one go: "  My
// Pack  " is trimmed to "My Pack" and gives the folder id "my-pack", and the slug "pack" becomes
// the project id "P" in the task.
TEST_F(ModpackCommands, InstallMakesTheInstanceAtOnceAndTheTaskBringsThePack) {
  serve_project(pack_bytes());
  auto r = call("modpack_install", {{"projectId", "pack"}, {"name", "  My Pack  "}});
  ASSERT_TRUE(r.ok) << r.text;
  ASSERT_TRUE(r.value.contains("instance") && r.value.contains("task")) << r.text;
  EXPECT_EQ(r.value.begin().key(), "instance");
  const std::string id = r.value["instance"]["id"];
  EXPECT_EQ(id, "my-pack");
  EXPECT_EQ(r.value["instance"]["name"], "My Pack");
  EXPECT_EQ(r.value["task"]["kind"], "modpack_install");
  EXPECT_EQ(r.value["task"]["projectId"], "P");  // the project's id, not the slug
  EXPECT_EQ(r.value["task"]["title"], (json{{"code", "install"}, {"params", {{"name", "My Pack"}}}}));

  // From here on the task has ended, so the config, the mods, the overrides and the icon can be
  // read without racing it.
  const json done = ended(r.value["task"]["id"].get<std::string>());
  EXPECT_EQ(done["state"], "done") << done.dump();
  const auto config = game::read_config(paths, id);
  ASSERT_TRUE(config);
  EXPECT_EQ(config->game_version, "1.21");  // the pack's, over the version's "1.20"
  EXPECT_EQ(config->loader.kind, game::Loader::Vanilla);
  EXPECT_EQ(config->source, game::InstanceSource(game::SourceModrinth{"P", "V1"}));
  EXPECT_EQ(TempDir::read(instance(id) / "minecraft/mods/a.jar"), "alpha");
  EXPECT_EQ(TempDir::read(instance(id) / "minecraft/options.txt"), "opts");
  EXPECT_EQ(TempDir::read(instance(id) / "icon.png"), kPng);
  const json record = json::parse(TempDir::read(instance(id) / ".varu/modpack.json"));
  EXPECT_EQ(record["name"], "The Pack");
  EXPECT_EQ(record["overrides"].size(), 1u);
  // The record must leave these keys out altogether; a key written as null would still count as
  // contained and fail here.
  for (const char* absent : {"link", "removed", "sourceSha1", "summary", "loaderVersion"})
    EXPECT_FALSE(record.contains(absent)) << absent;
  // The downloaded pack stays in the cache under its version id, apart from the instance.
  EXPECT_TRUE(fs::exists(paths.cache_dir() / "modpacks" / "V1.mrpack"));
}

// Shows where the two kinds of failure surface. A version without a pack is found out in the task,
// so the command succeeds, the task fails and the instance folder is removed again. An unknown
// project is found out earlier, and the command itself answers not_found.
TEST_F(ModpackCommands, AVersionWithoutAPackFailsTheTaskAndTheInstanceGoes) {
  serve_project("unused");
  FakeVersion jar{.id = "J1", .project = "P"};
  modrinth.add_version("J1", jar.json());
  auto r = call("modpack_install", {{"projectId", "P"}, {"versionId", "J1"}});
  ASSERT_TRUE(r.ok) << r.text;
  const std::string id = r.value["instance"]["id"];
  // No name was given, so the id comes from the project's title: "Pack Title" becomes
  // "pack-title".
  EXPECT_EQ(id, "pack-title");
  const json done = ended(r.value["task"]["id"].get<std::string>());
  EXPECT_EQ(done["state"], "failed");
  EXPECT_EQ(done["error"]["code"], "modpack_not_a_pack") << done.dump();
  EXPECT_FALSE(fs::exists(instance(id)));

  EXPECT_EQ(call("modpack_install", {{"projectId", "gone"}}).code(), "not_found");
}

// Holds the mod's download open so that the cancel is sure to arrive in the middle of it. The
// instance must then disappear, while a folder reached through a symlink inside it keeps its
// contents.
TEST_F(ModpackCommands, ACancelDuringTheModDownloadsRemovesTheInstanceButNotWhatALinkPointsAt) {
  varu::testing::LogCapture log(dir, "varu_core::task=warn");
  std::mutex m;
  std::condition_variable cv;
  bool released = false;
  // Sets the flag under the lock and then wakes the waiter. Calling it twice does no harm, which
  // matters because the test calls it and the server guard is given it too.
  const auto release = [&] {
    {
      std::lock_guard lock(m);
      released = true;
    }
    cv.notify_all();
  };
  // The fixture's file host stops before these go, the held download let go.
  varu::testing::StopServerFirst stop_cdn_first{cdn.server, release};
  // Comes before the route below because pack_bytes sets the same path to answer at once; the
  // later route has to replace it.
  serve_project(pack_bytes());
  // The mod's download waits until the test has cancelled.
  cdn.server.route("/mods/a.jar", [&](const varu::testing::RecordedRequest&) {
    std::unique_lock lock(m);
    // The predicate covers a release that happens before the wait begins: the handler then goes
    // straight on instead of waiting for a wake-up that has passed.
    cv.wait(lock, [&] { return released; });
    return varu::testing::Reply{.body = "alpha"};
  });
  dir.write("outside/keep.txt", "keep");
  auto r = call("modpack_install", {{"projectId", "P"}});
  ASSERT_TRUE(r.ok) << r.text;
  const std::string id = r.value["instance"]["id"];
  // Once the request has arrived the task is inside its download and the instance's folders exist,
  // so the link can be planted and the cancel sent.
  ASSERT_TRUE(cdn.server.await_count("/mods/a.jar", 1));
  fs::create_directory_symlink(dir / "outside", instance(id) / "minecraft" / "linked");
  ASSERT_TRUE(call("task_cancel", {{"taskId", r.value["task"]["id"]}}).ok);
  release();
  const json done = ended(r.value["task"]["id"].get<std::string>());
  EXPECT_EQ(done["state"], "cancelled") << done.dump();
  // A cancel is not a failure: the record carries no error and nothing is logged as a failed task.
  EXPECT_FALSE(done.contains("error"));
  EXPECT_EQ(log.count("task failed"), 0u) << log.text();
  // symlink_status looks at the path itself, so even a dangling link left in its place would count
  // as existing.
  EXPECT_FALSE(fs::exists(fs::symlink_status(instance(id))));
  EXPECT_EQ(TempDir::read(dir / "outside/keep.txt"), "keep");
}

// Goes through the whole import conversation: refused with the host named, nothing made, then
// allowed. The pack's hash is known to Modrinth the second time, so the instance also gets a
// source, a link and an icon.
TEST_F(ModpackCommands, ImportAsksAboutForeignHostsThenInstallsAndFollowsItsModrinthVersion) {
  varu::testing::HttpServer foreign;
  foreign.route("/f.jar", varu::testing::Reply{.body = "foreign"});
  std::string url = foreign.url("/f.jar");
  url.replace(url.find("127.0.0.1"), 9, "localhost");
  const std::string bytes = pack_bytes("/mods/a.jar", json::array({pack_file("mods/f.jar", "foreign", url)}));
  const fs::path pack = dir.write("downloads/pack.mrpack", bytes);

  const std::size_t instances_before = instance_count();
  auto refused = call("modpack_import_file", {{"path", pack.string()}, {"allowForeignHosts", false}});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.code(), "modpack_foreign_hosts") << refused.text;
  EXPECT_EQ(refused.value["params"], (json{{"hosts", "localhost"}}));
  EXPECT_EQ(instance_count(), instances_before);
  // Allowing foreign hosts doesn't excuse a file that isn't there; the command still fails.
  EXPECT_FALSE(call("modpack_import_file", {{"path", (dir / "none.mrpack").string()}, {"allowForeignHosts", true}}).ok);

  // Modrinth knows the file: the instance follows that version and gets the project's icon.
  cdn.server.route("/icon.png", varu::testing::Reply{.body = kPng});
  modrinth.add_project(
      "P", "pack",
      json{{"id", "P"}, {"slug", "pack"}, {"title", "T"}, {"icon_url", cdn.server.url("/icon.png")}}.dump());
  const std::string sha1 = content::testing::sha1_hex(bytes);
  FakeVersion known{.id = "V9", .project = "P"};
  known.files = json::array({json{{"url", "https://cdn.modrinth.com/p"},
                                  {"filename", "p.mrpack"},
                                  {"hashes", {{"sha1", sha1}}},
                                  {"size", bytes.size()},
                                  {"primary", true}}});
  // Registering the version under the hash of the file on disk is what lets the import find V9.
  modrinth.add_version("V9", known.json(), {sha1});

  // A name of nothing but spaces counts as no name, so the instance takes "The Pack" from the
  // index.
  auto r = call("modpack_import_file", {{"path", pack.string()}, {"allowForeignHosts", true}, {"name", "   "}});
  ASSERT_TRUE(r.ok) << r.text;
  const std::string id = r.value["instance"]["id"];
  EXPECT_EQ(r.value["instance"]["name"], "The Pack");
  EXPECT_FALSE(r.value["task"].contains("projectId"));
  const json done = ended(r.value["task"]["id"].get<std::string>());
  EXPECT_EQ(done["state"], "done") << done.dump();
  EXPECT_EQ(TempDir::read(instance(id) / "minecraft/mods/f.jar"), "foreign");
  const json record = json::parse(TempDir::read(instance(id) / ".varu/modpack.json"));
  EXPECT_EQ(record["link"], (json{{"projectId", "P"}, {"versionId", "V9"}}));
  EXPECT_EQ(record["sourceSha1"], sha1);
  EXPECT_FALSE(record.contains("removed"));
  EXPECT_EQ(game::read_config(paths, id)->source, game::InstanceSource(game::SourceModrinth{"P", "V9"}));
  EXPECT_EQ(TempDir::read(instance(id) / "icon.png"), kPng);
}

// Without a version registered for the hash, the import still succeeds. The hash is kept in the
// record, but there is no link, no source and no icon.
TEST_F(ModpackCommands, AnImportModrinthDoesNotKnowKeepsItsHashAndNoSource) {
  const std::string bytes = pack_bytes();
  const fs::path pack = dir.write("downloads/own.mrpack", bytes);
  auto r = call("modpack_import_file", {{"path", pack.string()}, {"allowForeignHosts", false}});
  ASSERT_TRUE(r.ok) << r.text;
  const std::string id = r.value["instance"]["id"];
  const json done = ended(r.value["task"]["id"].get<std::string>());
  EXPECT_EQ(done["state"], "done") << done.dump();
  const json record = json::parse(TempDir::read(instance(id) / ".varu/modpack.json"));
  EXPECT_FALSE(record.contains("link"));
  EXPECT_EQ(record["sourceSha1"], content::testing::sha1_hex(bytes));
  EXPECT_FALSE(game::read_config(paths, id)->source);
  EXPECT_FALSE(fs::exists(instance(id) / "icon.png"));
}

// The same list is asked for three times while Modrinth's answer changes in between, which
// separates the cached answer from a new one.
TEST_F(ModpackCommands, VersionsListsTheFollowedPackAndFreshAsksModrinthAgain) {
  const auto pack_version = [](const std::string& id, const std::string& date) {
    FakeVersion v{.id = id, .project = "P", .date = date};
    v.files = json::array({json{{"url", "https://cdn.test/" + id},
                                {"filename", id + ".mrpack"},
                                {"hashes", json::object()},
                                {"size", 1},
                                {"primary", true}}});
    return v;
  };
  game::InstanceConfig config = game::new_instance_config("Followed", "1.21");
  config.source = game::SourceModrinth{"P", "V1"};
  add_instance("followed", config);
  content::testing::serve_versions(modrinth, "P", {pack_version("V1", "2024-01-01T00:00:00Z")});

  auto refused = call("modpack_versions", {{"instanceId", "f"}});
  EXPECT_EQ(refused.code(), "modpack_not_linked");
  EXPECT_EQ(refused.value["message"], "This instance doesn't follow a Modrinth modpack.");

  auto r = call("modpack_versions", {{"instanceId", "followed"}});
  ASSERT_TRUE(r.ok) << r.text;
  ASSERT_EQ(r.value["versions"].size(), 1u) << r.text;
  EXPECT_EQ(r.value["versions"][0]["id"], "V1");
  // V1 is both the followed version and the only one, so there is nothing to update to and the key
  // is left out.
  EXPECT_FALSE(r.value.contains("update"));

  content::testing::serve_versions(
      modrinth, "P", {pack_version("V2", "2024-02-01T00:00:00Z"), pack_version("V1", "2024-01-01T00:00:00Z")});
  // Modrinth now has two versions, but a null fresh counts as false and the one-entry list from
  // the first call is answered.
  r = call("modpack_versions", {{"instanceId", "followed"}, {"fresh", nullptr}});
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(r.value["versions"].size(), 1u) << "the cached list: " << r.text;
  r = call("modpack_versions", {{"instanceId", "followed"}, {"fresh", true}});
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(r.value["versions"].size(), 2u) << r.text;
  EXPECT_EQ(r.value["update"], "V2");
  // Index 0 is the opening brace, so finding the key at 1 means it comes first in the text.
  EXPECT_EQ(r.text.find("\"versions\""), 1u);  // versions first
}

}  // namespace
}  // namespace varu::app
