/*
 * Builds small game folders on disk and compares what collect_export_files returns with the exact
 * paths wanted. The skip rules are tried alone first, as plain functions of two strings, and then
 * through the whole collection. The fixture's helpers share one temporary directory that is wider
 * than the game folder, so a test can put things beside the game and link to them. Override paths
 * are sorted before they are compared whole; where order matters it is checked on the unsorted
 * list.
 */
#include "content/mrpack/export_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/deep_chain.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace varu::content {
namespace {

namespace fs = std::filesystem;
using varu::testing::LogCapture;
using varu::testing::TempDir;

// The rules are asked with strings only, so none of these paths exist on disk. Each rule has names
// it skips and names it keeps, so one that grows too wide fails just as one that grows too narrow.
TEST(ExportSkipRules, LeaveOutWhatNoPackShouldCarry) {
  struct Case {
    ExportSkipRule rule;
    std::string parent;
    std::string name;
    bool skipped;
  };
  // The near misses mark the edges. A name must end in .tmp, so x.tmp.json stays while a file
  // named just .tmp goes. The steward rule wants the parent to be exactly config, and session.lock
  // is skipped only one level below saves: in saves/World, but not in saves or saves/World/data.
  const std::vector<Case> cases{
      {skip_hidden_entry, "resourcepacks/P", ".git", true},
      {skip_hidden_entry, "resourcepacks/P/assets/deep", ".DS_Store", true},
      {skip_hidden_entry, "resourcepacks/P", "pack.mcmeta", false},
      {skip_config_entry, "config", "steward", true},
      {skip_config_entry, "config/sub", "steward", false},
      {skip_config_entry, "defaultconfigs", "steward", false},
      {skip_config_entry, "config/a", "x.part", true},
      {skip_config_entry, "defaultconfigs", ".tmp", true},
      {skip_config_entry, "config", "x.tmp.json", false},
      {skip_config_entry, "config", ".hidden", false},
      {export_saves_filter, "saves", ".trash", true},
      {export_saves_filter, "saves/World", ".git", false},
      {export_saves_filter, "saves/World", "session.lock", true},
      {export_saves_filter, "saves", "session.lock", false},
      {export_saves_filter, "saves/World/data", "session.lock", false},
      {export_saves_filter, "saves/World", "level.dat", false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.rule(c.parent, c.name), c.skipped) << c.parent << " " << c.name;
}

// Keeps the order of the collection, which the check of the groups depends on; callers that
// compare whole lists sort the copy themselves.
std::vector<std::string> rel_paths(const std::vector<OverrideFile>& files) {
  std::vector<std::string> out;
  for (const OverrideFile& f : files) out.push_back(f.rel_path);
  return out;
}

class ExportCollect : public ::testing::Test {
 protected:
  // The content matters only where a test looks at a size, so it is one byte unless given.
  fs::path put(const std::string& rel, const std::string& bytes = "x") { return dir.write("game/" + rel, bytes); }
  // Only a path: the folder is there once something is written into it, so a test that needs it
  // empty has to create it.
  fs::path game() const { return dir / "game"; }
  // Whatever stands in here beside game is outside the game folder, and a link to it leads out.
  TempDir dir;
};

// One instance with something of every kind, turned-off and hidden things,
// links and the folders the rules leave out.
TEST_F(ExportCollect, ChoosesTheFilesOfEachPartAndLeavesTheRestOut) {
  // Five bytes, the size looked for in the first candidate below.
  put("mods/a.jar", "alpha");
  put("mods/off.jar.disabled");
  // Neither a jar to look up nor a file to copy: it is in neither of the wanted lists.
  put("mods/readme.txt");
  put("resourcepacks/pack.zip");
  put("resourcepacks/Folder/pack.mcmeta", "meta");
  put("resourcepacks/Folder/assets/.hidden/x.png");
  put("resourcepacks/Folder/assets/.x.png");
  put("resourcepacks/Old.disabled/pack.mcmeta");
  put("resourcepacks/old.zip.disabled");
  put("shaderpacks/off.zip.disabled");
  // The name ends in .txt, not in .disabled, so the settings go in although the shader pack they
  // belong to is turned off.
  put("shaderpacks/off.zip.disabled.txt", "settings");
  put("shaderpacks/.hidden.txt");
  put("shaderpacks/Shader/shaders/a.fsh");
  put("config/mod.toml");
  put("config/steward/secret.json");
  // The same folder name one level deeper than the rule looks, so this file is kept.
  put("config/sub/steward/kept.json");
  put("config/sub/half.part");
  put("config/sub/x.tmp");
  put("defaultconfigs/steward/kept.json");
  put("options.txt", "opts");
  put("servers.dat");
  put("saves/World/level.dat", "level");
  put("saves/World/session.lock");
  put("saves/World/data/session.lock");
  put("saves/.trash/level.dat");
  // Inside the game folder but in no part of it, so these files could be reached only through the
  // links made below.
  put("elsewhere/World2/level.dat");
  put("elsewhere/target.dat", "twelve bytes");
  // A linked folder is not entered even when its target stays inside the game folder: nothing
  // under saves/Linked is wanted below. A linked file, as on the next line, is taken.
  fs::create_directory_symlink(game() / "elsewhere/World2", game() / "saves/Linked");
  fs::create_symlink(game() / "elsewhere/target.dat", game() / "saves/World/linked.dat");
  // A link to nothing adds no file, and it must not fail the collection either.
  fs::create_symlink(game() / "nowhere", game() / "config/dangling.toml");

  const ExportParts all{true, true, true, true, true, true, true};
  const auto got = collect_export_files(game(), all);
  ASSERT_TRUE(got) << got.error().to_string();
  std::vector<std::string> candidates;
  for (const ExportFile& f : got->candidates) candidates.push_back(f.key);
  // A pack that is a folder has no single file to hash, so resourcepacks/Folder is no candidate
  // and its files appear among the overrides.
  EXPECT_EQ(candidates, (std::vector<std::string>{"mods/a.jar", "resourcepacks/pack.zip"}));
  // Runs parallel to the candidates: the kind at an index belongs to the candidate at that index.
  EXPECT_EQ(got->kinds, (std::vector<ContentFolder>{ContentFolder::Mods, ContentFolder::ResourcePacks}));
  EXPECT_EQ(got->candidates[0].size, 5u);
  EXPECT_EQ(got->candidates[0].path, game() / "mods/a.jar");

  std::vector<std::string> overrides = rel_paths(got->overrides);
  // Listing order inside a folder is the file system's; the groups keep
  // their order.
  const auto before = [&](const std::string& a, const std::string& b) {
    // An absent path is found at the end of the list, so a missing first path fails here and a
    // missing second one fails in the whole comparison below. The lambda sees the list by
    // reference and has to be used before the sort.
    return std::ranges::find(overrides, a) < std::ranges::find(overrides, b);
  };
  EXPECT_TRUE(before("resourcepacks/Folder/pack.mcmeta", "shaderpacks/off.zip.disabled.txt"));
  EXPECT_TRUE(before("shaderpacks/off.zip.disabled.txt", "config/mod.toml"));
  EXPECT_TRUE(before("config/mod.toml", "defaultconfigs/steward/kept.json"));
  EXPECT_TRUE(before("defaultconfigs/steward/kept.json", "options.txt"));
  EXPECT_TRUE(before("options.txt", "servers.dat"));
  EXPECT_TRUE(before("servers.dat", "saves/World/level.dat"));
  // Sorted by bytes, so Shader comes before off in shaderpacks: capitals stand before small
  // letters.
  std::ranges::sort(overrides);
  EXPECT_EQ(overrides, (std::vector<std::string>{
                           "config/mod.toml",
                           "config/sub/steward/kept.json",
                           "defaultconfigs/steward/kept.json",
                           "options.txt",
                           "resourcepacks/Folder/pack.mcmeta",
                           "saves/World/data/session.lock",
                           "saves/World/level.dat",
                           "saves/World/linked.dat",
                           "servers.dat",
                           "shaderpacks/Shader/shaders/a.fsh",
                           "shaderpacks/off.zip.disabled.txt",
                       }));
  const auto linked = std::ranges::find(got->overrides, std::string("saves/World/linked.dat"), &OverrideFile::rel_path);
  EXPECT_EQ(linked->size, 12u);  // the target's
  // The path stays that of the link, while the size is that of the bytes that will be copied.
  EXPECT_EQ(linked->path, game() / "saves/World/linked.dat");

  // Nothing chosen: nothing collected.
  const auto none = collect_export_files(game(), ExportParts{});
  // Every part is false by default, so the full folder built above counts for nothing.
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->candidates.empty());
  EXPECT_TRUE(none->overrides.empty());
}

TEST_F(ExportCollect, MissingFoldersAddNothingAndAnUnreadableOneFails) {
  const ExportParts all{true, true, true, true, true, true, true};
  fs::create_directories(game());
  fs::create_directories(game() / "options.txt");  // a folder of that name is no file
  auto got = collect_export_files(game(), all);
  ASSERT_TRUE(got) << got.error().to_string();
  EXPECT_TRUE(got->candidates.empty());
  EXPECT_TRUE(got->overrides.empty());

  // A plain file can't be listed as a folder, for root as well, so this gives a read failure
  // without depending on permissions.
  put("config", "a file where the folder should be");
  got = collect_export_files(game(), all);
  ASSERT_FALSE(got);
  const auto* io = got.error().get<core::IoError>();
  ASSERT_NE(io, nullptr) << got.error().to_string();
  // The error names the folder that failed, not the game folder the walk was given.
  EXPECT_EQ(io->path, game() / "config");
}

// Links out of the game folder never go into a pack, whichever part they
// are in and whatever they lead to; links that stay inside do.
TEST_F(ExportCollect, NoLinkOutOfTheGameFolderIsFollowed) {
  const fs::path secret = dir.write("home/.ssh/id_ed25519", "PRIVATE KEY");
  dir.write("home/notes/a.txt", "notes");
  // An ordinary config file that goes in under its own name, besides being the target of the two
  // links that stay inside.
  put("config/inside-target.txt", "inside");
  struct Case {
    std::string link;
    fs::path target;
    bool packed;
  };
  // A relative target is resolved from the folder holding the link. From game/config, two steps up
  // reach the temporary directory and so the home folder outside the game, while inside-target.txt
  // is a neighbour.
  const std::vector<Case> cases = {
      {"config/x.txt", secret, false},
      {"config/relative.txt", "../../home/.ssh/id_ed25519", false},
      {"config/inside.txt", "inside-target.txt", true},
      {"defaultconfigs/key", secret, false},
      {"options.txt", secret, false},
      {"servers.dat", "config/inside-target.txt", true},
      {"saves/World/level.dat", secret, false},
      {"shaderpacks/s.txt", secret, false},
      {"resourcepacks/Folder/pack.mcmeta", secret, false},
      {"mods/key.jar", secret, false},
      {"resourcepacks/key.zip", secret, false},
  };
  // A link can be made only in a folder that exists; config is there already through the file put
  // above.
  fs::create_directories(game() / "saves/World");
  fs::create_directories(game() / "resourcepacks/Folder");
  fs::create_directories(game() / "mods");
  fs::create_directories(game() / "shaderpacks");
  fs::create_directories(game() / "defaultconfigs");
  for (const Case& c : cases) fs::create_symlink(c.target, game() / c.link);
  // A whole chosen folder that is a link out.
  fs::remove_all(game() / "saves");
  // The removal above took the link in saves/World with it, so the report below holds saves alone,
  // as a folder, and nothing beneath it.
  fs::create_directory_symlink(dir / "home/notes", game() / "saves");

  const auto got = collect_export_files(game(), ExportParts{true, true, true, true, true, true, true});
  ASSERT_TRUE(got) << got.error().to_string();
  // Both lists are joined, so a link out is noticed whichever of them it got into.
  std::vector<std::string> taken = rel_paths(got->overrides);
  for (const ExportFile& f : got->candidates) taken.push_back(f.key);
  std::ranges::sort(taken);
  EXPECT_EQ(taken, (std::vector<std::string>{"config/inside-target.txt", "config/inside.txt", "servers.dat"}));
  // Each link passed over is named, by path, for the player.
  using enum LeftOutKind;
  // Not sorted here, so the order of the collection itself is checked: resourcepacks/Folder stands
  // before resourcepacks/key.zip because F is a smaller byte than k.
  EXPECT_EQ(got->left_out, (std::vector<LeftOutLink>{{"config/relative.txt", File},
                                                     {"config/x.txt", File},
                                                     {"defaultconfigs/key", File},
                                                     {"mods/key.jar", File},
                                                     {"options.txt", File},
                                                     {"resourcepacks/Folder/pack.mcmeta", File},
                                                     {"resourcepacks/key.zip", File},
                                                     {"saves", Folder},
                                                     {"shaderpacks/s.txt", File}}));

  // A category folder linked to a shared folder out of the game folder, with
  // a pack file, a pack folder of plain files and shader settings: left out
  // whole, and said so.
  for (const std::string category : {"mods", "resourcepacks", "shaderpacks"}) {
    SCOPED_TRACE(category);
    // A new capture for each round, so the count below belongs to this collection alone.
    LogCapture log(dir, "varu_content=warn");
    dir.write("shared/" + category + "/shared.jar", "shared");
    dir.write("shared/" + category + "/Folder/pack.mcmeta", "shared");
    dir.write("shared/" + category + "/settings.txt", "shared");
    // Removing the folder deletes the links in it, not their targets. Nothing from the three
    // categories was packed before, so the list of taken files must stay the same in every round.
    fs::remove_all(game() / category);
    fs::create_directory_symlink(dir / "shared" / category, game() / category);
    const auto linked = collect_export_files(game(), ExportParts{true, true, true, true, true, true, true});
    ASSERT_TRUE(linked) << linked.error().to_string();
    std::vector<std::string> with_link = rel_paths(linked->overrides);
    for (const ExportFile& f : linked->candidates) with_link.push_back(f.key);
    std::ranges::sort(with_link);
    EXPECT_EQ(with_link, taken);
    // One warning for the whole folder, although three things lie in it.
    EXPECT_EQ(log.count("export: skipping " + category + ": it leads out of the game folder"), 1u);
    // Counted, not compared whole, since the list also holds the other links, and the categories
    // linked in earlier rounds.
    EXPECT_EQ(std::ranges::count(linked->left_out, LeftOutLink{category, LeftOutKind::Folder}), 1);
  }
}

// Folders nested deep are walked one at a time with no recursion: a pack
// takes a deep file whose path the system can name, and refuses, naming the
// folder, one nested deeper than that, within a few descriptors.
TEST_F(ExportCollect, ADeepFolderIsWalkedAndOneDeeperThanAPathIsRefusedByName) {
  const ExportParts all{true, true, true, true, true, true, true};
  // Each level adds two characters, so 1,000 levels make about 2,000, within the 4,096 Linux
  // allows for a path; the 10,000 further down make about 20,000.
  ASSERT_TRUE(varu::testing::make_chain(game() / "config/near", 1'000, "k=v"));
  {
    // With 64 descriptors, a walk that kept one open for each level would run out long before the
    // thousandth.
    varu::testing::FdLimit limit(64);
    const auto got = collect_export_files(game(), all);
    ASSERT_TRUE(got) << got.error().to_string();
    ASSERT_EQ(got->overrides.size(), 1u);
    EXPECT_TRUE(got->overrides[0].rel_path.ends_with("/d/d/leaf")) << got->overrides[0].rel_path;
  }
  ASSERT_TRUE(varu::testing::make_chain(game() / "config/far", 10'000));
  {
    varu::testing::FdLimit limit(64);
    const auto got = collect_export_files(game(), all);
    ASSERT_FALSE(got);
    const auto* io = got.error().get<core::IoError>();
    ASSERT_NE(io, nullptr) << got.error().to_string();
    EXPECT_EQ(io->source.code, std::errc::filename_too_long);
    // Only the beginning is compared, since the level at which the path grows too long depends on
    // the length of the temporary directory's own path.
    EXPECT_TRUE(io->path.native().starts_with((game() / "config/far/d/d").native())) << io->path;
  }
}

}  // namespace
}  // namespace varu::content
