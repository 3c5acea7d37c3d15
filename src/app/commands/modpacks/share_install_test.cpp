/*
 * Installs share links and pulls their newer versions from end to end, with fake link, Modrinth,
 * file and game services. Each test publishes a recipe under a code, calls the command, waits for
 * the task it started and then looks at the instance folder, the share records and the log. The
 * wait matters because the command answers while its task may still be running. The failure tests
 * fix which stage removes the instance and which keeps it. The pull tests publish a second version
 * under the same code and check that only the differences are applied.
 */
#include <gtest/gtest.h>

#include "app/commands/content/content_command_test_support.h"
#include "content/mrpack/record.h"
#include "content/share/pack.h"
#include "online/servers_dat.h"
#include "tests/support/log_capture.h"
#include "tests/support/nbt_peer.h"

namespace varu::app {
namespace {

namespace fs = std::filesystem;
using J = nlohmann::json;
using online::testing::Entry;
using varu::testing::FakeVaruService;

class ShareInstall : public testing::ShareCommandFixture {
 protected:
  // The entry's bytes on the file host, its version on Modrinth.
  Entry serve(Entry e) {
    // Entries without bytes get some made from their file name, such as "jar:a.jar", so that two
    // entries differ in content and a file that ends up under the wrong name is noticed. The
    // completed entry is returned because recipes and later comparisons need those bytes.
    if (e.bytes.empty()) e.bytes = "jar:" + e.file;
    cdn.server.route("/m/" + e.file, varu::testing::Reply{.body = e.bytes});
    online::testing::serve_entry(modrinth, e, cdn.server.url("/m/" + e.file), "Title " + e.file);
    return e;
  }
  // A vanilla 1.21 recipe (the fake game service serves 1.21).
  static J vanilla(const std::vector<Entry>& entries, const std::string& name = "Linked Pack") {
    J spec = online::testing::recipe(entries, name);
    // Replacing the loader keeps these installs independent of the loader services; a test that
    // wants a loader sets it itself.
    spec["loader"] = {{"kind", "vanilla"}};
    return spec;
  }
  // A null name leaves the argument out altogether, while a blank string is sent as it is; both
  // cases are used below. The answer holds the new instance and its task, and callers must wait
  // with ended() before they look at files.
  J install(const std::string& code, const J& name = nullptr) {
    J args{{"code", code}};
    if (!name.is_null()) args["name"] = name;
    auto r = call("share_install", args);
    EXPECT_TRUE(r.ok) << r.text;
    return r.value;
  }
  fs::path game_dir(const std::string& id) { return game::instance_game_dir(paths, id); }
  // Looks for instance.json and not just the folder, so a leftover directory doesn't pass for an
  // instance.
  bool has_instance(const std::string& id) { return fs::exists(paths.instance_dir(id) / "instance.json"); }
};

TEST_F(ShareInstall, MakesTheInstanceAndItsTaskBringsThePackAndTheRecords) {
  varu::testing::LogCapture log(dir, "varu_launcher_lib::commands::share_links=info");
  const Entry on = serve({.project = "PA", .version = "VA", .file = "a.jar"});
  const Entry off = serve({.project = "PB", .version = "VB", .file = "b.jar", .enabled = false});
  // This entry never goes through serve(), so neither Modrinth nor the file host knows it. The
  // install must go on without it and only count it as unavailable.
  const Entry gone{.project = "PG", .version = "VG", .file = "gone.jar", .enabled = false};
  J spec = vanilla({on, off, gone});
  spec["files"] = J::array({{{"path", "options.txt"}, {"content", "fov:90\n"}}});
  spec["server"] = {{"address", "play.example.org"}};
  service.put_share("Inst0001", {.spec = spec, .version = 4});

  const J out = install("varu://share/Inst0001", "  My Link  ");
  const std::string id = out["instance"]["id"];
  EXPECT_EQ(out["instance"]["name"], "My Link");
  EXPECT_EQ(out["task"]["kind"], "share_install");
  EXPECT_EQ(out["task"]["title"], (J{{"code", "install"}, {"params", {{"name", "My Link"}}}}));
  // Nothing on disk may be checked before this: the answer above came when the task was started,
  // not when it was finished.
  const J done = ended(out["task"]["id"].get<std::string>());
  ASSERT_EQ(done["state"], "done") << done.dump();

  EXPECT_EQ(varu::testing::TempDir::read(game_dir(id) / "mods" / "a.jar"), on.bytes);
  EXPECT_EQ(varu::testing::TempDir::read(game_dir(id) / "mods" / "b.jar.disabled"), off.bytes);
  EXPECT_FALSE(fs::exists(game_dir(id) / "mods" / "b.jar"));
  EXPECT_EQ(varu::testing::TempDir::read(game_dir(id) / "options.txt"), "fov:90\n");
  // Two things are checked: that the read itself worked, and that there was a record to read.
  auto received = content::read_received(share_dir(id));
  ASSERT_TRUE(received && *received);
  EXPECT_EQ((*received)->code, "Inst0001");
  EXPECT_EQ((*received)->version, 4u);
  // The record keeps the server as the link gave it, with no name. Filling the address in as the
  // name happens only in the server list, which the next test covers.
  EXPECT_EQ((*received)->server, (content::SpecServer{"play.example.org", std::nullopt}));
  auto record = content::read_pack_record(share_dir(id));
  ASSERT_TRUE(record && *record);
  EXPECT_FALSE((*record)->link);
  EXPECT_TRUE(fs::exists(content::share_pack_path(paths.cache_dir(), "Inst0001", 4)));
  // The 2 files are a.jar and b.jar, and the 1 unavailable is gone.jar. The recipe's options.txt
  // isn't part of the count.
  EXPECT_EQ(log.count(id + ": from link Inst0001 version 4 (2 files, 1 unavailable)"), 1u) << log.text();
  // The install event is waited for, since its request isn't bound to have arrived by the time the
  // task ends. Only then can the request's body be read.
  ASSERT_TRUE(service.await_count(FakeVaruService::share_events_path("Inst0001"), 1));
  EXPECT_EQ(J::parse(service.requests(FakeVaruService::share_events_path("Inst0001")).at(0).body)["kind"], "install");
  EXPECT_EQ(usage_events().back(), "share_installed");

  // The same link again without a name: the recipe's name, another id.
  const J again = install("Inst0001", "   ");
  EXPECT_EQ(again["instance"]["name"], "Linked Pack");
  // Installing a link twice makes two separate instances; the second must not reuse or overwrite
  // the first.
  EXPECT_NE(again["instance"]["id"], id);
  EXPECT_EQ(ended(again["task"]["id"].get<std::string>())["state"], "done");
}

TEST_F(ShareInstall, TheLinksServerJoinsTheInstancesServerList) {
  struct Case {
    J server;
    std::string list;  // as the NBT peer reads servers.dat; empty: no file
  };
  // Without a name the address serves as the name; with one, the port stays in `ip` and out of
  // `name`. A link without a server must not leave even an empty servers.dat behind.
  const Case cases[] = {
      {{{"address", "play.example.org"}},
       R"({"type":"big","value":{"servers":[{"name":"play.example.org","ip":"play.example.org","hidden":0}]}})"},
      {{{"address", "lobby.example.org:25570"}, {"name", "The Lobby"}},
       R"({"type":"big","value":{"servers":[{"name":"The Lobby","ip":"lobby.example.org:25570","hidden":0}]}})"},
      {nullptr, ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string code = "Serv000" + std::to_string(++n);
    J spec = vanilla({});
    if (!c.server.is_null()) spec["server"] = c.server;
    service.put_share(code, {.spec = spec});
    const J out = install(code);
    const std::string id = out["instance"]["id"];
    ASSERT_EQ(ended(out["task"]["id"].get<std::string>())["state"], "done") << code;
    const fs::path list = game_dir(id) / "servers.dat";
    if (c.list.empty()) {
      EXPECT_FALSE(fs::exists(list)) << code;
      continue;
    }
    // The file is read by a separate NBT reader first, whose output ends in a newline, and then by
    // the launcher's own. A mistake shared by the launcher's writer and reader would therefore
    // still show.
    EXPECT_EQ(varu::testing::read_nbt_with_peer(list), c.list + "\n") << code;
    auto entries = online::instance_servers_dat(game_dir(id));
    ASSERT_TRUE(entries) << code;
    EXPECT_EQ(entries->size(), 1u) << code;
  }
}

TEST_F(ShareInstall, AFailedDownloadLeavesNoInstance) {
  Entry broken = serve({.project = "PX", .version = "VX", .file = "x.jar"});
  // This replaces the reply that serve() set up, while Modrinth still names the file. The install
  // therefore gets past looking up the version and fails at the download.
  cdn.server.route("/m/x.jar", varu::testing::Reply{.status = 404});
  service.put_share("Fail0001", {.spec = vanilla({broken})});
  const J out = install("Fail0001");
  const std::string id = out["instance"]["id"];
  const J done = ended(out["task"]["id"].get<std::string>());
  EXPECT_EQ(done["state"], "failed") << done.dump();
  // The command had already answered with an instance id, so the failed task has to take back both
  // the instance folder and the share record.
  EXPECT_FALSE(fs::exists(paths.instance_dir(id)));
  EXPECT_FALSE(fs::exists(share_dir(id) / "received.json"));
  // A malformed code is refused by the command itself, so no instance or task is created that
  // would need cleaning up.
  EXPECT_EQ(call("share_install", {{"code", "nonsense!"}}).code(), "share_bad_link");
}

TEST_F(ShareInstall, AFailedGameInstallKeepsTheInstanceAndItsRecords) {
  J spec = vanilla({serve({.project = "PA", .version = "VA", .file = "a.jar"})});
  // The mod can still be fetched, so the pack's content goes in and only the later game install
  // fails. From that point the instance and both records stay, in contrast to the failed download
  // above.
  spec["minecraft"] = "1.20.9";  // the game service doesn't know it
  service.put_share("Game0001", {.spec = spec});
  const J out = install("Game0001");
  const std::string id = out["instance"]["id"];
  EXPECT_EQ(ended(out["task"]["id"].get<std::string>())["state"], "failed");
  EXPECT_TRUE(has_instance(id));
  EXPECT_TRUE(fs::exists(share_dir(id) / "received.json"));
  EXPECT_TRUE(fs::exists(share_dir(id) / "modpack.json"));
}

TEST_F(ShareInstall, PlanAndPullFollowTheLinksNewVersion) {
  varu::testing::LogCapture log(dir, "varu_launcher_lib::commands::share_links=info");
  const Entry a = serve({.project = "PA", .version = "VA", .file = "a.jar"});
  service.put_share("Pull0001", {.spec = vanilla({a}), .version = 1});
  const J out = install("Pull0001");
  const std::string id = out["instance"]["id"];
  ASSERT_EQ(ended(out["task"]["id"].get<std::string>())["state"], "done");
  // A modpack's own backup under .varu stays what it is.
  write_file(paths.instance_dir(id) / ".varu" / "modpack-backup" / "keep.txt", "mine");

  const Entry n = serve({.project = "PN", .version = "VN", .file = "new.jar"});
  J next = vanilla({a, n});
  next["server"] = {{"address", "new.example.org"}, {"name", "New"}};
  service.put_share("Pull0001", {.spec = next, .version = 2});

  // Planning reads version 2 from the link and leaves its pack in the cache, under a path made of
  // the code and the version. The write time taken below is what later shows whether the pull
  // built that pack again.
  auto plan = call("share_plan", {{"instanceId", id}});
  ASSERT_TRUE(plan.ok) << plan.text;
  EXPECT_EQ(plan.value["older"], false);
  const fs::path pack = content::share_pack_path(paths.cache_dir(), "Pull0001", 2);
  ASSERT_TRUE(fs::exists(pack));
  const auto written_at = fs::last_write_time(pack);

  // A null `choices` is accepted like a missing one, which the loader test below uses; both mean
  // the default choices.
  auto pulled = call("share_pull", {{"instanceId", id}, {"choices", nullptr}});
  ASSERT_TRUE(pulled.ok) << pulled.text;
  EXPECT_EQ(pulled.value["kind"], "share_update");
  EXPECT_EQ(pulled.value["title"]["code"], "shareUpdate");
  EXPECT_EQ(ended(pulled.value["id"].get<std::string>())["state"], "done");
  EXPECT_EQ(fs::last_write_time(pack), written_at);  // the plan's pack, reused
  EXPECT_EQ(varu::testing::TempDir::read(game_dir(id) / "mods" / "new.jar"), n.bytes);
  auto received = content::read_received(share_dir(id));
  ASSERT_TRUE(received && *received);
  EXPECT_EQ((*received)->version, 2u);
  EXPECT_EQ((*received)->server, (content::SpecServer{"new.example.org", "New"}));
  // a.jar is the same in both versions, so it appears in none of the lists: new.jar is the only
  // change, added and not updated.
  EXPECT_EQ(log.count(id + ": updated from link Pull0001 to version 2: added [\"mods/new.jar\"], updated 0, "
                           "removed [], kept []"),
            1u)
      << log.text();
  EXPECT_EQ(varu::testing::TempDir::read(paths.instance_dir(id) / ".varu" / "modpack-backup" / "keep.txt"), "mine");
}

TEST_F(ShareInstall, APullBringsTheLinksNewLoaderIntoTheInstanceRecord) {
  service.put_share("Load0001", {.spec = vanilla({}), .version = 1});
  const J out = install("Load0001");
  const std::string id = out["instance"]["id"];
  ASSERT_EQ(ended(out["task"]["id"].get<std::string>())["state"], "done");
  // Read before version 2 is published, as the baseline for the fields the pull must leave alone.
  const auto before = game::read_config(paths, id);
  ASSERT_TRUE(before);
  EXPECT_EQ(before->loader.kind, game::Loader::Vanilla);

  // Version 2 runs on Fabric; its profile is served, so the pull's install
  // of the new loader ends done.
  const auto& profile = mojang->add_version(
      {.id = "fabric-loader-0.16.9-1.21", .libraries = 1, .inherits_from = "1.21", .in_manifest = false});
  // Both replies are needed: the list that offers 0.16.9 for 1.21, and the profile for that pair.
  // The profile inherits from 1.21, which the fake game service has.
  loaders.fabric_loaders("1.21", {{"0.16.9", true}});
  loaders.fabric_profile("1.21", "0.16.9",
                         varu::testing::Reply{.body = profile.document, .content_type = "application/json"});
  J next = vanilla({});
  next["loader"] = {{"kind", "fabric"}, {"version", "0.16.9"}};
  service.put_share("Load0001", {.spec = next, .version = 2});
  // The plan the player sees reads the new version; the pull takes it from there.
  auto plan = call("share_plan", {{"instanceId", id}});
  ASSERT_TRUE(plan.ok) << plan.text;
  auto pulled = call("share_pull", {{"instanceId", id}});
  ASSERT_TRUE(pulled.ok) << pulled.text;
  const J done = ended(pulled.value["id"].get<std::string>());
  ASSERT_EQ(done["state"], "done") << done.dump();

  const auto after = game::read_config(paths, id);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->game_version, "1.21");
  EXPECT_EQ(after->loader.kind, game::Loader::Fabric);
  EXPECT_EQ(after->loader.version, "0.16.9");
  // Nothing else of the record changed.
  EXPECT_EQ(after->name, before->name);
  EXPECT_EQ(after->created_at, before->created_at);
  // Shows that the pull really installed the loader and didn't only write its name into the
  // record. More than one read of the profile is fine.
  EXPECT_GE(loaders.server().count("/fabric/v2/versions/loader/1.21/0.16.9/profile/json"), 1u);
}

TEST_F(ShareInstall, PlanAndPullNeedTheRecordsOfALink) {
  add_instance("plain");
  EXPECT_EQ(call("share_plan", {{"instanceId", "plain"}}).code(), "share_no_record");
  EXPECT_EQ(call("share_pull", {{"instanceId", "plain"}}).code(), "share_no_record");
  // An instance that didn't come from a link is refused from its local records alone, before the
  // link service is asked anything.
  EXPECT_EQ(service.server().requests().size(), 0u);

  // A received record without the pack's record: the link is read, then refused.
  service.put_share("Half0001", {.spec = vanilla({}), .version = 3});
  // This writes the received record only, so the instance knows its link but has no modpack.json
  // to compare a new version with.
  write_received("plain", "Half0001", 3);
  EXPECT_EQ(call("share_plan", {{"instanceId", "plain"}}).code(), "share_no_record");
  EXPECT_TRUE(fs::exists(content::share_pack_path(paths.cache_dir(), "Half0001", 3)));
  // The pull differs from the plan here: the command succeeds because it only starts the task, and
  // the refusal turns up as the task's error.
  auto pulled = call("share_pull", {{"instanceId", "plain"}});
  ASSERT_TRUE(pulled.ok) << pulled.text;
  const J done = ended(pulled.value["id"].get<std::string>());
  EXPECT_EQ(done["state"], "failed");
  EXPECT_EQ(done["error"]["code"], "share_no_record") << done.dump();
}

}  // namespace
}  // namespace varu::app
