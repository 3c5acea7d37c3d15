/*
 * Checks what an update plan holds against small instances built on disk, and also how the
 * player's choices are read from JSON and how a project is found in a file's URLs. The planning
 * tests start from one fixture in which the game folder, the install record and the target version
 * agree except for mod A and one config file. A table case then edits that state, plans once, and
 * looks at the parts of the plan that its edit should affect. Files are compared by hash, so the
 * bytes given to the helpers decide what counts as edited or changed.
 */
#include "content/mrpack/compare.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "content/mrpack/mrpack_test_support.h"
#include "tests/support/temp_dir.h"

namespace varu::content {
namespace {

namespace fs = std::filesystem;
using testing::sha1_hex;
using testing::sha512_hex;
using varu::testing::TempDir;

const std::string kCdn = "https://cdn.modrinth.com";

// Size and both hashes are worked out from the bytes, so a file put on disk with the same bytes
// matches this entry. With project "B" and path "mods/b.jar" the URL ends in
// /data/B/versions/v/b.jar; without a project there is no URL, and so nothing to pair the file by
// project.
PackFile pack_file(std::string path, std::string_view bytes, std::string project = "") {
  PackFile f{.path = std::move(path), .size = bytes.size(), .sha1 = sha1_hex(bytes), .sha512 = sha512_hex(bytes)};
  if (!project.empty()) f.urls = {kCdn + "/data/" + project + "/versions/v/" + fs::path(f.path).filename().string()};
  return f;
}

// An instance installed from version 1 of a pack: three mods and two
// override files, all as the pack wrote them. Version 2 updates mod A to a
// new file name and changes the config.
struct Update {
  // Must stay the first member: members are initialised in declaration order, and the next one is
  // built from it.
  TempDir dir;
  fs::path game = dir / "minecraft";
  PackRecord installed;
  TargetVersion target;
  // Empty unless a case fills it, so by default no file on disk can stand in for a missing pack
  // mod.
  IdentifiedFiles identified;
  UpdateChoices choices;

  Update() {
    put("mods/a-1.jar", "a1");
    put("mods/b.jar", "b");
    put("mods/c.jar", "c");
    put("config/x.json", "x1");
    put("options.txt", "o1");
    installed.info.files = {pack_file("mods/a-1.jar", "a1", "A"), pack_file("mods/b.jar", "b", "B"),
                            pack_file("mods/c.jar", "c", "C")};
    installed.info.overrides = {{"config/x.json", sha512_hex("x1")}, {"options.txt", sha512_hex("o1")}};
    // The order matters to the tests: A is index 0, B is 1 and C is 2. Cases replace files[1] to
    // change mod B, and pop the back twice to drop C and then B.
    target.info.files = {pack_file("mods/a-2.jar", "a2", "A"), pack_file("mods/b.jar", "b", "B"),
                         pack_file("mods/c.jar", "c", "C")};
    // Only the config's hash differs from the record; options.txt keeps "o1", so an untouched
    // instance has one override to write.
    target.override_hashes = {{"config/x.json", sha512_hex("x2")}, {"options.txt", sha512_hex("o1")}};
  }
  // The prefix has to match the folder name in `game`, or the file would land outside the instance
  // being planned. These helpers can be const because they change the disk, not the fixture's
  // members.
  void put(const std::string& rel, std::string_view bytes) const { dir.write("minecraft/" + rel, bytes); }
  void rename(const std::string& from, const std::string& to) const { fs::rename(game / from, game / to); }
  // Gives the list's size when no entry has the path. Callers use the result to index the plan's
  // targets, so the path has to be one the target version lists.
  std::size_t index_of(std::string_view path) const {
    for (std::size_t i = 0; i < target.info.files.size(); ++i)
      if (target.info.files[i].path == path) return i;
    return target.info.files.size();
  }
  // Passes the built-in endpoints rather than the process-wide default, so that the host in kCdn
  // is the one recognised whatever the process was set up with.
  UpdatePlan plan(std::size_t* hashed = nullptr) const {
    return plan_pack_update(game, installed, target, identified, choices, core::Endpoints::builtin(), hashed);
  }
};

using Names = std::vector<std::string>;
using Changes = std::vector<Change>;

TEST(ComparingWithAVersion, AnUntouchedInstanceGetsTheNewFilesAndConfig) {
  Update u;
  std::size_t hashed = 0;
  const UpdatePlan plan = u.plan(&hashed);
  // Index 0 is the new file of mod A, paired with a-1.jar through project A. Mods B and C have the
  // same bytes in both versions and need no download.
  EXPECT_EQ(plan.downloads, (std::vector<std::pair<std::size_t, std::string>>{{0, "mods/a-2.jar"}}));
  EXPECT_EQ(plan.deletions, Names{"mods/a-1.jar"});
  EXPECT_EQ(plan.report.updated, (Changes{{"mods/a-1.jar", "mods/a-2.jar"}}));
  EXPECT_EQ(plan.targets, (std::vector<std::optional<std::string>>{"mods/a-2.jar", "mods/b.jar", "mods/c.jar"}));
  // options.txt is missing here because its hash is the same in the record and the target.
  EXPECT_EQ(plan.override_targets, (std::map<std::string, std::string>{{"config/x.json", "config/x.json"}}));
  EXPECT_EQ(plan.report.configs, 1u);
  EXPECT_TRUE(plan.conflicts.empty());
  EXPECT_TRUE(plan.report.kept.empty());
  // An override is owned under its plain and its turned-off name, even when it isn't written, as
  // with options.txt. A pack file is owned under the name it will have, so a-1.jar, which is going
  // away, isn't in the set.
  EXPECT_EQ(plan.owned, (std::set<std::string>{"mods/a-2.jar", "mods/b.jar", "mods/c.jar", "config/x.json",
                                               "config/x.json.disabled", "options.txt", "options.txt.disabled"}));
  // b, c, the config and the options: each read once.
  EXPECT_EQ(hashed, 4u);
}

// `edit` runs on a fresh fixture before planning; `check` gets that same fixture afterwards, so it
// can look up indices in the target the case has changed.
struct Case {
  std::string name;
  std::function<void(Update&)> edit;
  std::function<void(const Update&, const UpdatePlan&)> check;
};

// Unless a case touches mod A, its update from a-1.jar to a-2.jar is in the plan too. That is why
// many expectations below carry one more download or deletion than the case itself causes.
TEST(ComparingWithAVersion, RespectsWhatThePlayerDid) {
  const std::vector<Case> cases = {
      {"a turned-off mod the pack renames stays off",
       [](Update& u) { u.rename("mods/a-1.jar", "mods/a-1.jar.disabled"); },
       [](const Update&, const UpdatePlan& p) {
         // The deletion names the file as it stands on disk, suffix included, and the new name
         // takes over the same suffix, so the update doesn't turn the mod on.
         EXPECT_EQ(p.deletions, Names{"mods/a-1.jar.disabled"});
         EXPECT_EQ(p.report.updated, (Changes{{"mods/a-1.jar.disabled", "mods/a-2.jar.disabled"}}));
         EXPECT_EQ(p.downloads, (std::vector<std::pair<std::size_t, std::string>>{{0, "mods/a-2.jar.disabled"}}));
       }},
      {"a same-project replacement of an unchanged pack mod stays",
       [](Update& u) {
         // Both files on disk now belong to project B while b.jar itself is gone, so the planner
         // has to choose one of them.
         u.rename("mods/b.jar", "mods/b-newer.jar");
         u.identified = {{"mods/b-newer.jar", "B"}, {"mods/b-other.jar", "B"}};
         u.put("mods/b-other.jar", "another");
       },
       [](const Update& u, const UpdatePlan& p) {
         EXPECT_EQ(p.targets[u.index_of("mods/b.jar")], "mods/b-newer.jar");  // the smaller name wins
         // The pack ships the same b.jar in both versions, so the substitute stands and the single
         // download is a-2.jar.
         EXPECT_EQ(p.downloads.size(), 1u);
         EXPECT_TRUE(p.owned.contains("mods/b-newer.jar"));
         // The candidate that wasn't chosen remains the player's own file.
         EXPECT_FALSE(p.owned.contains("mods/b-other.jar"));
       }},
      {"a same-project replacement of a changed pack mod is replaced",
       [](Update& u) {
         u.rename("mods/b.jar", "mods/b-newer.jar");
         u.identified = {{"mods/b-newer.jar", "B"}};
         // Same name, new bytes: the hash now differs from the record, so the pack has a real
         // change to bring and the substitute gives way to it.
         u.target.info.files[1] = pack_file("mods/b.jar", "b2", "B");
       },
       [](const Update&, const UpdatePlan& p) {
         EXPECT_EQ(p.deletions, (Names{"mods/a-1.jar", "mods/b-newer.jar"}));
         EXPECT_EQ(p.report.updated, (Changes{{"mods/a-1.jar", "mods/a-2.jar"}, {"mods/b-newer.jar", "mods/b.jar"}}));
       }},
      {"a substitute is never a name the pack lists",
       [](Update& u) {
         fs::remove(u.game / "mods/b.jar");
         // c.jar is itself listed by the pack, so it can't also stand for mod B, although it is
         // identified as that project. With b.jar gone, mod B then counts as deleted by the
         // player.
         u.identified = {{"mods/c.jar", "B"}};
       },
       [](const Update& u, const UpdatePlan& p) {
         EXPECT_EQ(p.skipped_paths, Names{"mods/b.jar"});
         // A skipped file shows up as a path, as an index into the target's files and in the
         // report, and it has no target name.
         EXPECT_EQ(p.skipped_indices, std::vector<std::size_t>{u.index_of("mods/b.jar")});
         EXPECT_EQ(p.report.skipped, Names{"mods/b.jar"});
         EXPECT_FALSE(p.targets[u.index_of("mods/b.jar")]);
       }},
      {"a deleted pack file stays deleted", [](Update& u) { fs::remove(u.game / "mods/c.jar"); },
       [](const Update&, const UpdatePlan& p) {
         EXPECT_EQ(p.skipped_paths, Names{"mods/c.jar"});
         EXPECT_EQ(p.downloads.size(), 1u);
       }},
      {"a deleted pack file comes back when asked",
       [](Update& u) {
         fs::remove(u.game / "mods/c.jar");
         u.choices.restore_removed = true;
       },
       [](const Update& u, const UpdatePlan& p) {
         EXPECT_EQ(p.report.added, Names{"mods/c.jar"});
         // The restored file has index 2 and comes after a-2.jar, which has index 0.
         EXPECT_EQ(p.downloads.back(), std::make_pair(u.index_of("mods/c.jar"), std::string("mods/c.jar")));
         EXPECT_TRUE(p.skipped_paths.empty());
       }},
      {"an unpaired file the record lists as removed stays out",
       [](Update& u) {
         // Made without a project and absent from the installed files, so the record's `removed`
         // list is what tells a deleted file from a new one. The next case leaves that list empty
         // and the same file is added.
         u.target.info.files.push_back(pack_file("mods/new.jar", "n"));
         u.installed.removed = {"mods/new.jar"};
       },
       [](const Update&, const UpdatePlan& p) { EXPECT_EQ(p.skipped_paths, Names{"mods/new.jar"}); }},
      {"an unpaired new file is added",
       [](Update& u) { u.target.info.files.push_back(pack_file("mods/new.jar", "n")); },
       [](const Update&, const UpdatePlan& p) { EXPECT_EQ(p.report.added, Names{"mods/new.jar"}); }},
      {"an edited config the pack changed is kept", [](Update& u) { u.put("config/x.json", "mine"); },
       [](const Update&, const UpdatePlan& p) {
         // Three hashes differ here: "x1" as installed, "x2" in the target and "mine" on disk.
         // Both sides changed the file, which makes it a conflict.
         EXPECT_EQ(p.conflicts, Names{"config/x.json"});
         EXPECT_EQ(p.report.kept, Names{"config/x.json"});
         EXPECT_FALSE(p.override_targets.contains("config/x.json"));
         EXPECT_EQ(p.report.configs, 0u);
       }},
      {"an edited config the pack changed is replaced when taken",
       [](Update& u) {
         u.put("config/x.json", "mine");
         u.choices.take_pack = {"config/x.json"};
       },
       [](const Update&, const UpdatePlan& p) {
         // The conflict is still listed after the player has settled it; the choice changes what
         // happens to the file, not whether it is named.
         EXPECT_EQ(p.conflicts, Names{"config/x.json"});
         EXPECT_EQ(p.report.replaced, Names{"config/x.json"});
         EXPECT_EQ(p.override_targets.at("config/x.json"), "config/x.json");
       }},
      {"an edited config the pack didn't change stays unreported",
       [](Update& u) {
         u.put("config/x.json", "mine");
         // The target goes back to the installed hash, so only the player has changed the file and
         // there is nothing to settle.
         u.target.override_hashes["config/x.json"] = sha512_hex("x1");
       },
       [](const Update&, const UpdatePlan& p) {
         EXPECT_TRUE(p.conflicts.empty());
         EXPECT_TRUE(p.override_targets.empty());
       }},
      {"an edited options.txt is never overwritten",
       [](Update& u) {
         u.put("options.txt", "mine");
         u.target.override_hashes["options.txt"] = sha512_hex("o2");
         // Asking for the pack's copy is expected to have no effect on options.txt, unlike on the
         // config above.
         u.choices.take_pack = {"options.txt"};
       },
       [](const Update&, const UpdatePlan& p) {
         EXPECT_EQ(p.report.kept, Names{"options.txt"});
         EXPECT_FALSE(p.override_targets.contains("options.txt"));
       }},
      {"an unedited options.txt the pack changed is never overwritten either",
       [](Update& u) { u.target.override_hashes["options.txt"] = sha512_hex("o2"); },
       [](const Update&, const UpdatePlan& p) {
         // The file on disk still holds "o1" as installed, a state in which config/x.json would be
         // written. For options.txt it is reported as kept instead.
         EXPECT_EQ(p.report.kept, Names{"options.txt"});
         EXPECT_FALSE(p.override_targets.contains("options.txt"));
       }},
      {"an override the version dropped goes when untouched",
       [](Update& u) {
         u.put("config/y.json", "y");
         u.put("mods/extra.jar", "e");
         // Recorded at install but absent from the target's override hashes, which is how a
         // dropped override looks.
         u.installed.info.overrides.push_back({"config/y.json", sha512_hex("y")});
         u.installed.info.overrides.push_back({"mods/extra.jar", sha512_hex("e")});
       },
       [](const Update&, const UpdatePlan& p) {
         // Pack files come before overrides in the deletions. The report names just the jar, while
         // the config file goes without a mention.
         EXPECT_EQ(p.deletions, (Names{"mods/a-1.jar", "config/y.json", "mods/extra.jar"}));
         EXPECT_EQ(p.report.removed, Names{"mods/extra.jar"});
       }},
      {"an override the version dropped stays when edited",
       [](Update& u) {
         u.put("config/y.json", "edited");
         u.installed.info.overrides.push_back({"config/y.json", sha512_hex("y")});
       },
       [](const Update&, const UpdatePlan& p) {
         // "edited" doesn't match the recorded hash of "y", so the file stays, and the report
         // doesn't list it as kept.
         EXPECT_EQ(p.deletions, Names{"mods/a-1.jar"});
         EXPECT_TRUE(p.report.kept.empty());
       }},
      {"a pack file the version dropped goes, an edited one stays",
       [](Update& u) {
         // Takes mods C and B off the end of the target, leaving mod A.
         u.target.info.files.pop_back();
         u.target.info.files.pop_back();
         u.put("mods/c.jar", "edited");
       },
       [](const Update&, const UpdatePlan& p) {
         EXPECT_EQ(p.deletions, (Names{"mods/a-1.jar", "mods/b.jar"}));
         EXPECT_EQ(p.report.removed, Names{"mods/b.jar"});
         // An edited pack file that stays is reported, unlike the edited override in the case
         // before.
         EXPECT_EQ(p.report.kept, Names{"mods/c.jar"});
       }},
      {"a link where a pack file is expected counts as absent",
       [](Update& u) {
         // The link leads to the exact bytes the pack expects, so being a link is the one reason
         // c.jar counts as absent.
         u.put("elsewhere/c.jar", "c");
         fs::remove(u.game / "mods/c.jar");
         fs::create_symlink(u.game / "elsewhere/c.jar", u.game / "mods/c.jar");
       },
       [](const Update&, const UpdatePlan& p) { EXPECT_EQ(p.skipped_paths, Names{"mods/c.jar"}); }},
      {"the player's links at override names are named with where they led; an edited file is kept",
       [](Update& u) {
         u.put("shared/options.txt", "mine");
         u.put("shared/lumen.toml", "mine");
         fs::remove(u.game / "options.txt");
         // One link is absolute and the other relative, to show that the plan gives back where
         // each led as it was written, without resolving it.
         fs::create_symlink(u.game / "shared/options.txt", u.game / "options.txt");
         fs::create_symlink("../shared/lumen.toml", u.game / "config/lumen.toml");
         u.put("config/x.json", "edited");
         u.target.override_hashes["options.txt"] = sha512_hex("o2");
         u.target.override_hashes["config/lumen.toml"] = sha512_hex("l2");
       },
       [](const Update& u, const UpdatePlan& p) {
         EXPECT_EQ(p.report.replaced_links,
                   (std::vector<ReplacedLink>{{"config/lumen.toml", "../shared/lumen.toml"},
                                              {"options.txt", (u.game / "shared/options.txt").string()}}));
         // The edited config is an ordinary file and is kept. The link at options.txt is replaced,
         // although an ordinary file of that name would stay.
         EXPECT_EQ(p.report.kept, Names{"config/x.json"});
         // The two are config/lumen.toml and options.txt.
         EXPECT_EQ(p.report.configs, 2u);
       }},
      {"a file both plain and turned off is found plain", [](Update& u) { u.put("mods/b.jar.disabled", "other"); },
       [](const Update& u, const UpdatePlan& p) { EXPECT_EQ(p.targets[u.index_of("mods/b.jar")], "mods/b.jar"); }},
      {"a pack file that is also an override gets no target",
       [](Update& u) { u.target.override_hashes["mods/c.jar"] = sha512_hex("c"); },
       [](const Update& u, const UpdatePlan& p) {
         // The override side takes the file over: no target as a pack file, but owned under both
         // names as overrides are.
         EXPECT_FALSE(p.targets[u.index_of("mods/c.jar")]);
         EXPECT_TRUE(p.owned.contains("mods/c.jar.disabled"));
       }},
      {"a record without files pairs nothing", [](Update& u) { u.installed.info.files.clear(); },
       [](const Update&, const UpdatePlan& p) {
         // b.jar and c.jar are already on disk under the names and bytes the target lists, so they
         // aren't additions; a-2.jar isn't there and is.
         EXPECT_EQ(p.report.added, Names{"mods/a-2.jar"});
         EXPECT_TRUE(p.deletions.empty());  // mods/a-1.jar is no pack file any more
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new fixture for each case means a new temporary folder, so one case's edits can't reach
    // the next.
    Update u;
    c.edit(u);
    std::size_t hashed = 0;
    const UpdatePlan plan = u.plan(&hashed);
    c.check(u, plan);
    // Planning only reads the folder, so counting afterwards gives the number of files it had to
    // work with. More hashes than files would mean that some file was read twice.
    std::size_t files = 0;
    for (const auto& e : fs::recursive_directory_iterator(u.game))
      if (e.is_regular_file()) ++files;
    EXPECT_LE(hashed, files);
  }
}

TEST(UpdateChoicesReading, ObjectsArraysAndRefusals) {
  struct Case {
    std::string text;
    std::optional<UpdateChoices> read;  // none: refused
  };
  // A missing key or element leaves its default, whereas an explicit null is refused. In an array
  // the position decides: first the paths, then the flag, and a third element is an error.
  const std::vector<Case> cases = {
      {"{}", UpdateChoices{}},
      {R"({"restoreRemoved": true})", UpdateChoices{.restore_removed = true}},
      {R"({"takePack": null})", std::nullopt},
      {R"({"restoreRemoved": true, "restoreRemoved": false})", std::nullopt},
      {R"({"other": 1})", UpdateChoices{}},
      {R"({"takePack": ["a", 1]})", std::nullopt},
      {"[]", UpdateChoices{}},
      {R"([["config/a.json"], true])", UpdateChoices{.take_pack = {"config/a.json"}, .restore_removed = true}},
      {R"([[], true, 1])", std::nullopt},
      {R"("x")", std::nullopt},
      {"3", std::nullopt},
  };
  for (const Case& c : cases) {
    auto doc = core::json::Document::parse(c.text);
    // Even the refused texts have to parse, the repeated key included, so that a refusal below
    // comes from the reader and not from the JSON parser.
    ASSERT_TRUE(doc) << c.text;
    const auto read = core::json::read_as<UpdateChoices>(doc->root());
    if (c.read) {
      // Stops the test here, since the next line would otherwise dereference an error.
      ASSERT_TRUE(read) << c.text << ": " << read.error().message;
      EXPECT_EQ(*read, *c.read) << c.text;
    } else {
      EXPECT_FALSE(read) << c.text;
    }
  }
}

TEST(ComparingWithAVersion, TheProjectOfAFileComesFromItsModrinthUrl) {
  // Fills in nothing but the URLs, as the project is expected to come from them alone.
  const auto project = [](std::vector<std::string> urls) {
    return pack_file_project(PackFile{.urls = std::move(urls)}, core::Endpoints::builtin());
  };
  EXPECT_EQ(project({kCdn + "/data/AbC/versions/x/a.jar"}), "AbC");
  // The first three are passed over in turn: another host, an empty project, and "files" where
  // "versions" belongs. The fourth counts although nothing follows "versions/".
  EXPECT_EQ(project({"https://example.com/data/X/versions/a.jar", kCdn + "/data//versions/a.jar",
                     kCdn + "/data/Y/files/a.jar", kCdn + "/data/Z/versions/"}),
            "Z");
  // The scheme is part of the match: plain http on the same host gives no project.
  EXPECT_EQ(project({"http://cdn.modrinth.com/data/X/versions/a.jar"}), std::nullopt);
  EXPECT_EQ(project({}), std::nullopt);
}

}  // namespace
}  // namespace varu::content
