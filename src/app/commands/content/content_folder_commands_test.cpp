/*
 * Drives the three folder commands through the dispatcher on real files in one NeoForge instance
 * "a". Tests put files straight into the game folder, call a command, then compare both the reply
 * and what is left on disk. The content.json path is kept so that tests can tell whether a command
 * wrote the index.
 */
#include "app/commands/content/content_folder_commands.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>

#include "app/commands/dispatch_test_support.h"
#include "content/content/jar_test_support.h"
#include "content/content/open_target.h"

namespace varu::app {
namespace {

namespace fs = std::filesystem;
using content::testing::fabric_mod_json;
using content::testing::write_jar;

class ContentFolders : public testing::CommandFixture {
 protected:
  // The base fixture has to be set up first, and the instance added before content_target can
  // resolve its folders.
  void SetUp() override {
    CommandFixture::SetUp();
    serve_installs();
    // NeoForge is chosen because the loader issue test needs a Fabric mod to be foreign to the
    // instance.
    add_instance("a", game::new_instance_config("a", "1.21", {.kind = game::Loader::NeoForge}));
    const auto target = content_target("a");
    game_dir = target.game_dir;
    index_file = target.meta_dir / "content.json";
  }

  // Adds the instance and kind to whatever else a test passes. `more` is taken by value, so the
  // caller's object isn't changed.
  nlohmann::json args(std::string kind, nlohmann::json more = nlohmann::json::object()) {
    more["instanceId"] = "a";
    more["kind"] = std::move(kind);
    return more;
  }

  fs::path game_dir;
  fs::path index_file;
};

TEST_F(ContentFolders, ListsWhatIsContentInOrder) {
  auto empty = call("content_list", args("mod"));
  ASSERT_TRUE(empty.ok) << empty.text;
  EXPECT_EQ(empty.text, "[]");

  write_file(game_dir / "mods/readme.txt", "x");
  write_file(game_dir / "mods/.hidden.jar", "x");
  write_file(game_dir / "mods/half.jar.part", "x");
  fs::create_directories(game_dir / "mods/folder.jar");
  EXPECT_EQ(call("content_list", args("mod")).text, "[]");

  write_file(game_dir / "mods/Zeta.jar", "z");
  write_file(game_dir / "mods/alpha.jar", "a");
  write_file(game_dir / "mods/Beta.jar.disabled", "b");
  auto mods = call("content_list", args("mod"));
  ASSERT_TRUE(mods.ok) << mods.text;
  ASSERT_EQ(mods.value.size(), 3u) << mods.text;
  // Order ignores case: alpha, Beta, Zeta. Plain byte order would put Beta and Zeta before alpha.
  // A disabled file keeps its place, and its name loses both endings.
  EXPECT_EQ(mods.value[0]["name"], "alpha");
  EXPECT_EQ(mods.value[1]["name"], "Beta");
  EXPECT_EQ(mods.value[1]["file"], "Beta.jar.disabled");
  EXPECT_EQ(mods.value[1]["enabled"], false);
  EXPECT_EQ(mods.value[2]["name"], "Zeta");
  // Listing isn't purely a read: it leaves content.json behind.
  EXPECT_TRUE(fs::exists(index_file));

  // A folder does count as a resource pack, unlike mods/folder.jar above, and is reported with
  // size 0.
  fs::create_directories(game_dir / "resourcepacks/Faithful");
  auto packs = call("content_list", args("resourcepack"));
  ASSERT_TRUE(packs.ok) << packs.text;
  EXPECT_EQ(packs.text, R"([{"file":"Faithful","kind":"resourcepack","enabled":true,"name":"Faithful","sizeBytes":0}])");
}

// The issue depends on the folder as a whole: fab.jar stays unchanged, yet its issue goes once a
// mod with the id "connector" lies beside it.
TEST_F(ContentFolders, FabricModInNeoForgeHasAnIssueUntilConnectorArrives) {
  write_jar(game_dir / "mods/fab.jar", {{"fabric.mod.json", fabric_mod_json("fab")}});
  auto before = call("content_list", args("mod"));
  ASSERT_TRUE(before.ok) << before.text;
  EXPECT_NE(before.text.find(R"("issue":{"code":"loader","madeFor":["fabric"],"loader":"neoforge"})"), std::string::npos)
      << before.text;

  write_jar(game_dir / "mods/connector.jar",
            {{"META-INF/neoforge.mods.toml", "modLoader=\"javafml\"\n[[mods]]\nmodId=\"connector\"\n"}});
  auto after = call("content_list", args("mod"));
  ASSERT_TRUE(after.ok) << after.text;
  for (const auto& item : after.value) EXPECT_FALSE(item.contains("issue")) << item.dump();
}

// Matching is exact, so "Mod" is refused, and the message lists the accepted texts.
TEST_F(ContentFolders, KindIsOneOfFourTexts) {
  auto r = call("content_list", args("Mod"));
  // An argument failure is answered as a plain string, whereas an error of the command itself is
  // an object with a code, as the unknown instance below shows.
  ASSERT_TRUE(r.value.is_string()) << r.text;
  const auto text = r.value.get<std::string>();
  EXPECT_TRUE(text.starts_with("invalid args `kind` for command `content_list`: unknown variant `Mod`")) << text;
  for (const char* name : {"mod", "resourcepack", "shaderpack", "datapack"})
    EXPECT_NE(text.find(name), std::string::npos) << text;

  auto unknown = call("content_list", {{"instanceId", "nope"}, {"kind", "mod"}});
  EXPECT_EQ(unknown.code(), "instance_not_found");
}

// Disabling appends .disabled and enabling strips it, so each call has to name the file as it is
// called at that moment.
TEST_F(ContentFolders, ToggleRenamesBothWays) {
  write_file(game_dir / "mods/example.jar", "x");
  auto off = call("content_toggle", args("mod", {{"file", "example.jar"}, {"enabled", false}}));
  ASSERT_TRUE(off.ok) << off.text;
  EXPECT_EQ(off.value["file"], "example.jar.disabled");
  EXPECT_EQ(off.value["enabled"], false);
  EXPECT_TRUE(fs::exists(game_dir / "mods/example.jar.disabled"));

  auto on = call("content_toggle", args("mod", {{"file", "example.jar.disabled"}, {"enabled", true}}));
  ASSERT_TRUE(on.ok) << on.text;
  EXPECT_EQ(on.value["file"], "example.jar");
  // Enabling an enabled file succeeds and keeps the name.
  auto again = call("content_toggle", args("mod", {{"file", "example.jar"}, {"enabled", true}}));
  ASSERT_TRUE(again.ok) << again.text;
  EXPECT_EQ(again.value["file"], "example.jar");
}

// Toggling must never overwrite: with both example.jar and example.jar.disabled present, disabling
// the first is refused and both files stay.
TEST_F(ContentFolders, ToggleFailures) {
  write_file(game_dir / "mods/example.jar", "x");
  write_file(game_dir / "mods/example.jar.disabled", "y");
  auto taken = call("content_toggle", args("mod", {{"file", "example.jar"}, {"enabled", false}}));
  EXPECT_EQ(taken.code(), "content_name_taken");
  EXPECT_EQ(taken.value["message"], "A file named \"example.jar.disabled\" is already there.");
  EXPECT_TRUE(fs::exists(game_dir / "mods/example.jar"));
  EXPECT_TRUE(fs::exists(game_dir / "mods/example.jar.disabled"));

  write_file(game_dir / "mods/notes.txt", "n");
  auto not_content = call("content_toggle", args("mod", {{"file", "notes.txt"}, {"enabled", false}}));
  EXPECT_EQ(not_content.code(), "not_found");
  EXPECT_EQ(not_content.value["message"], "\"notes.txt.disabled\" wasn't found.");
  EXPECT_TRUE(fs::exists(game_dir / "mods/notes.txt.disabled"));

  // A file must be a bare name; a path that leads out of the folder is refused.
  auto bad = call("content_toggle", args("mod", {{"file", "../x.jar"}, {"enabled", false}}));
  EXPECT_EQ(bad.code(), "invalid_input");
  // Without `enabled` the arguments can't be read, so the reply is again a plain string.
  EXPECT_TRUE(call("content_toggle", args("mod", {{"file", "x.jar"}})).value.is_string());
}

// Names are handled in order and earlier removals aren't undone: a.jar is gone, "sub/b.jar" stops
// the run, and b.jar after it survives.
TEST_F(ContentFolders, RemoveStopsAtABadName) {
  write_file(game_dir / "mods/a.jar", "a");
  write_file(game_dir / "mods/b.jar", "b");
  // Lists first so that content.json exists and its text can be compared after the failed removal.
  ASSERT_TRUE(call("content_list", args("mod")).ok);
  const auto index_before = varu::testing::TempDir::read(index_file);

  auto r = call("content_remove", args("mod", {{"files", {"a.jar", "sub/b.jar", "b.jar"}}}));
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.code(), "invalid_input");
  EXPECT_EQ(r.value["message"], "Invalid file name \"sub/b.jar\" (separator, colon or control character).");
  EXPECT_FALSE(fs::exists(game_dir / "mods/a.jar"));
  EXPECT_TRUE(fs::exists(game_dir / "mods/b.jar"));
  EXPECT_EQ(varu::testing::TempDir::read(index_file), index_before);

  // gone.jar doesn't exist, and that isn't an error: removing an absent file counts as done.
  auto ok = call("content_remove", args("mod", {{"files", {"b.jar", "gone.jar"}}}));
  ASSERT_TRUE(ok.ok) << ok.text;
  EXPECT_EQ(ok.text, "null");
  EXPECT_FALSE(fs::exists(game_dir / "mods/b.jar"));
  // An empty list is answered with null too.
  EXPECT_EQ(call("content_remove", args("mod", {{"files", nlohmann::json::array()}})).text, "null");
}

}  // namespace
}  // namespace varu::app
