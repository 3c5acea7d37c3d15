/*
 * Runs the import commands against launcher folders written into a fake home, then checks the
 * answers, the tasks and the instance records they lead to. A typical test writes a launcher root
 * and its instances, detects them to learn their keys, imports by those keys and reads the new
 * config back. Keys come from detection because they hold the paths of the temporary folder.
 * Several tests also compare the fake home before and after, since an import must copy and leave
 * the other launcher's files as they were.
 */
#include "app/commands/modpacks/import_commands.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/commands/content/content_command_test_support.h"
#include "content/mrpack/mrpack_test_support.h"
#include "core/endpoints.h"
#include "core/telemetry/telemetry.h"
#include "game/instance/instance_config.h"
#include "tests/support/import_fixtures.h"
#include "tests/support/log_capture.h"

namespace varu::app {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace varu::testing;

// The commands with HOME and the XDG folders in a fake home of their own.
class ImportCommands : public testing::ContentCommandFixture {
 protected:
  // setenv changes the whole process, so the three variables are set again for each test,
  // overwriting what an earlier one left. HOME and both XDG folders are needed together, or
  // detection could read the real launchers of whoever runs the tests.
  void SetUp() override {
    ContentCommandFixture::SetUp();
    ::setenv("HOME", home().c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home() / ".local/share").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home() / ".config").c_str(), 1);
    fs::create_directories(home());
  }
  fs::path home() const { return dir / "fake-home"; }
  // Lies under the XDG data folder set above, so import_detect finds it without being given a
  // path.
  fs::path poly() const { return home() / ".local/share/PolyMC"; }
};

TEST_F(ImportCommands, DetectAnswersTheShownInstancesAsViews) {
  auto empty = call("import_detect");
  ASSERT_TRUE(empty.ok) << empty.text;
  EXPECT_EQ(empty.value, json::array());

  const std::string pack = mmc_pack_json(
      {{.uid = "net.minecraft", .version = "1.20.1"}, {.uid = "net.fabricmc.fabric-loader", .version = "0.15.7"}});
  write_mmc_root(poly(), "polymc.cfg", "");
  const fs::path a = write_mmc_instance(poly() / "instances", "A", "name=Alpha\n", pack);
  // A legacy instance is readable but can't be imported. It appears in neither list of the view,
  // which is why one instance and one unreadable entry are expected below although three folders
  // exist.
  write_mmc_instance(poly() / "instances", "B", "name=Beta\nInstanceType=Legacy\n", pack);
  // One whose mmc-pack.json is cut off, and a launcher holding only such.
  const fs::path c = write_mmc_instance(poly() / "instances", "C", "name=Cut\n", pack.substr(0, pack.size() / 2));
  // The second launcher has no other instance than one whose pack file is a lone brace, which
  // isn't valid JSON.
  const fs::path prism = home() / ".local/share/PrismLauncher";
  write_mmc_root(prism, "prismlauncher.cfg", "");
  write_mmc_instance(prism / "instances", "D", "name=Damaged\n", "{");
  // An instance imported before from A.
  game::InstanceConfig earlier = game::new_instance_config("Earlier", "1.20.1", {});
  // The record names A by its source root, its id and its canonical folder. Detection has to match
  // it to answer already_imported with the id "earlier".
  earlier.imported_from = game::ImportedFrom{.kind = "polymc",
                                            .source_root = poly().string(),
                                            .source_id = "A",
                                            .folder = fs::canonical(a).string(),
                                            .imported_at = "2024-01-01T00:00:00Z"};
  add_instance("earlier", earlier);
  // Taken after the last write to the fake home, so any difference at the end comes from the
  // commands.
  const TreeState before = tree_state(home());

  auto r = call("import_detect");
  ASSERT_TRUE(r.ok) << r.text;
  ASSERT_EQ(r.value.size(), 2u) << r.value.dump();
  // The launcher whose only instance can't be read is answered too, to say so.
  EXPECT_EQ(r.value[0]["name"], "Prism Launcher");
  EXPECT_EQ(r.value[0]["instances"], json::array());
  ASSERT_EQ(r.value[0]["unreadable"].size(), 1u);
  EXPECT_EQ(r.value[0]["unreadable"][0]["name"], "Damaged");
  json view = r.value[1];
  ASSERT_EQ(view["unreadable"].size(), 1u) << view.dump();
  EXPECT_EQ(view["unreadable"][0]["name"], "Cut");
  EXPECT_EQ(view["unreadable"][0]["path"], fs::canonical(c).string());
  EXPECT_TRUE(view["unreadable"][0]["reason"].get<std::string>().starts_with("mmc-pack.json: "));
  // The unreadable part was checked above and its reason ends in a parser message, so it is
  // removed before the exact comparison. The size is only checked for being there and then removed
  // as well.
  view.erase("unreadable");
  ASSERT_EQ(view["instances"].size(), 1u);
  ASSERT_TRUE(view["instances"][0].contains("sizeBytes"));
  view["instances"][0].erase("sizeBytes");
  const std::string root = fs::canonical(poly()).string();
  // The view's kind is "prism" although the launcher is PolyMC; the key is what tells them apart.
  // A key is three parts joined by the 0x1F character: polymc, the launcher root and the canonical
  // instance folder.
  const json expected = {
      {"kind", "prism"},
      {"name", "PolyMC"},
      {"path", poly().string()},
      {"instances",
       {{{"key", "polymc\x1F" + poly().string() + "\x1F" + fs::canonical(a).string()},
         {"name", "Alpha"},
         {"gameVersion", "1.20.1"},
         {"loader", {{"kind", "fabric"}, {"version", "0.15.7"}}},
         {"path", (a / ".minecraft").string()},
         {"status", "already_imported"},
         {"importedAs", "earlier"}}}},
  };
  // Both sides are plain json, which sorts its keys, so this compares names and values and says
  // nothing of the order in which the command wrote them.
  EXPECT_EQ(view.dump(), expected.dump());

  // The picked folder is the instance itself and not the launcher root, and it is still matched to
  // the earlier import.
  auto picked = call("import_detect_folder", {{"path", a.string()}});
  ASSERT_TRUE(picked.ok) << picked.text;
  EXPECT_EQ(picked.value["instances"][0]["importedAs"], "earlier");
  EXPECT_EQ(tree_state(home()), before);
}

TEST_F(ImportCommands, TheManifestIsAskedForOnlyWhileNoCopyIsStored) {
  const std::string manifest(core::kVersionManifestPath);
  // Drops whatever setting up has asked for, so the counts below belong to the commands alone.
  mojang->clear_requests();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(call("import_detect").ok);
  // The first call fetched it into the cache, which the later ones read.
  EXPECT_EQ(mojang->request_count(manifest), 1u);
  // The home folder is no launcher, so this fails, but only after its context was gathered. It
  // therefore counts as a further reader of the stored manifest, as does the import of no keys
  // below.
  ASSERT_TRUE(call("import_detect_folder", {{"path", home().string()}}).code() == "import_folder_unknown");
  EXPECT_TRUE(call("import_instances", {{"keys", json::array()}}).ok);
  EXPECT_EQ(mojang->request_count(manifest), 1u);
}

TEST_F(ImportCommands, DetectFolderErrors) {
  // An empty folder has nothing that marks it as a launcher or an instance, which is a different
  // refusal from a known launcher with nothing to import.
  fs::create_directories(home() / "nothing");
  auto unknown = call("import_detect_folder", {{"path", (home() / "nothing").string()}});
  ASSERT_FALSE(unknown.ok);
  EXPECT_EQ(unknown.code(), "import_folder_unknown");
  EXPECT_EQ(unknown.value["message"], "This folder isn't one we can import from.");

  write_mmc_root(poly(), "polymc.cfg", "");
  write_mmc_instance(poly() / "instances", "B", "name=Beta\nInstanceType=Legacy\n",
                     mmc_pack_json({{.uid = "net.minecraft", .version = "1.20.1"}}));
  auto empty = call("import_detect_folder", {{"path", poly().string()}});
  ASSERT_FALSE(empty.ok);
  EXPECT_EQ(empty.code(), "import_folder_empty");
  EXPECT_EQ(empty.value["message"], "PolyMC has no instance to import here.");
  // The detail names the instance, its status and the reason in brackets, so the user learns why
  // PolyMC was recognised and still refused.
  EXPECT_EQ(empty.value["detail"], "Beta: unsupported (unsupported_instance_type)");

  // Without its required path the command is refused.
  EXPECT_FALSE(call("import_detect_folder").ok);
}

TEST_F(ImportCommands, ImportInstancesCopiesAndKeepsTheInstance) {
  // No keys is no error: the task is made with the title for several instances and a count of 0,
  // and it ends as done.
  auto none = call("import_instances", {{"keys", json::array()}});
  ASSERT_TRUE(none.ok) << none.text;
  EXPECT_EQ(none.value["title"]["code"], "importMany");
  EXPECT_EQ(none.value["title"]["params"]["count"], 0);
  EXPECT_EQ(ended(none.value["id"].get<std::string>())["state"], "done");

  write_mmc_root(poly(), "polymc.cfg", "");
  // The memory override of 256 is there to be dropped: the record below has no memory setting,
  // while the next test shows that 512 is kept.
  const fs::path a = write_mmc_instance(poly() / "instances", "A", "name=Alpha\nOverrideMemory=true\nMaxMemAlloc=256\n",
                                        mmc_pack_json({{.uid = "net.minecraft", .version = "1.20.1"}}));
  put_file(a / ".minecraft" / "options.txt", "fov:1\n");
  // Logs aren't carried over, so this file must be absent from the new instance although
  // options.txt beside it arrives.
  put_file(a / ".minecraft" / "logs" / "latest.log", "left behind");
  auto detected = call("import_detect");
  ASSERT_TRUE(detected.ok) << detected.text;
  const std::string key = detected.value[0]["instances"][0]["key"];
  const TreeState before = tree_state(home());

  // One good key and one that leads nowhere. The good one isn't imported by itself; the whole call
  // is refused.
  auto gone = call("import_instances", {{"keys", {key, "polymc\x1F/nowhere\x1F/nowhere/x"}}});
  ASSERT_FALSE(gone.ok);
  EXPECT_EQ(gone.code(), "import_source_not_found");
  EXPECT_EQ(gone.value["message"], "This instance isn't there any more.");

  auto r = call("import_instances", {{"keys", {key}}});
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(r.value["kind"], "import");
  EXPECT_EQ(r.value["title"]["code"], "import");
  EXPECT_EQ(r.value["title"]["params"]["name"], "Alpha");
  EXPECT_EQ(ended(r.value["id"].get<std::string>())["state"], "done");
  // The name Alpha gives the id alpha, and the content of .minecraft ends up in a folder called
  // minecraft.
  const fs::path made = paths.instance_dir("alpha");
  EXPECT_EQ(TempDir::read(made / "minecraft" / "options.txt"), "fov:1\n");
  EXPECT_FALSE(fs::exists(made / "minecraft" / "logs"));
  auto config = game::read_config(paths, "alpha");
  ASSERT_TRUE(config) << config.error().to_string();
  EXPECT_EQ(config->game_version, "1.20.1");
  EXPECT_EQ(config->settings.memory_mb, std::nullopt);
  ASSERT_TRUE(config->imported_from);
  EXPECT_EQ(config->imported_from->kind, "polymc");
  EXPECT_EQ(config->imported_from->folder, fs::canonical(a).string());
  // The source is copied and not moved, so the other launcher can still start it.
  EXPECT_EQ(tree_state(home()), before);

  // Detected again, it shows where it went.
  auto again = call("import_detect");
  ASSERT_TRUE(again.ok);
  // The link comes from imported_from in the new config, which holds the canonical folder that
  // detection compares.
  EXPECT_EQ(again.value[0]["instances"][0]["importedAs"], "alpha");
}

TEST_F(ImportCommands, EachInstancesSettingsArriveInItsRecord) {
  // One PolyMC instance per rule, read from its instance.cfg and the group list.
  write_mmc_root(poly(), "polymc.cfg", "",
                 R"({"formatVersion": "1", "groups": {"  Spaced Group  ": {"instances": ["spaced"]},
                     "   ": {"instances": ["blank"]}}})");
  const std::string pack = mmc_pack_json({{.uid = "net.minecraft", .version = "1.20.1"}});
  // Whitespace is the common thread. The blank wrapper command becomes no command, "  echo hi  "
  // is trimmed to "echo hi", and the group of blanks becomes no group, yet "  Spaced Group  "
  // keeps its spaces. "low" is in no group at all.
  const struct {
    const char* folder;
    std::string cfg;
  } sources[] = {
      {"low", "name=Low\nOverrideMemory=true\nMaxMemAlloc=256\n"},
      {"enough", "name=Enough\nOverrideMemory=true\nMaxMemAlloc=512\n"},
      {"blank", "name=Blank\nOverrideCommands=true\nWrapperCommand=\"   \"\nPreLaunchCommand=\"  echo hi  \"\n"},
      {"spaced", "name=Spaced\nOverrideJavaArgs=true\nJvmArgs=-Xss2m -Dx=1\n"},
  };
  for (const auto& source : sources) write_mmc_instance(poly() / "instances", source.folder, source.cfg, pack);
  auto detected = call("import_detect");
  ASSERT_TRUE(detected.ok) << detected.text;
  ASSERT_EQ(detected.value.size(), 1u) << detected.text;
  json keys = json::array();
  for (const auto& instance : detected.value[0]["instances"]) keys.push_back(instance["key"]);
  ASSERT_EQ(keys.size(), 4u) << detected.text;
  const TreeState before = tree_state(home());
  auto r = call("import_instances", {{"keys", keys}});
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(ended(r.value["id"].get<std::string>())["state"], "done");

  // ASSERT can't be used in a lambda that returns a value, so a failed read is recorded by EXPECT
  // and a default config is returned in place of dereferencing an error.
  const auto config = [&](const std::string& id) {
    auto c = game::read_config(paths, id);
    EXPECT_TRUE(c) << id;
    return c ? *c : game::InstanceConfig{};
  };
  const auto low = config("low");
  EXPECT_EQ(low.settings.memory_mb, std::nullopt);
  EXPECT_EQ(config("enough").settings.memory_mb, 512u);
  const auto blank = config("blank");
  EXPECT_EQ(blank.settings.wrapper_command, std::nullopt);
  EXPECT_EQ(blank.settings.pre_launch_command, "echo hi");
  EXPECT_EQ(blank.group, std::nullopt);
  const auto spaced = config("spaced");
  EXPECT_EQ(spaced.group, "  Spaced Group  ");
  EXPECT_EQ(spaced.settings.jvm_args, "-Xss2m -Dx=1");
  EXPECT_EQ(low.group, std::nullopt);
  // The record keeps polymc as its source, taken from the key's kind and not from the view's
  // "prism".
  EXPECT_EQ(low.source, game::InstanceSource(game::SourceImport{"polymc"}));
  EXPECT_EQ(tree_state(home()), before);
}

TEST_F(ImportCommands, UsedSourcesAreCountedOnceEachInOrder) {
  auto telemetry = core::telemetry::usage_data_manager(dir / "usage", true, core::SystemSummary{}, nullptr);
  // Managed before the first command, so that the import finds the usage data to write its events
  // to.
  app.state().manage(telemetry);
  const std::string pack = mmc_pack_json({{.uid = "net.minecraft", .version = "1.21"}});
  const fs::path prism = home() / ".local/share/PrismLauncher";
  write_mmc_root(prism, "prismlauncher.cfg", "");
  write_mmc_instance(prism / "instances", "P", "name=Prism One\n", pack);
  write_mmc_root(poly(), "polymc.cfg", "");
  write_mmc_instance(poly() / "instances", "A", "name=Poly A\n", pack);
  write_mmc_instance(poly() / "instances", "B", "name=Poly B\n", pack);
  auto detected = call("import_detect");
  ASSERT_TRUE(detected.ok) << detected.text;
  // Keyed by instance name, because the order of the keys sent below is the test's own and not the
  // one detection answers in.
  std::map<std::string, std::string> keys;
  for (const auto& source : detected.value)
    for (const auto& instance : source["instances"]) keys[instance["name"]] = instance["key"];
  ASSERT_EQ(keys.size(), 3u);

  // PolyMC comes first and last with Prism between. Two events in the order polymc, prism show
  // that a repeated source is counted once, at its first place.
  auto r = call("import_instances", {{"keys", {keys["Poly A"], keys["Prism One"], keys["Poly B"]}}});
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(r.value["title"]["params"]["count"], 3);
  ended(r.value["id"].get<std::string>());
  std::vector<std::string> used;
  {
    telemetry->with_state([&](auto& state) {
      // Filtered by name, so other events in the queue don't disturb the comparison.
      for (const auto& record : state.queue)
        if (record.name == "import_used") used.push_back(record.props.value("source", ""));
    });
  }
  EXPECT_EQ(used, (std::vector<std::string>{"polymc", "prism"}));
}

TEST_F(ImportCommands, AnInstanceOfAModrinthModpackGetsItsRecordAndItsGame) {
  // Version V1 of pack P ships one mod, which the instance holds unchanged.
  const std::string mod = "the pack's mod";
  cdn.server.route("/data/m/versions/1/mod.jar", varu::testing::Reply{.body = mod});
  nlohmann::json index =
      content::testing::pack_index(nlohmann::json::array({content::testing::pack_file(
                                       "mods/mod.jar", mod, cdn.server.url("/data/m/versions/1/mod.jar"))}),
                                   "The Pack");
  // This is the pack's own version number, "1"; the Modrinth version id is V1, and that is what
  // instance.cfg and the log line carry.
  index["versionId"] = "1";
  // No loader is named, so a plain 1.21 is the whole game to install.
  index["dependencies"] = {{"minecraft", "1.21"}};
  varu::testing::MrpackBuilder builder;
  builder.index(index.dump());
  builder.write(dir / "pack.mrpack");
  content::testing::FakeVersion v1{.id = "V1", .project = "P", .loaders = {"minecraft"}, .game_versions = {"1.21"}};
  v1.files = {cdn.serve({.filename = "pack.mrpack", .bytes = TempDir::read(dir / "pack.mrpack")})};
  modrinth.add_project("P", "pack", json{{"id", "P"}, {"slug", "pack"}, {"title", "Pack"}}.dump());
  content::testing::serve_versions(modrinth, "P", {v1});

  write_mmc_root(poly(), "polymc.cfg", "");
  // The three ManagedPack values after the flag tie the instance to version V1 of project P, which
  // lets the import look the pack up.
  const fs::path a = write_mmc_instance(
      poly() / "instances", "A", "name=Packed\nManagedPack=true\nManagedPackType=modrinth\nManagedPackID=P\n"
                                 "ManagedPackVersionID=V1\n",
      mmc_pack_json({{.uid = "net.minecraft", .version = "1.21"}}));
  // The same bytes as the file in the pack's index. This is what makes the rebuilt record count 1
  // file as shipped.
  put_file(a / ".minecraft/mods/mod.jar", mod);
  auto detected = call("import_detect");
  ASSERT_TRUE(detected.ok) << detected.text;
  const std::string key = detected.value[0]["instances"][0]["key"];
  const TreeState before = tree_state(home());

  // Opened before the import, since a line logged earlier wouldn't be counted.
  varu::testing::LogCapture log(dir, "varu_launcher_lib=info");
  auto r = call("import_instances", {{"keys", {key}}});
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(ended(r.value["id"].get<std::string>())["state"], "done");
  // The instance's own task copied, rebuilt the record and installed the game.
  std::optional<core::TaskRecord> job;
  // The task answered above isn't the one that holds the instance, so the job is searched for by
  // both its kind and the new instance id.
  for (const auto& record : core::list_tasks(*core_->tasks()))
    if (record.kind == "import" && record.instance_id == "packed") job = record;
  ASSERT_TRUE(job);
  EXPECT_EQ(ended(std::to_string(job->id))["state"], "done");
  EXPECT_TRUE(fs::exists(paths.instance_dir("packed") / ".varu/modpack.json"));
  EXPECT_EQ(log.count("packed: rebuilt the record of Modrinth P V1: 1 files as the pack ships them"), 1u);
  // Reached through the install_game hook, which the command sets when the game services are
  // there.
  EXPECT_TRUE(fs::exists(paths.version_jar_path("1.21")));
  EXPECT_EQ(tree_state(home()), before);
}

}  // namespace
}  // namespace varu::app
