// The modpack update and roll-back through the real dispatcher, on an
// instance installed from a built pack by the modpack installer.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>

#include "app/commands/content/content_command_test_support.h"
#include "content/content/index.h"
#include "content/content/store.h"
#include "content/mrpack/mrpack_test_support.h"
#include "game/instance/instance_config.h"
#include "tests/support/http_server.h"
#include "tests/support/log_capture.h"
#include "tests/support/timeouts.h"

namespace varu::app {
namespace {

namespace fs = std::filesystem;
using content::testing::FakeVersion;
using content::testing::tree_snapshot;
using json = nlohmann::json;
using varu::testing::MrpackBuilder;
using varu::testing::TempDir;

// One pack version as plain data. The maps stay apart because files become index entries with a
// download address, while overrides travel as bytes inside the archive. A path may be in both, as
// mods/e.jar is in v2.
struct PackSpec {
  std::string version;
  std::map<std::string, std::string> files;      // pack path -> bytes, served by the file host
  std::map<std::string, std::string> overrides;  // archive entry name -> bytes
};

// A test calls installed() first, since that serves the packs, then snapshots with state(), starts
// a task and waits for it with ended(). Comparing two state() maps is how the tests show that a
// failed, cancelled or rolled-back update left the instance as it was.
class ModpackUpdate : public testing::ContentCommandFixture {
 protected:
  // Serves the pack's files under /{version}/{path} and answers the pack's bytes.
  std::string build(const PackSpec& spec) {
    json files = json::array();
    for (const auto& [path, bytes] : spec.files) {
      // Each file a version of the project named by its first letter.
      const std::string name = fs::path(path).filename().string();
      // For mods/a-1.jar of version 1 this gives /data/a/versions/1/a-1.jar. Names with the same
      // first letter share a project, which is how a-1.jar and a-2.jar count as one mod updated.
      // kHeld and the failing f.jar route spell out this shape by hand, so change them together.
      const std::string route = "/data/" + name.substr(0, 1) + "/versions/" + spec.version + "/" + name;
      cdn.server.route(route, varu::testing::Reply{.body = bytes});
      files.push_back(content::testing::pack_file(path, bytes, cdn.server.url(route)));
    }
    json index = content::testing::pack_index(files, "The Pack");
    // The pack's own version number, "1" or "2". It differs from the Modrinth version id, "V1" or
    // "V2", and the tests check the two separately in the record.
    index["versionId"] = spec.version;
    // No loader is listed, so the plan reports the loader as vanilla.
    index["dependencies"] = {{"minecraft", "1.21"}};
    MrpackBuilder builder;
    builder.index(index.dump());
    for (const auto& [name, bytes] : spec.overrides) builder.file(name, bytes);
    // Both versions are built into the same temporary folder, so the version in the name keeps the
    // second from overwriting the first.
    const fs::path built = dir / ("pack-" + spec.version + ".mrpack");
    builder.write(built);
    return TempDir::read(built);
  }

  void serve(const std::vector<PackSpec>& packs) {
    modrinth.add_project("P", "pack", json{{"id", "P"}, {"slug", "pack"}, {"title", "Pack"}}.dump());
    std::vector<FakeVersion> versions;
    for (const PackSpec& p : packs) {
      // Version "2" becomes id V2 dated 2024-02-01, so a higher version is also the later release.
      // The date pattern has room for one digit only: "10" would give month 010.
      FakeVersion v{.id = "V" + p.version,
                    .project = "P",
                    .loaders = {"minecraft"},
                    .game_versions = {"1.21"},
                    .date = "2024-0" + p.version + "-01T00:00:00Z"};
      // Building the pack also registers the routes of its single files, so a served version can
      // be downloaded in full.
      v.files = {cdn.serve({.filename = "pack.mrpack", .bytes = build(p)})};
      versions.push_back(v);
    }
    content::testing::serve_versions(modrinth, "P", versions);
  }

  // Version 1 has a file for each outcome of the update: a is renamed, b stays the same, c is
  // dropped, and the overrides have one unchanged file (options.txt) beside two that change.
  const PackSpec v1{.version = "1",
                    .files = {{"mods/a-1.jar", "alpha one"}, {"mods/b.jar", "beta"}, {"mods/c.jar", "gamma"}},
                    .overrides = {{"overrides/config/x.json", "x1"},
                                  {"overrides/options.txt", "o1"},
                                  {"client-overrides/config/client.txt", "c1"}}};
  // Renames a, keeps b, drops c, adds d, e (also an override), f-h and a
  // resource pack;
  // changes the config and the client file.
  const PackSpec v2{.version = "2",
                    .files = {{"mods/a-2.jar", "alpha two"},
                              {"mods/b.jar", "beta"},
                              {"mods/d.jar", "delta"},
                              {"mods/e.jar", "epsilon"},
                              {"mods/f.jar", "f"},
                              {"mods/g.jar", "g"},
                              {"mods/h.jar", "h"},
                              {"resourcepacks/pack.zip", "a resource pack"}},
                    .overrides = {{"overrides/config/x.json", "x2"},
                                  {"overrides/options.txt", "o1"},
                                  {"overrides/mods/e.jar", "epsilon override"},
                                  {"client-overrides/config/client.txt", "c2"}}};

  // Installs version 1 (or the one named) and answers the instance's id.
  std::string installed(const std::string& version = "V1") {
    // Both versions are published whichever one gets installed, so a test can move forward or back
    // without more setup. This also sets the file routes, so a test that replaces a route must do
    // it after this call.
    serve({v1, v2});
    auto r = call("modpack_install", {{"projectId", "P"}, {"versionId", version}});
    EXPECT_TRUE(r.ok) << r.text;
    // The command answers with the instance's id while the install may still be running; the wait
    // on the task below makes the files ready for the caller.
    const std::string id = r.value["instance"]["id"];
    // EXPECT rather than ASSERT, because gtest's fatal checks can't be used in a function that
    // returns a value.
    EXPECT_EQ(ended(r.value["task"]["id"].get<std::string>())["state"], "done");
    return id;
  }
  fs::path game_dir(const std::string& id) const { return paths.instance_dir(id) / "minecraft"; }
  fs::path meta_dir(const std::string& id) const { return paths.instance_dir(id) / ".varu"; }
  // The game folder and the record folder's modpack files.
  std::map<std::string, std::string> state(const std::string& id) const {
    // Game files keep their path relative to the game folder; record files get a .varu/ prefix so
    // the two can't be mixed up. The filter takes in modpack.json, modpack-staging and
    // modpack-backup. Other record files are left out, so equal states say nothing about them.
    auto out = tree_snapshot(game_dir(id));
    for (const auto& [path, what] : tree_snapshot(meta_dir(id)))
      if (path.starts_with("modpack")) out[".varu/" + path] = what;
    return out;
  }
  // The download of mod d waits until released.
  static constexpr const char* kHeld = "/data/d/versions/2/d.jar";
  // Replaces the plain route that serve() made for d.jar, so call it after installed(). The update
  // then can't get past its downloads until the gate opens. The gate never closes again: later
  // requests for d.jar are answered at once.
  void hold_download_of_d() {
    cdn.server.route(kHeld, [this](const varu::testing::RecordedRequest&) {
      std::unique_lock lock(gate_);
      // The predicate covers both a spurious wake-up and a release that came before the request.
      released_cv_.wait(lock, [this] { return released_; });
      return varu::testing::Reply{.body = "delta"};
    });
  }
  void release_download_of_d() {
    {
      // The flag changes under the lock so that a handler can't check it, miss the notification
      // and then sleep for good.
      std::lock_guard lock(gate_);
      released_ = true;
    }
    released_cv_.notify_all();
  }
  // These three must stay declared above stop_cdn_first_. Members are destroyed in reverse order,
  // so the stopper still finds a live mutex, condition variable and flag when it opens the gate.
  std::mutex gate_;
  std::condition_variable released_cv_;
  bool released_ = false;
  // The file host's handlers read the gate above; the host belongs to the
  // base fixture, which goes after it: it stops first, the gate opened.
  varu::testing::StopServerFirst stop_cdn_first_{cdn.server, [this] { release_download_of_d(); }};

  // Whether the running task `id` reached the stage `code` (bounded wait).
  bool stage_reached(const std::string& id, const std::string& code) {
    // Polls the task list and sees just the current stage, so a stage passed quickly between two
    // polls would be missed. The caller has to keep the task in that stage, as the apply test does
    // by holding the content lock.
    return varu::testing::eventually(
        [&] {
          // Records hold numeric ids while the commands answer them as strings, hence the
          // conversion. A task may have no stage yet.
          for (const auto& record : core::list_tasks(*core_->tasks()))
            if (std::to_string(record.id) == id && record.stage && record.stage->code == code) return true;
          return false;
        },
        varu::testing::timeouts::launcher());
  }

  // Starts an update to V2 and returns the task as JSON without waiting for its end. With no
  // choices given it sends an explicit null, which the command must accept like a missing value.
  json update(const std::string& id, json choices = nullptr) {
    auto r = call("modpack_update", {{"instanceId", id}, {"versionId", "V2"}, {"choices", choices}});
    EXPECT_TRUE(r.ok) << r.text;
    EXPECT_EQ(r.value["kind"], "modpack_update");
    return r.value;
  }
};

TEST_F(ModpackUpdate, AnUpdateThenARollBackGivesTheInstanceBackButThePlayersNewFiles) {
  varu::testing::LogCapture log(dir, "varu_launcher_lib=info");
  const std::string id = installed();
  // Taken after the install and before the update: this is what the roll-back has to reproduce.
  const auto before = state(id);

  const json task = update(id);
  EXPECT_EQ(task["title"], (json{{"code", "modpackUpdate"}, {"params", {{"name", "Pack"}, {"version", "v-V2"}}}}));
  EXPECT_EQ(task["projectId"], "P");
  const json done = ended(task["id"].get<std::string>());
  ASSERT_EQ(done["state"], "done") << done.dump();

  const fs::path game = game_dir(id);
  // The update replaced a-1.jar by a-2.jar, so the old name must be gone, or the game would find
  // two versions of the same mod.
  EXPECT_FALSE(fs::exists(game / "mods/a-1.jar"));
  EXPECT_FALSE(fs::exists(game / "mods/c.jar"));
  EXPECT_EQ(TempDir::read(game / "mods/a-2.jar"), "alpha two");
  // Version 2 ships e.jar both as a download and as an override with other bytes; the override
  // wins.
  EXPECT_EQ(TempDir::read(game / "mods/e.jar"), "epsilon override");
  EXPECT_EQ(TempDir::read(game / "config/x.json"), "x2");
  EXPECT_EQ(TempDir::read(game / "config/client.txt"), "c2");
  EXPECT_FALSE(fs::exists(meta_dir(id) / "modpack-staging"));
  const json record = json::parse(TempDir::read(meta_dir(id) / "modpack.json"));
  // The pack's own number, whereas the link below holds the Modrinth ids.
  EXPECT_EQ(record["versionId"], "2");
  EXPECT_EQ(record["link"], (json{{"projectId", "P"}, {"versionId", "V2"}}));
  EXPECT_FALSE(record.contains("removed"));
  std::vector<std::string> override_paths;
  for (const auto& o : record["overrides"]) override_paths.push_back(o["path"]);
  // Client overrides are recorded by their place in the game folder, without the archive's prefix,
  // and the list is in path order.
  EXPECT_EQ(override_paths,
            (std::vector<std::string>{"config/client.txt", "config/x.json", "mods/e.jar", "options.txt"}));
  for (const auto& f : record["files"]) EXPECT_NE(f["path"], "mods/e.jar");  // the override decides about it
  EXPECT_EQ(game::read_config(paths, id)->source, game::InstanceSource(game::SourceModrinth{"P", "V2"}));
  // The override e.jar comes last in the added list, after the downloads. The one update is a-1 to
  // a-2; b.jar is the same in both versions and isn't named. The 2 configs are x.json and
  // client.txt, as options.txt didn't change.
  EXPECT_EQ(log.count("modpack update of Pack to v-V2: added [\"mods/d.jar\", \"mods/f.jar\", \"mods/g.jar\", "
                      "\"mods/h.jar\", \"resourcepacks/pack.zip\", \"mods/e.jar\"], updated 1, removed "
                      "[\"mods/c.jar\"], kept [], replaced [], 2 configs"),
            1u)
      << log.text();

  // The player edits a file the update added.
  dir.write("instances/" + id + "/minecraft/mods/d.jar", "edited delta");
  auto rolled = call("modpack_rollback", {{"instanceId", id}});
  ASSERT_TRUE(rolled.ok) << rolled.text;
  EXPECT_EQ(rolled.value["kind"], "modpack_rollback");
  EXPECT_EQ(rolled.value["title"], (json{{"code", "modpackRollback"}, {"params", {{"name", "Pack"}}}}));
  ASSERT_EQ(ended(rolled.value["id"].get<std::string>())["state"], "done");
  auto after = state(id);
  // The edited d.jar survives the roll-back although version 1 never had it. Erasing it, and
  // checking that it was there to erase, leaves the rest to be compared exactly.
  EXPECT_EQ(after.erase("mods/d.jar"), 1u);
  EXPECT_EQ(after.erase("resourcepacks"), 1u);  // the folder the update made stays, empty
  // The state takes in the record folder's modpack files, so this also shows that the roll-back
  // left no backup behind. The second roll-back below is refused for that reason.
  EXPECT_EQ(after, before);
  EXPECT_EQ(log.count("rollback of " + id + ": kept [\"mods/d.jar\"] (changed since the update)"), 1u);
  // The record installed from Modrinth names no version; the instance's own source did.
  EXPECT_EQ(game::read_config(paths, id)->source, game::InstanceSource(game::SourceModrinth{"P", "V1"}));
  EXPECT_EQ(call("modpack_rollback", {{"instanceId", id}}).code(), "modpack_no_backup");
}

TEST_F(ModpackUpdate, FailuresBeforeTheApplyStepChangeNothing) {
  const std::string id = installed();
  const auto before = state(id);
  // Set after installed(), which would otherwise put the working route back. Version 1 has no
  // f.jar, so the install isn't affected.
  cdn.server.route("/data/f/versions/2/f.jar", varu::testing::Reply{.status = 500, .body = "no"});
  const json done = ended(update(id)["id"].get<std::string>());
  EXPECT_EQ(done["state"], "failed") << done.dump();
  auto after = state(id);
  // A failed download may leave its staging folder behind; anything else that differs fails the
  // test.
  std::erase_if(after, [](const auto& e) { return e.first.starts_with(".varu/modpack-staging"); });
  EXPECT_EQ(after, before);
  EXPECT_EQ(game::read_config(paths, id)->source, game::InstanceSource(game::SourceModrinth{"P", "V1"}));
}

TEST_F(ModpackUpdate, ACancelDuringTheDownloadsChangesNothing) {
  const std::string id = installed();
  const auto before = state(id);
  hold_download_of_d();
  const json task = update(id);
  // Waits until the host has the request for d.jar, so the cancel surely falls within the
  // downloads.
  ASSERT_TRUE(cdn.server.await_count(kHeld, 1));
  ASSERT_TRUE(call("task_cancel", {{"taskId", task["id"]}}).ok);
  // Only after the cancel: released earlier, the update could run to its end before the cancel
  // reached it.
  release_download_of_d();
  EXPECT_EQ(ended(task["id"].get<std::string>())["state"], "cancelled");
  auto after = state(id);
  std::erase_if(after, [](const auto& e) { return e.first.starts_with(".varu/modpack-staging"); });
  EXPECT_EQ(after, before);
}

TEST_F(ModpackUpdate, ACancelInsideTheApplyStepPutsEverythingBack) {
  const std::string id = installed();
  const auto before = state(id);
  hold_download_of_d();
  const json task = update(id);
  const std::string task_id = task["id"];
  ASSERT_TRUE(cdn.server.await_count(kHeld, 1));
  // Past the identification, the test takes the content lock: the apply
  // step waits for it with every download in.
  std::optional<content::ContentLockGuard> held(content::content_index_lock(content::content_index_path(meta_dir(id))));
  // The lock is already held here. Opening the gate before taking it would let the apply step run
  // through without stopping.
  release_download_of_d();
  // The stage is shown while the task still waits for the lock, so the cancel lands inside the
  // apply step and not in the downloads.
  ASSERT_TRUE(stage_reached(task_id, "updatingModpackFiles"));
  ASSERT_TRUE(call("task_cancel", {{"taskId", task_id}}).ok);
  // Frees the lock so the task can go on, notice the cancel and end; waiting for its end with the
  // lock held would block.
  held.reset();
  EXPECT_EQ(ended(task_id)["state"], "cancelled");
  // Compared with no exception for the staging folder, unlike after a cancel during the downloads.
  EXPECT_EQ(state(id), before);
}

TEST_F(ModpackUpdate, AFailureInsideTheApplyStepPutsEverythingBack) {
  const std::string id = installed();
  // An earlier update's backup stays through a failed one.
  dir.write("instances/" + id + "/.varu/modpack-backup/backup.json", "an earlier backup");
  // plant puts the obstacle in place and code is the error expected from it. undo is for an
  // obstacle that the common clean-up at the loop's end doesn't clear; it is empty by default and
  // then skipped.
  struct Case {
    std::string name;
    std::function<void()> plant;
    std::string code;
    std::function<void()> undo = {};
  };
  // The cases run one after another on the same instance, so each must leave it fit for the next.
  // The planted resourcepacks file isn't cleared, which is why that case comes last.
  const std::vector<Case> cases = {
      // A folder where a download goes.
      {"folder in the way", [&] { fs::create_directories(game_dir(id) / "mods/g.jar/inside"); },
       "modpack_update_conflict"},
      // The mods folder linked to a folder shared with other instances:
      // refused before anything moves, the shared mods all there.
      {"mods linked out of the game folder",
       [&] {
         fs::rename(game_dir(id) / "mods", dir / "shared-mods");
         fs::create_directory_symlink(dir / "shared-mods", game_dir(id) / "mods");
       },
       "modpack_update_linked_folder",
       [&] {
         // Removes the link and not the folder it points to, so the mods can then be moved back to
         // their place.
         fs::remove(game_dir(id) / "mods");
         fs::rename(dir / "shared-mods", game_dir(id) / "mods");
       }},
      // A regular file where a folder of the update must be made: the last
      // download can't be placed after the others were (as root too).
      {"file where a folder goes",
       [&] { dir.write("instances/" + id + "/minecraft/resourcepacks", "a file, not a folder"); }, "io"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.plant();
    // Taken after planting, so the obstacle itself is part of what must still be there afterwards.
    const auto before = state(id);
    // The shared folder lies outside the instance, so it gets a snapshot of its own.
    const auto shared_before = tree_snapshot(dir / "shared-mods");
    const json done = ended(update(id)["id"].get<std::string>());
    EXPECT_EQ(done["state"], "failed") << done.dump();
    EXPECT_EQ(done["error"]["code"], c.code) << done.dump();
    if (c.code == "modpack_update_conflict") {
      // The error names the file the update wanted to place, not the folder found inside it.
      EXPECT_EQ(done["error"]["params"], (json{{"path", "mods/g.jar"}}));
    }
    if (c.code == "modpack_update_linked_folder") {
      EXPECT_EQ(done["error"]["params"], (json{{"folder", "mods"}}));
      EXPECT_EQ(done["error"]["message"],
                "mods is a link to a folder outside the game folder: the update won't change files there.");
      EXPECT_TRUE(fs::exists(dir / "shared-mods/a-1.jar"));
    }
    EXPECT_EQ(state(id), before);
    EXPECT_EQ(tree_snapshot(dir / "shared-mods"), shared_before);
    EXPECT_EQ(TempDir::read(meta_dir(id) / "modpack-backup/backup.json"), "an earlier backup");
    EXPECT_EQ(game::read_config(paths, id)->source, game::InstanceSource(game::SourceModrinth{"P", "V1"}));
    if (c.undo) c.undo();
    // Clears the first case's folder; in the other cases there is nothing at that path and the
    // call does nothing.
    fs::remove_all(game_dir(id) / "mods/g.jar");
  }
}

TEST_F(ModpackUpdate, TheCommandsRefuseBeforeAnyTask) {
  const std::string id = installed();
  // A version that exists but belongs to project Q, while the instance follows P.
  modrinth.add_version("Q1", FakeVersion{.id = "Q1", .project = "Q"}.json());
  EXPECT_EQ(call("modpack_update", {{"instanceId", id}, {"versionId", "Q1"}}).code(), "modpack_wrong_project");
  EXPECT_EQ(call("modpack_update", {{"instanceId", "f"}, {"versionId", "V2"}}).code(), "modpack_not_linked");
  EXPECT_EQ(call("modpack_rollback", {{"instanceId", id}}).code(), "modpack_no_backup");
  // In turn: null where a list belongs, an array of three values where two are accepted, and a
  // plain string. The error text must name the choices argument.
  for (const json& bad : {json{{"takePack", nullptr}}, json{json::array(), false, 1}, json("x")}) {
    const auto r = call("modpack_update", {{"instanceId", id}, {"versionId", "V2"}, {"choices", bad}});
    EXPECT_FALSE(r.ok) << bad.dump();
    EXPECT_NE(r.text.find("choices"), std::string::npos) << r.text;
  }

  ASSERT_TRUE(game_->begin_launch(id, core::async::CancelToken()));
  EXPECT_EQ(call("modpack_update", {{"instanceId", id}, {"versionId", "V2"}}).code(), "modpack_game_running");
  EXPECT_EQ(call("modpack_rollback", {{"instanceId", id}}).code(), "modpack_game_running");
  // Without this the damaged record below would be hidden behind the answer that the game is
  // running.
  game_->end_launch(id);

  // Kept for last, as the checks above need a readable record.
  dir.write("instances/" + id + "/.varu/modpack.json", "{ damaged");
  EXPECT_EQ(call("modpack_update", {{"instanceId", id}, {"versionId", "V2"}}).code(), "modpack_record_unreadable");
  EXPECT_EQ(core::list_tasks(*core_->tasks()).size(), 1u);  // the install's only
}

TEST_F(ModpackUpdate, ASecondStartAnswersTheRunningTask) {
  const std::string id = installed();
  hold_download_of_d();
  // Choices may be an object with named fields, as here, or an array of the two values in order,
  // as in the second start.
  const json first = update(id, json{{"takePack", json::array()}, {"restoreRemoved", false}});
  ASSERT_TRUE(cdn.server.await_count(kHeld, 1));
  const json second = update(id, json::array({json::array({"config/x.json"}), true}));
  // The second start asked for other choices, yet it gets the first task back and no new one is
  // made.
  EXPECT_EQ(second["id"], first["id"]);
  release_download_of_d();
  EXPECT_EQ(ended(first["id"].get<std::string>())["state"], "done");

  // While a roll-back runs (held at the content lock), an update answers the roll-back.
  std::string rollback_id;
  {
    const content::ContentLockGuard held = content::content_index_lock(content::content_index_path(meta_dir(id)));
    auto rolled = call("modpack_rollback", {{"instanceId", id}});
    ASSERT_TRUE(rolled.ok) << rolled.text;
    // Kept outside the block because the wait for the task must come after the lock is freed;
    // inside it, the roll-back could never end.
    rollback_id = rolled.value["id"];
    auto during = call("modpack_update", {{"instanceId", id}, {"versionId", "V2"}});
    ASSERT_TRUE(during.ok) << during.text;
    EXPECT_EQ(during.value["id"], rolled.value["id"]);
    EXPECT_EQ(during.value["kind"], "modpack_rollback");
  }
  EXPECT_EQ(ended(rollback_id)["state"], "done");
}

TEST_F(ModpackUpdate, APlanChangesNothingAndSaysWhatTheUpdateWould) {
  const std::string id = installed();
  dir.write("instances/" + id + "/minecraft/config/x.json", "the player's");  // changed by the pack too
  dir.write("instances/" + id + "/minecraft/mods/own.jar", "not a jar");      // the player's own
  fs::remove(game_dir(id) / "mods/b.jar");                                    // removed by the player
  const auto before = state(id);
  // The plan runs beside a running game.
  ASSERT_TRUE(game_->begin_launch(id, core::async::CancelToken()));
  // Planning is allowed where an update would be refused with modpack_game_running.
  auto r = call("modpack_plan", {{"instanceId", id}, {"versionId", "V2"}});
  game_->end_launch(id);
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(state(id), before);
  // The keys in their order, as the answer's text has them.
  std::size_t at = 0;
  // Each search starts where the last key was found, so a key out of order isn't found. It reads
  // the raw text because the parsed JSON object sorts its keys and would hide the order.
  for (const char* key : {"\"from\"", "\"to\"", "\"older\"", "\"changes\"", "\"conflicts\"", "\"clashes\"",
                          "\"ownFiles\"", "\"downloadBytes\"", "\"restoreBytes\"", "\"replacedLinks\""}) {
    const std::size_t found = r.text.find(key, at);
    ASSERT_NE(found, std::string::npos) << key << " in " << r.text;
    at = found;
  }
  // The installed record names no Modrinth version: the followed one does.
  EXPECT_EQ(r.value["from"],
            (json{{"versionId", "V1"}, {"versionNumber", "1"}, {"gameVersion", "1.21"}, {"loader", "vanilla"}}));
  EXPECT_EQ(r.value["to"],
            (json{{"versionId", "V2"}, {"versionNumber", "2"}, {"gameVersion", "1.21"}, {"loader", "vanilla"}}));
  EXPECT_EQ(r.value["older"], false);
  EXPECT_EQ(r.value["conflicts"], (json{"config/x.json"}));
  // Without a choice from the player the changed config stays theirs, and the b.jar they removed
  // isn't brought back.
  EXPECT_EQ(r.value["changes"]["kept"], (json{"config/x.json"}));
  EXPECT_EQ(r.value["changes"]["skipped"], (json{"mods/b.jar"}));
  EXPECT_EQ(r.value["clashes"], json::array());  // a vanilla pack reads no jar
  // Counts own.jar; the edited x.json came with the pack and isn't counted.
  EXPECT_EQ(r.value["ownFiles"], 1);
  // a-2, d, f, g, h and the resource pack; b could come back.
  EXPECT_EQ(r.value["downloadBytes"], std::string("alpha two").size() + 5 + 1 + 1 + 1 + 15);
  // The 4 bytes of "beta", needed only if the player asks for the removed b.jar back.
  EXPECT_EQ(r.value["restoreBytes"], 4);
}

TEST_F(ModpackUpdate, APlanIsAnsweredWhenModrinthCantIdentifyTheContent) {
  varu::testing::LogCapture log(dir, "varu_content=info");
  const std::string id = installed();
  dir.write("instances/" + id + "/minecraft/mods/own.jar", "the player's");
  // Breaks the lookup by file hash after the install is done, so the failure hits the plan alone.
  modrinth.server().route("/v2/version_files", varu::testing::Reply{.status = 500, .body = "down"});
  auto r = call("modpack_plan", {{"instanceId", id}, {"versionId", "V2"}});
  ASSERT_TRUE(r.ok) << r.text;
  // own.jar still counts as the player's although Modrinth couldn't be asked about it.
  EXPECT_EQ(r.value["ownFiles"], 1);
  EXPECT_EQ(log.count("modpack update: content not identified on Modrinth"), 1u) << log.text();
}

TEST_F(ModpackUpdate, APlanBackToAnEarlierVersionSaysSo) {
  const std::string id = installed();
  ASSERT_EQ(ended(update(id)["id"].get<std::string>())["state"], "done");
  auto r = call("modpack_plan", {{"instanceId", id}, {"versionId", "V1"}});
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(r.value["from"]["versionId"], "V2");
  EXPECT_EQ(r.value["older"], true);
  // Going back, c.jar is new again, and a-2.jar pairs with a-1.jar as one update because both
  // belong to project a.
  EXPECT_EQ(r.value["changes"]["added"], (json{"mods/c.jar"}));
  EXPECT_EQ(r.value["changes"]["updated"], (json{{{"from", "mods/a-2.jar"}, {"to", "mods/a-1.jar"}}}));
}

TEST_F(ModpackUpdate, APlanBackFromTheInstalledVersionSaysSo) {
  // Installed at 2 from Modrinth, never updated: its record has no link,
  // the instance follows V2.
  const std::string id = installed("V2");
  auto r = call("modpack_plan", {{"instanceId", id}, {"versionId", "V1"}});
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(r.value["from"]["versionId"], "V2");
  EXPECT_EQ(r.value["older"], true);
}

TEST_F(ModpackUpdate, ALostRecordIsRebuiltOnceFromTheFollowedVersion) {
  varu::testing::LogCapture log(dir, "varu_launcher_lib=info");
  const std::string id = installed();
  dir.write("instances/" + id + "/minecraft/mods/c.jar", "changed");
  fs::remove(game_dir(id) / "mods/b.jar");
  fs::remove(meta_dir(id) / "modpack.json");
  // Two plans but one rebuild in the log: the second plan finds the record that the first one
  // wrote.
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(call("modpack_plan", {{"instanceId", id}, {"versionId", "V2"}}).ok);
  // Of the three files of version 1, a-1.jar is untouched, c.jar was changed and so counts as the
  // player's, and b.jar is missing. The configs are as shipped.
  EXPECT_EQ(log.count(id + ": rebuilt the record of Modrinth P V1: 1 files as the pack ships them; the player's: "
                           "[\"mods/c.jar\"]; missing: [\"mods/b.jar\"]; configs changed: []"),
            1u)
      << log.text();
  const json record = json::parse(TempDir::read(meta_dir(id) / "modpack.json"));
  // The missing file is recorded as removed by the player, and the rebuilt record carries a link,
  // which a freshly installed one lacks.
  EXPECT_EQ(record["removed"], (json{"mods/b.jar"}));
  EXPECT_EQ(record["link"], (json{{"projectId", "P"}, {"versionId", "V1"}}));

  modrinth.add_version("Q1", FakeVersion{.id = "Q1", .project = "Q"}.json());
  EXPECT_EQ(call("modpack_plan", {{"instanceId", id}, {"versionId", "Q1"}}).code(), "modpack_wrong_project");
  // A damaged record is refused, not rebuilt as a lost one is.
  dir.write("instances/" + id + "/.varu/modpack.json", "{ damaged");
  EXPECT_EQ(call("modpack_plan", {{"instanceId", id}, {"versionId", "V2"}}).code(), "modpack_record_unreadable");
  EXPECT_EQ(call("modpack_plan", {{"instanceId", "f"}, {"versionId", "V2"}}).code(), "modpack_not_linked");
}

}  // namespace
}  // namespace varu::app
