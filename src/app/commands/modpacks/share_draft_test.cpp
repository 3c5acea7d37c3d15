/*
 * Runs the share_draft and share_config_files commands against instances written to disk and
 * checks what a recipe would contain before anything is published. Each test lays out an instance
 * folder, calls the command through the fixture and compares the JSON answer. The longest test
 * also rebuilds the expected recipe by hand, so that digest and size are checked against the
 * content library and not against copied numbers. The others cover limits on names and icons,
 * refused choices and the list of config files.
 */
#include <gtest/gtest.h>

#include "app/commands/content/content_command_test_support.h"
#include "content/share/spec.h"
#include "core/util/hash.h"

namespace varu::app {
namespace {

using J = nlohmann::json;
using online::testing::Entry;

class ShareDraft : public testing::ShareCommandFixture {
 protected:
  // A vanilla 1.21 instance named `name`.
  void vanilla(const std::string& id, const std::string& name, std::optional<std::string> icon = std::nullopt) {
    auto config = game::new_instance_config(name, "1.21");
    config.icon = std::move(icon);
    add_instance(id, config);
  }
  std::filesystem::path game_dir(const std::string& id) { return game::instance_game_dir(paths, id); }
  // The success check doesn't stop the test: after a failed call the returned value is the error's
  // JSON, and the caller's own checks run on that.
  J draft(const std::string& id, const J& options = J::object()) {
    auto r = call("share_draft", {{"instanceId", id}, {"options", options}});
    EXPECT_TRUE(r.ok) << r.text;
    return r.value;
  }
};

TEST_F(ShareDraft, ALoaderWithoutItsVersionCantBeShared) {
  auto r = call("share_draft", {{"instanceId", "f"}, {"options", J::object()}});
  EXPECT_EQ(r.code(), "share_loader_unknown") << r.text;
  EXPECT_EQ(r.value["params"]["loader"], "Fabric") << r.text;
  EXPECT_EQ(r.value["message"], "Play this instance once before sharing it: its Fabric version isn't known yet.");
}

TEST_F(ShareDraft, TheRecipeListsLinkedContentAndNamesTheRest) {
  vanilla("v", "  Été \xf0\x9f\x8c\xb2 pack  ", "grass_1");
  const Entry linked{.project = "PL", .version = "VL", .file = "linked.jar", .bytes = "linked-bytes"};
  online::testing::serve_entry(modrinth, linked, "https://cdn.modrinth.com/linked.jar", "Linked");
  // The file on disk has the same bytes as the version Modrinth serves, so it's recognised
  // although it's disabled, and it counts as one mod. own.jar matches nothing served and is named
  // as missing. off.jar.disabled matches nothing either, but being disabled it's left out of both
  // lists.
  write_file(game_dir("v") / "mods" / "linked.jar.disabled", linked.bytes);
  write_file(game_dir("v") / "mods" / "own.jar", "own-bytes");
  write_file(game_dir("v") / "mods" / "off.jar.disabled", "off-bytes");
  write_file(game_dir("v") / "options.txt", "fov:90\n");
  write_file(game_dir("v") / "config" / "a.toml", "x = 1\n");

  // The options are untidy on purpose: options.txt comes twice, once padded, next to an empty
  // path. The summary must show trimmed, unique paths in sorted order, a trimmed server, and no
  // sharedBy, as that is blank.
  const J out = draft("v", {{"files", {" options.txt ", "options.txt", "", "config/a.toml"}},
                            {"server", {{"address", " play.example.org "}, {"name", " Hub "}}},
                            {"sharedBy", "   "}});
  const J& s = out["summary"];
  EXPECT_EQ(s["name"], "Été \xf0\x9f\x8c\xb2 pack");
  EXPECT_EQ(s["icon"], "grass_1");
  EXPECT_EQ(s["loader"], J::parse(R"({"kind":"vanilla"})"));
  EXPECT_EQ(s["counts"]["mods"], 1);
  EXPECT_EQ(s["missing"], J::parse(R"([{"kind":"mod","fileName":"own.jar","name":"own"}])")) << out.dump();
  EXPECT_EQ(s["files"], J::parse(R"(["config/a.toml","options.txt"])"));
  EXPECT_EQ(s["server"], J::parse(R"({"address":"play.example.org","name":"Hub"})"));
  EXPECT_FALSE(s.contains("sharedBy"));

  // The digest and size are those of the recipe itself.
  content::Spec spec{.name = "Été \xf0\x9f\x8c\xb2 pack", .icon = "grass_1", .minecraft = "1.21"};
  // The file name is the one without ".disabled"; the disabled state is carried by `enabled`
  // alone. The missing entry, the sorted files and the trimmed server must be repeated here
  // exactly, since any difference changes the digest.
  spec.content = {{.kind = content::SpecContentKind::Mod,
                   .project_id = "PL",
                   .version_id = "VL",
                   .sha1 = core::sha1_hex("linked-bytes"),
                   .file_name = "linked.jar",
                   .enabled = false}};
  spec.missing = {{content::SpecContentKind::Mod, "own.jar", "own"}};
  spec.files = {{"config/a.toml", "x = 1\n"}, {"options.txt", "fov:90\n"}};
  spec.server = content::SpecServer{"play.example.org", "Hub"};
  EXPECT_EQ(out["digest"], content::share_spec_digest(spec));
  EXPECT_EQ(out["sizeBytes"], content::canonical_spec_json(spec).size());
  std::vector<std::string> keys;
  // Parsed as ordered_json because J sorts its keys, which would give digest, sizeBytes, summary
  // and hide the order the command wrote.
  const auto ordered =
      nlohmann::ordered_json::parse(call("share_draft", {{"instanceId", "v"}, {"options", J::object()}}).text);
  for (auto& [k, v] : ordered.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"digest", "summary", "sizeBytes"}));
}

TEST_F(ShareDraft, NamesIconsAndChoicesAreBounded) {
  struct Case {
    std::string name;
    std::optional<std::string> icon;
    std::string want_name;
    bool icon_sent;
  };
  // Each bound is tried on both sides where it has two: a 32-character icon is sent and a
  // 33-character one isn't, while a path or a capital letter also drops the icon. A 70-character
  // name is cut to 64, and a blank one becomes "Minecraft". A dropped icon never fails the draft.
  const Case cases[] = {
      {"   ", "abc", "Minecraft", true},       {std::string(70, 'n'), "/home/me/icon.png", std::string(64, 'n'), false},
      {"x", std::string(33, 'a'), "x", false}, {"x", "Grass", "x", false},
      {"x", std::string(32, 'z'), "x", true},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string id = "i" + std::to_string(n++);
    vanilla(id, c.name, c.icon);
    const J s = draft(id)["summary"];
    EXPECT_EQ(s["name"], c.want_name) << id;
    EXPECT_EQ(s.contains("icon"), c.icon_sent) << id;
  }
  vanilla("bad", "bad");
  // A bad server address or a file outside what may be shared fails the whole draft with its own
  // code; neither is quietly left out as an unfit icon is.
  EXPECT_EQ(call("share_draft", {{"instanceId", "bad"}, {"options", {{"server", {{"address", "a b"}}}}}}).code(),
            "share_bad_address");
  EXPECT_EQ(call("share_draft", {{"instanceId", "bad"}, {"options", {{"files", {"saves/level.dat"}}}}}).code(),
            "share_file_refused");
  EXPECT_EQ(call("share_draft", {{"instanceId", "gone"}, {"options", J::object()}}).code(), "instance_not_found");
}

TEST_F(ShareDraft, ConfigFilesListWhatMayGoAlong) {
  vanilla("empty", "e");
  auto none = call("share_config_files", {{"instanceId", "empty"}});
  ASSERT_TRUE(none.ok) << none.text;
  EXPECT_EQ(none.text, "[]");
  vanilla("c", "c");
  // 70,000 bytes is over the size limit. The file must still be listed, with the reason in
  // `refused`, while options.txt has no such key.
  write_file(game_dir("c") / "config" / "big.toml", std::string(70'000, 'a'));
  write_file(game_dir("c") / "options.txt", "o");
  auto r = call("share_config_files", {{"instanceId", "c"}});
  EXPECT_EQ(r.text,
            R"([{"path":"options.txt","size":1},{"path":"config/big.toml","size":70000,"refused":"too_large"}])");
}

}  // namespace
}  // namespace varu::app
