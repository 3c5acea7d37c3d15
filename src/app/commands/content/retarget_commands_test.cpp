/*
 * Runs the retarget commands through the dispatcher against loopback Modrinth and loader services,
 * with real instance folders on disk. The plan tests set up an instance and the served lists, call
 * the preview and check the answer, and some also check that disk and network were left alone. The
 * move tests get a task record back, wait for that task to end and then read the instance's config
 * and undo snapshot. Where a test must see a task still running, it first blocks it with the pack
 * lock or a held instance task, and has to let go before waiting for the end.
 */
#include "app/commands/content/retarget_commands.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <string>

#include "app/commands/dispatch_test_support.h"
#include "content/content/install_test_support.h"
#include "content/content/jar_test_support.h"
#include "content/content/open_target.h"
#include "content/modrinth/client.h"
#include "content/pack/lock.h"
#include "core/util/hash.h"
#include "tests/support/fake_loaders.h"
#include "tests/support/fake_modrinth.h"
#include "app/commands/content/retarget_test_support.h"

namespace varu::app {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using testing::RetargetFixture;

using RetargetPlanCommand = RetargetFixture;

// Covers the order in which a loader version is picked: one given, then the recommended one, then
// the first stable one, then the first of the list. Vanilla drops it altogether.
TEST_F(RetargetPlanCommand, TheLoaderVersionIsKeptChosenOrDropped) {
  // The flag is "stable". The unstable beta stands before 0.16.9, so a pick of 0.16.9 shows that
  // stability counts for more than place in the list; 1.21.1 has two betas and no stable entry to
  // fall back on.
  loaders.fabric_loaders("1.21", {{"0.17.0-beta.1", false, std::nullopt}, {"0.16.9", true, std::nullopt}});
  loaders.fabric_loaders("1.21.1", {{"0.17.0-beta.2", false, std::nullopt}, {"0.17.0-beta.1", false, std::nullopt}});
  // 51.0.9 comes before 51.0.5, and the promotions name 51.0.5. Taking the first build would
  // answer 51.0.9, so the Forge case can pass only by way of the recommendation.
  loaders.forge_metadata({"1.21-51.0.9", "1.21-51.0.5"});
  loaders.promotions(varu::testing::Reply{.body = R"({"promos":{"1.21-recommended":"51.0.5"}})",
                                          .content_type = "application/json"});
  add_instance("v");
  // No list is served for 1.21.5: a case that asked for one would fail.
  const struct {
    json args;
    json loader_version;
  } cases[] = {
      // Vanilla has no loader version, whatever is given.
      {{{"gameVersion", "1.21.5"}, {"loader", "vanilla"}, {"loaderVersion", "0.16.9"}}, nullptr},
      // Blank is none: the first stable entry, as none is recommended.
      {{{"gameVersion", "1.21"}, {"loader", "fabric"}, {"loaderVersion", "  "}}, "0.16.9"},
      {{{"gameVersion", "1.21"}, {"loader", "fabric"}, {"loaderVersion", nullptr}}, "0.16.9"},
      // Neither recommended nor stable: the first entry.
      {{{"gameVersion", "1.21.1"}, {"loader", "fabric"}}, "0.17.0-beta.2"},
      // A version given is taken as it is, unchecked.
      {{{"gameVersion", "1.21.5"}, {"loader", "fabric"}, {"loaderVersion", " 0.15.0"}}, " 0.15.0"},
      // The newest build is stable, the recommended one comes second.
      {{{"gameVersion", "1.21"}, {"loader", "forge"}}, "51.0.5"},
  };
  for (const auto& c : cases) {
    json args = c.args;
    args["instanceId"] = "v";
    auto r = call("instance_retarget_plan", args);
    // An assert, since the lines below index into the answer and make sense only for a plan, not
    // for an error.
    ASSERT_TRUE(r.ok) << args.dump() << ": " << r.text;
    EXPECT_EQ(r.value["loaderVersion"], c.loader_version) << args.dump();
    EXPECT_EQ(r.value["loader"], args["loader"]) << args.dump();
    EXPECT_EQ(r.value["gameVersion"], args["gameVersion"]) << args.dump();
  }
  // The whole answer of a move without mods: empty lists written, the
  // optional keys left out.
  auto plain = call("instance_retarget_plan", {{"instanceId", "v"}, {"gameVersion", "1.21"}, {"loader", "vanilla"}});
  // Compared as text because parsing would hide what matters here: the key order, and that
  // loaderVersion is written as null while turnedOn and leavesPack are absent.
  EXPECT_EQ(plain.text,
            R"({"gameVersion":"1.21","loader":"vanilla","loaderVersion":null,"changes":[],"kept":[],)"
            R"("turnedOff":[],"unchecked":[],"leftOff":0,"pack":false})");
}

// Pins the order of the checks: the version's form, then the instance, then the loader's lists.
// The request counts in the middle hold only because every call above them fails before the third
// step.
TEST_F(RetargetPlanCommand, BadRequestsFailBeforeAnythingIsReadOrFetched) {
  add_instance("v");
  loaders.forge_metadata({"1.20.1-47.3.0"});
  loaders.promotions(varu::testing::Reply{.body = R"({"promos":{}})", .content_type = "application/json"});
  for (const char* bad : {"1.21/x", "1..21", " 1.21", ""}) {
    // "nope" doesn't exist, yet a malformed version still answers invalid_input for it, so the
    // version is checked before the instance is looked up.
    for (const char* id : {"v", "nope"}) {
      auto r = call("instance_retarget_plan", {{"instanceId", id}, {"gameVersion", bad}, {"loader", "fabric"}});
      EXPECT_EQ(r.code(), "invalid_input") << bad << " " << r.text;
      EXPECT_EQ(r.value["message"], fmt::format("\"{}\" isn't a valid version.", bad)) << r.text;
    }
  }
  auto missing = call("instance_retarget_plan", {{"instanceId", "nope"}, {"gameVersion", "1.21"}, {"loader", "fabric"}});
  EXPECT_EQ(missing.code(), "instance_not_found") << missing.text;
  // Must stay above the Forge call, which asks the loader service for its builds and would leave
  // paths behind.
  EXPECT_TRUE(loaders.paths().empty());
  EXPECT_EQ(modrinth.total_requests(), 0u);

  // The served metadata has a build for 1.20.1 alone, so 1.21.9 is well formed but has no Forge.
  // The params carry the display name "Forge", not the "forge" of the request.
  auto forge = call("instance_retarget_plan", {{"instanceId", "v"}, {"gameVersion", "1.21.9"}, {"loader", "forge"}});
  EXPECT_EQ(forge.text,
            R"({"code":"loader_unavailable","params":{"loader":"Forge","minecraft":"1.21.9"},)"
            R"("message":"Forge isn't available for Minecraft 1.21.9."})");

  // Loader names are case-sensitive. This and the absent key are refused while the arguments are
  // read, so the test looks for the reader's message in the text, not for an error code.
  auto wrong = call("instance_retarget_plan", {{"instanceId", "v"}, {"gameVersion", "1.21"}, {"loader", "Fabric"}});
  EXPECT_FALSE(wrong.ok);
  EXPECT_NE(wrong.text.find("unknown variant `Fabric`"), std::string::npos) << wrong.text;
  auto absent = call("instance_retarget_plan", {{"instanceId", "v"}, {"loader", "fabric"}});
  EXPECT_NE(absent.text.find("missing required key gameVersion"), std::string::npos) << absent.text;
}

// `pack` and `leavesPack` answer different questions. Leaving depends on the loader alone: quilt
// and vanilla leave, Fabric doesn't. Staying in effect also needs a pack set for the version and a
// pack.json that names the pack and owns a project, so on Fabric both can be false, as with
// "owned":{}.
TEST_F(RetargetPlanCommand, TheOptimizedPackStaysOrIsLeft) {
  add_optimized("o", "1.20.1", 3);
  const fs::path pack_json = meta_of("o") / "pack.json";
  const struct {
    const char* game_version;
    const char* loader;
    const char* pack_state;  // nullptr: no pack.json
    bool pack;
    bool leaves;
  } cases[] = {
      {"1.21", "quilt", R"({"owned":{"AANobbMI":{}}})", false, true},
      {"1.21", "vanilla", nullptr, false, true},
      // The pack's loader on a version the pack has no set for.
      {"1.19.4", "fabric", R"({"owned":{"AANobbMI":{}}})", false, false},
      {"1.21", "fabric", nullptr, false, false},
      {"1.21", "fabric", R"({"pack":"varu-optimized","owned":{}})", false, false},
      {"1.21", "fabric", R"({"pack":"varu-optimized","owned":{"AANobbMI":{}}})", true, false},
  };
  for (const auto& c : cases) {
    std::error_code ec;
    // The cases share one instance, so the file of the case before has to go; otherwise a nullptr
    // case would run with its predecessor's pack.json. The error code overload keeps a failed
    // removal from throwing.
    fs::remove(pack_json, ec);
    if (c.pack_state) write_file(pack_json, c.pack_state);
    // The loaderVersion "1" is taken as given, so no loader list has to be served for these cases.
    auto r = call("instance_retarget_plan",
                  {{"instanceId", "o"}, {"gameVersion", c.game_version}, {"loader", c.loader}, {"loaderVersion", "1"}});
    ASSERT_TRUE(r.ok) << c.game_version << " " << c.loader << ": " << r.text;
    EXPECT_EQ(r.value["pack"], c.pack) << c.game_version << " " << c.loader << " " << r.text;
    // The key is written only when true, so its absence stands for false. Reading
    // r.value["leavesPack"] without this check would mix up the two.
    EXPECT_EQ(r.value.contains("leavesPack"), c.leaves) << r.text;
    if (c.leaves) {
      EXPECT_EQ(r.value["leavesPack"], true);
    }
  }
  // A pack.json that can't be read fails the move that keeps the pack.
  write_file(pack_json, "{\"owned\":");
  auto damaged = call("instance_retarget_plan",
                      {{"instanceId", "o"}, {"gameVersion", "1.21"}, {"loader", "fabric"}, {"loaderVersion", "1"}});
  EXPECT_EQ(damaged.code(), "json") << damaged.text;
}

// One mod for each outcome: a linked one with a version for 1.21 is changed, an unlinked jar
// without Fabric metadata is turned off, and a file that was already disabled is just counted.
TEST_F(RetargetPlanCommand, APlanOverLinkedAndUnlinkedMods) {
  add_instance("f", game::new_instance_config("f", "1.20.1", {.kind = game::Loader::Fabric, .version = "0.16.0"}));
  linked_mod("f", "aaaaaaaa", "Alpha", "1.0", {"1.21"});
  // The jar is readable but has no fabric.mod.json and no Modrinth project, which leads to
  // "notMadeFor" with its file name as the title.
  content::testing::write_jar(mods_of("f") / "other.jar", {{"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\n"}});
  write_file(mods_of("f") / "off.jar.disabled", "x");

  auto r = call("instance_retarget_plan",
                {{"instanceId", "f"}, {"gameVersion", "1.21"}, {"loader", "fabric"}, {"loaderVersion", "0.16.9"}});
  ASSERT_TRUE(r.ok) << r.text;
  ASSERT_EQ(r.value["changes"].size(), 1u) << r.text;
  EXPECT_EQ(r.value["changes"][0]["projectId"], "aaaaaaaa");
  // linked_mod names each newer version "<project>-<game version>", so project aaaaaaaa for 1.21
  // gives this id. `from` is the version the installed jar declares, not an id.
  EXPECT_EQ(r.value["changes"][0]["versionId"], "aaaaaaaa-1.21");
  EXPECT_EQ(r.value["changes"][0]["from"], "1.0");
  EXPECT_EQ(r.value["turnedOff"], json::parse(R"([{"file":"other.jar","title":"other.jar",)"
                                              R"("why":{"code":"notMadeFor","loader":"fabric"}}])"))
      << r.text;
  EXPECT_EQ(r.value["leftOff"], 1);
  EXPECT_FALSE(r.value.contains("turnedOn"));
  // Nothing changed on disk but the links.
  EXPECT_TRUE(fs::exists(mods_of("f") / "aaaaaaaa.jar"));
  EXPECT_TRUE(fs::exists(mods_of("f") / "other.jar"));
  EXPECT_EQ(game::read_config(paths, "f")->game_version, "1.20.1");
  // The undo folder is made by the move, so a preview must not leave one.
  EXPECT_FALSE(fs::exists(meta_of("f") / "retarget-undo"));
}

}  // namespace
}  // namespace varu::app

namespace varu::app {
namespace {

using RetargetCommand = RetargetFixture;

TEST_F(RetargetCommand, TwoQuickCallsAnswerOneTaskAndTheMoveIsMade) {
  auto config = game::new_instance_config("f", "1.20.1", {.kind = game::Loader::Fabric, .version = "0.16.0"});
  // A source other than the optimized pack, set so that the end of the test can show the move
  // carries it over unchanged.
  config.source = game::InstanceSource{game::SourceModrinth{"pppppppp", "vvvvvvvv"}};
  add_instance("f", config);
  content::testing::write_jar(mods_of("f") / "own.jar", {{"fabric.mod.json", content::testing::fabric_mod_json("own")}});

  // The pack lock held here keeps the task at its start.
  auto held = content::pack_lock(meta_of("f"), core::async::Until::forever());
  ASSERT_TRUE(held);
  auto first = call("instance_retarget", {{"instanceId", "f"}, {"gameVersion", "1.21"}, {"loader", "vanilla"}});
  ASSERT_TRUE(first.ok) << first.text;
  // Asks for another version and another loader on purpose. Getting the first task's id back shows
  // that a busy instance ignores the new target, and the config checked below is indeed 1.21 with
  // vanilla.
  auto second = call("instance_retarget",
                     {{"instanceId", "f"}, {"gameVersion", "1.21.1"}, {"loader", "fabric"}, {"loaderVersion", "1"}});
  ASSERT_TRUE(second.ok) << second.text;
  EXPECT_EQ(second.value["id"], first.value["id"]);
  EXPECT_EQ(first.value["kind"], "instance_retarget");
  EXPECT_EQ(first.value["instanceId"], "f");
  EXPECT_EQ(first.value["state"], "running");
  EXPECT_EQ(first.value["title"], json::parse(R"({"code":"retarget","params":{"minecraft":"1.21"}})")) << first.text;
  // The JSON title has only a code and params; the English text is read from the task itself.
  EXPECT_EQ(core::snapshot(*game_->instance_task("f")->task).title.english, "Moving to Minecraft 1.21");
  // Exactly one Installing event: the first call's task announces it, and the second call, which
  // starts nothing, adds none.
  const auto announced = states->announced();
  EXPECT_EQ(std::count(announced.begin(), announced.end(), std::pair{std::string("f"), game::InstanceState::Installing}),
            1);
  // Has to come before `finished`: the task waits for this lock, so waiting for its end first
  // would run into the time limit.
  held->unlock();

  const auto done = finished(std::stoull(first.value["id"].get<std::string>()));
  EXPECT_EQ(done.state, core::TaskState::Done) << (done.error ? done.error->message : "");
  const auto moved = game::read_config(paths, "f");
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->game_version, "1.21");
  EXPECT_EQ(moved->loader, (game::InstanceLoader{game::Loader::Vanilla, std::nullopt}));
  EXPECT_EQ(moved->source, config.source);
  // A Fabric mod can't load on vanilla, so the move turns it off by renaming it and keeps the
  // file.
  EXPECT_TRUE(fs::exists(mods_of("f") / "own.jar.disabled"));
  // The snapshot records the values from before the move. There is no "optimized" key, as this
  // instance didn't follow the optimized pack.
  EXPECT_EQ(varu::testing::TempDir::read(meta_of("f") / "retarget-undo" / "undo.json"),
            "{\n  \"gameVersion\": \"1.20.1\",\n  \"loader\": \"fabric\",\n  \"loaderVersion\": \"0.16.0\"\n}");
}

TEST_F(RetargetCommand, ABusyInstanceAnswersItsTaskWhateverItsKind) {
  add_instance("f", game::new_instance_config("f", "1.20.1", {.kind = game::Loader::Fabric, .version = "0.16.0"}));
  // Counted before the calls, as the checks are about the difference: a malformed version adds no
  // task, and the busy call adds none beyond the held one.
  const std::size_t tasks = core::list_tasks(*core_->tasks()).size();
  auto bad = call("instance_retarget", {{"instanceId", "f"}, {"gameVersion", "1.21/1"}, {"loader", "vanilla"}});
  EXPECT_EQ(bad.code(), "invalid_input") << bad.text;
  EXPECT_EQ(core::list_tasks(*core_->tasks()).size(), tasks);

  hold_instance("f");
  auto busy = call("instance_retarget", {{"instanceId", "f"}, {"gameVersion", "1.21"}, {"loader", "vanilla"}});
  ASSERT_TRUE(busy.ok) << busy.text;
  EXPECT_EQ(busy.value["kind"], "install");
  EXPECT_EQ(busy.value["state"], "running");
  EXPECT_EQ(core::list_tasks(*core_->tasks()).size(), tasks + 1);
  // The held task ends only after this, so `finished` must follow it.
  release();
  finished(std::stoull(busy.value["id"].get<std::string>()));
  // The answered task was the held install. Once it has ended, no snapshot and an unchanged
  // version show that the move was dropped, not queued behind it.
  EXPECT_FALSE(fs::exists(meta_of("f") / "retarget-undo"));
  EXPECT_EQ(game::read_config(paths, "f")->game_version, "1.20.1");
}

// Leaving Fabric clears the config's source and keeps the pack's revision, 3, in undo.json for the
// way back. Staying on Fabric keeps the source, so undo.json has no "optimized" key.
TEST_F(RetargetCommand, TheUndoValuesOfAnOptimizedInstance) {
  const struct {
    const char* loader;
    const char* loader_version;
    bool leaves;
  } cases[] = {{"vanilla", nullptr, true}, {"fabric", "0.16.0", false}};
  for (const auto& c : cases) {
    // Each case gets its own instance, "o-vanilla" and "o-fabric", so one move's config and
    // snapshot can't be read as the other's.
    const std::string id = std::string("o-") + c.loader;
    add_optimized(id, "1.20.1", 3);
    json args{{"instanceId", id}, {"gameVersion", "1.21"}, {"loader", c.loader}};
    if (c.loader_version) args["loaderVersion"] = c.loader_version;
    auto r = call("instance_retarget", args);
    ASSERT_TRUE(r.ok) << r.text;
    // Staying on Fabric, the task stops at the loader's install (no profile
    // is served); the snapshot and the record are written before that.
    finished(std::stoull(r.value["id"].get<std::string>()));
    const auto undo = varu::testing::TempDir::read(meta_of(id) / "retarget-undo" / "undo.json");
    EXPECT_EQ(json::parse(undo).contains("optimized"), c.leaves) << undo;
    if (c.leaves) {
      EXPECT_EQ(json::parse(undo)["optimized"], 3) << undo;
    }
    const auto config = game::read_config(paths, id);
    ASSERT_TRUE(config);
    EXPECT_EQ(config->game_version, "1.21") << c.loader;
    EXPECT_EQ(config->source.has_value(), !c.leaves) << c.loader;
  }
}

}  // namespace
}  // namespace varu::app
