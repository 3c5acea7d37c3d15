/*
 * Checks import detection, the reading of a picked folder, the JSON views, the marking of earlier
 * imports and the size measuring against launcher folders built on disk. Most tests share a
 * fixture that points the process environment at a temporary home; they write launchers there,
 * then go through helpers that compare the folder tree before and after, so a read that changes
 * something fails the test. Log lines are captured while detection runs and matched as literal
 * text, so a new wording there has to be repeated here. The tests of views, probe lines and marks
 * build their records in memory and leave the environment alone.
 */
#include "content/import/detect.h"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/import_fixtures.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace varu::content {
namespace {

namespace fs = std::filesystem;
using namespace varu::testing;

// One component and no loader, so an instance written with it reads as plain 1.20.1. Half of this
// text also serves as an unreadable pack.
const std::string kPack = mmc_pack_json({{.uid = "net.minecraft", .version = "1.20.1"}});

// A fake home below a temporary folder, with the environment pointed at it.
class FakeHome : public ::testing::Test {
 protected:
  // The variables have to be set before base_folders() looks at them. They belong to the process
  // and are not restored, but each test gets a new fixture, so a variable one test unsets is set
  // again for the next.
  FakeHome() {
    ::setenv("HOME", home().c_str(), 1);
    ::setenv("XDG_DATA_HOME", data().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home() / ".config").c_str(), 1);
    // Docs differs from the usual Documents, so a test can tell a path taken from this file from
    // the fallback.
    put_file(home() / ".config" / "user-dirs.dirs", "# written by the test\nXDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n");
    fs::create_directories(home());
  }
  fs::path home() const { return dir_ / "home"; }
  fs::path data() const { return home() / ".local/share"; }
  BaseFolders base() const { return base_folders(); }

  // Detection over the fake home, proving it changed nothing there.
  std::vector<ImportSource> detect(const ImportContext& context = {}) {
    // The comparison covers the home alone; what lies beside it below dir_ may change while
    // detection runs.
    const TreeState before = tree_state(home());
    auto sources = detection_job(context, base());
    EXPECT_TRUE(sources) << (sources ? "" : sources.error().to_string());
    EXPECT_EQ(tree_state(home()), before);
    // A failed job has already been reported by the expectation above, and the empty list then
    // stops callers at their own size checks before they index into it.
    return sources ? std::move(*sources) : std::vector<ImportSource>{};
  }
  // Reads one picked folder and hands the result back unjudged, since some tests expect an error.
  // Both the picked tree and the home are compared, because a pick inside a known launcher reads
  // below the home.
  core::Result<ImportSource> pick(const fs::path& folder, const ImportContext& context = {}) {
    const TreeState before = tree_state(dir_ / "picked");
    const TreeState home_before = tree_state(home());
    auto source = import_picked_folder(folder, context);
    EXPECT_EQ(tree_state(dir_ / "picked"), before);
    EXPECT_EQ(tree_state(home()), home_before);
    return source;
  }

  // Owns the folder below which home() and data() lie. As a member it is ready before the
  // constructor's body runs, which already calls both.
  TempDir dir_;
};

// In the candidates the first index picks a group and the second a place within it, so these
// checks pin both orders. Detection reports its sources in the order of the groups.
TEST_F(FakeHome, BaseFoldersAndCandidates) {
  const BaseFolders b = base();
  EXPECT_EQ(b.home, home());
  EXPECT_EQ(b.data, data());
  // The value comes from user-dirs.dirs, with $HOME in it replaced by the fake home.
  EXPECT_EQ(b.documents, home() / "Docs");
  const CandidateFolders c = candidate_folders(b);
  EXPECT_EQ(c[0][1].folder, home() / ".var/app/com.mojang.Minecraft/.minecraft");
  EXPECT_EQ(c[1][3].name, "Prism Launcher (Flatpak)");
  EXPECT_EQ(c[1][4].kind, ImportKind::PolyMc);
  EXPECT_EQ(c[2][1].folder, data() / "com.modrinth.theseus");
  // This candidate follows the documents folder, so it moves with the user's setting.
  EXPECT_EQ(c[3][0].folder, home() / "Docs/curseforge/minecraft");
  std::size_t count = 0;
  for (const auto& group : c) count += group.size();
  // The same twelve appear in the log as the number of folders checked; a new candidate changes
  // both.
  EXPECT_EQ(count, 12u);
  // A trailing separator makes no difference, while a longer name that merely starts the same is
  // another folder.
  EXPECT_TRUE(is_known_launcher_folder(data() / "PrismLauncher/", b));
  EXPECT_FALSE(is_known_launcher_folder(data() / "PrismLauncher-old", b));

  ::unsetenv("XDG_DATA_HOME");
  // With the variable unset and this file gone, both paths fall back to places below the home. The
  // changed documents path also shows that base() looks everything up again on each call.
  fs::remove(home() / ".config" / "user-dirs.dirs");
  EXPECT_EQ(base().data, home() / ".local/share");
  EXPECT_EQ(base().documents, home() / "Documents");
}

// With no launcher present, detection still succeeds, gives an empty list and logs one line for
// each candidate and one summary.
TEST_F(FakeHome, NothingInstalledLogsTwelveMissingLines) {
  // The capture has to exist before detect() runs, or the lines are gone by the time they are
  // counted.
  const LogCapture log(dir_, "varu_content::import=info");
  EXPECT_TRUE(detect().empty());
  EXPECT_EQ(log.count(": missing"), 12u);
  EXPECT_EQ(log.count("import detection: 12 folders checked in "), 1u);
  EXPECT_EQ(log.count(" ms, 0 launchers, 0 instances shown"), 1u);
}

// Five launcher folders and one stray file stand ready, yet three sources come out: the link leads
// to a folder already read, the MultiMC folder has no settings file, and the CurseForge path is a
// file.
TEST_F(FakeHome, SourcesOnceEachWithTheirStates) {
  // Prism Launcher with a Flatpak folder that is a link to it: one source.
  write_mmc_root(data() / "PrismLauncher", "prismlauncher.cfg", "");
  write_mmc_instance(data() / "PrismLauncher" / "instances", "Pack", "name=Pack\n", kPack);
  // Old is read but can't be imported. It counts among the instances found, not among those shown.
  write_mmc_instance(data() / "PrismLauncher" / "instances", "Old", "name=Old\nInstanceType=Legacy\n", kPack);
  fs::create_directories(home() / ".var/app/org.prismlauncher.PrismLauncher/data");
  fs::create_directory_symlink(data() / "PrismLauncher",
                               home() / ".var/app/org.prismlauncher.PrismLauncher/data/PrismLauncher");
  // PolyMC, a settings-less MultiMC folder, a file where CurseForge would be.
  write_mmc_root(data() / "PolyMC", "polymc.cfg", "");
  write_mmc_instance(data() / "PolyMC" / "instances", "Poly", "name=Poly\n", kPack);
  fs::create_directories(data() / "multimc");
  put_file(home() / "curseforge" / "minecraft", "x");
  // A Minecraft Launcher whose only profile follows the latest release.
  write_profiles_file(home() / ".minecraft", {{"p", R"({"type": "latest-release"})"}});

  const LogCapture log(dir_, "varu_content::import=info");
  // The profile names no version of its own, so the release given here is what its view shows
  // later. The snapshot value is a filler that a release profile must not pick up.
  const ImportContext context{.imported = {}, .latest = game::Latest{.release = "1.21.4", .snapshot = "x"}};
  const std::vector<ImportSource> sources = detect(context);
  ASSERT_EQ(sources.size(), 3u);
  EXPECT_EQ(sources[0].kind, ImportKind::Official);
  EXPECT_EQ(sources[1].name, "Prism Launcher");
  EXPECT_EQ(sources[2].name, "PolyMC");
  // Two found and one shown: the line names the skipped instance with its status and the reason
  // code.
  EXPECT_EQ(log.count("Prism Launcher at " + (data() / "PrismLauncher").string() +
                      ": found 2 instances, 1 shown; Old: unsupported (unsupported_instance_type)"),
            1u);
  // The linked folder still gets a log line although it adds no source.
  EXPECT_EQ(log.count("Prism Launcher (Flatpak) at "), 1u);
  EXPECT_EQ(
      log.count("MultiMC at " + (data() / "multimc").string() + ": no prismlauncher.cfg, polymc.cfg or multimc.cfg"),
      1u);
  EXPECT_EQ(log.count("CurseForge at " + (home() / "curseforge/minecraft").string() + ": a file, not a folder"), 1u);
  // One instance each from the Minecraft Launcher, Prism Launcher and PolyMC; Old is left out of
  // the sum.
  EXPECT_EQ(log.count(" ms, 3 launchers, 3 instances shown"), 1u);

  // Views: only shown records, PolyMC shown as prism, sizes measured.
  const nlohmann::ordered_json poly = import_source_view(sources[2]);
  // The view merges the two kinds, but the key below keeps polymc as its first part, so the same
  // instance name under both launchers can't give equal keys.
  EXPECT_EQ(poly["kind"], "prism");
  ASSERT_EQ(poly["instances"].size(), 1u);
  EXPECT_TRUE(poly["instances"][0]["key"].get<std::string>().starts_with("polymc\x1F"));
  EXPECT_EQ(import_source_view(sources[1])["instances"].size(), 1u);
  const nlohmann::ordered_json official = import_source_view(sources[0]);
  ASSERT_EQ(official["instances"].size(), 1u);
  const nlohmann::ordered_json& latest = official["instances"][0];
  EXPECT_EQ(latest["gameVersion"], "1.21.4");
  // Absent values are left out of the JSON rather than written as null. The search runs over the
  // whole text, so no name in this record may contain that word.
  EXPECT_EQ(latest.dump().find("null"), std::string::npos);
  // Detection has measured the sizes itself; the test never asks for them separately.
  EXPECT_TRUE(latest.contains("sizeBytes"));
}

// An instance whose pack file doesn't parse must not vanish: it moves from the view's instances to
// its unreadable list, with a name, a path and a reason.
TEST_F(FakeHome, ViewNamesTheInstancesThatCouldNotBeRead) {
  // Four Prism instances, one with its mmc-pack.json cut off halfway.
  write_mmc_root(data() / "PrismLauncher", "prismlauncher.cfg", "");
  for (const std::string name : {"One", "Two", "Three"})
    write_mmc_instance(data() / "PrismLauncher/instances", name, "name=" + name + "\n", kPack);
  // Half of the JSON text has no closing brackets, so parsing fails while instance.cfg still gives
  // the name.
  write_mmc_instance(data() / "PrismLauncher/instances", "Cut", "name=Cut\n", kPack.substr(0, kPack.size() / 2));

  const std::vector<ImportSource> sources = detect();
  ASSERT_EQ(sources.size(), 1u);
  const nlohmann::ordered_json view = import_source_view(sources[0]);
  EXPECT_EQ(view["instances"].size(), 3u);
  ASSERT_EQ(view["unreadable"].size(), 1u) << view.dump();
  const nlohmann::ordered_json& cut = view["unreadable"][0];
  EXPECT_EQ(cut["name"], "Cut");
  // The path is the resolved one, so the expectation has to resolve it too in case the temporary
  // folder lies behind a link.
  EXPECT_EQ(cut["path"], fs::canonical(data() / "PrismLauncher/instances/Cut").string());
  // The reason starts with the file at fault; the parser's own words after it are left open.
  EXPECT_TRUE(cut["reason"].get<std::string>().starts_with("mmc-pack.json: ")) << cut.dump();

  // A launcher whose instances all read well has an empty list.
  fs::remove_all(data() / "PrismLauncher/instances/Cut");
  // The key stays present with an empty array, so a reader of the view can loop over it without
  // testing for it first.
  EXPECT_EQ(import_source_view(detect()[0])["unreadable"], nlohmann::ordered_json::array());
}

// Covers a launcher present just as a Flatpak, which keeps the suffix in its name, and a log line
// with more skip reasons than it will list.
TEST_F(FakeHome, FlatpakModrinthAppAndALauncherWithMostInstancesSkipped) {
  // The Modrinth App only as a Flatpak, with one installed profile.
  const fs::path modrinth = home() / ".var/app/com.modrinth.ModrinthApp/data/ModrinthApp";
  put_file(modrinth / "profiles/Survival/options.txt", "fov:1\n");
  // The statements run in this order: both tables have to exist before the row goes in.
  write_sqlite_db(modrinth / "app.db", std::string(kModrinthProfilesTable) + kModrinthSettingsTable +
                                           modrinth_profile_insert({{"path", "'Survival'"},
                                                                    {"install_stage", "'installed'"},
                                                                    {"name", "'Survival'"},
                                                                    {"game_version", "'1.20.1'"},
                                                                    {"mod_loader", "'vanilla'"}}));
  // Twelve Prism instances of which eleven can't be imported.
  write_mmc_root(data() / "PrismLauncher", "prismlauncher.cfg", "");
  write_mmc_instance(data() / "PrismLauncher/instances", "Keep", "name=Keep\n", kPack);
  for (int i = 1; i <= 11; ++i) {
    const std::string name = fmt::format("Old{:02}", i);
    write_mmc_instance(data() / "PrismLauncher/instances", name, "name=" + name + "\nInstanceType=Legacy\n", kPack);
  }

  const LogCapture log(dir_, "varu_content::import=info");
  const std::vector<ImportSource> sources = detect();
  ASSERT_EQ(sources.size(), 2u);
  EXPECT_EQ(sources[0].name, "Prism Launcher");
  // The source keeps all twelve records, the unsupported ones included; the view below cuts them
  // down to the single one that can be shown.
  EXPECT_EQ(sources[0].instances.size(), 12u);
  EXPECT_EQ(sources[1].name, "Modrinth App (Flatpak)");
  EXPECT_EQ(sources[1].kind, ImportKind::ModrinthApp);
  ASSERT_EQ(sources[1].instances.size(), 1u);
  EXPECT_EQ(sources[1].instances[0].name, "Survival");
  EXPECT_EQ(import_source_view(sources[0])["instances"].size(), 1u);

  // The launcher's line names ten of the eleven reasons and counts the last.
  const std::string text = log.text();
  // The full head, path and counts included, finds this launcher's line, so the reasons counted
  // below can't come from another one.
  const std::string head = "Prism Launcher at " + (data() / "PrismLauncher").string() + ": found 12 instances, 1 shown; ";
  const auto at = text.find(head);
  ASSERT_NE(at, std::string::npos) << text;
  // Takes the text up to the line's end. Should the log end without a newline, find gives npos and
  // the oversized length is clamped by substr.
  const std::string line = text.substr(at, text.find('\n', at) - at);
  EXPECT_TRUE(line.ends_with(": unsupported (unsupported_instance_type); 1 more")) << line;
  std::size_t reasons = 0;
  // Counts how often the code occurs, starting again one character after each hit. Ten named
  // reasons and "1 more" make up the eleven skipped instances.
  for (auto p = line.find("unsupported_instance_type"); p != std::string::npos;
       p = line.find("unsupported_instance_type", p + 1))
    ++reasons;
  EXPECT_EQ(reasons, 10u) << line;
  EXPECT_EQ(log.count("Modrinth App (Flatpak) at " + modrinth.string() + ": found 1 instance"), 1u);
  EXPECT_EQ(log.count(" ms, 2 launchers, 2 instances shown"), 1u);
}

// Compares whole dumps, so the order of the keys is part of what is checked, as well as which keys
// are left out.
TEST(ImportViews, ExactJson) {
  // These paths need not exist, as the view is built from the record alone. The expected key joins
  // the kind, /l and /l/g with U+001F; the source id p doesn't appear in it.
  ImportedInstance r = new_imported_instance(ImportKind::Official, "/l", std::string("p"), "/l/g", "Latest");
  r.folder_key = "/l/g";
  // Without a game version the view shows latest-snapshot in its place.
  r.follows_latest = FollowsLatest::Snapshot;
  // Zero counts as no time, so the first dump has no lastPlayedAt.
  r.last_played = 0;
  EXPECT_EQ(import_instance_view(r).dump(),
            "{\"key\":\"official\\u001f/l\\u001f/l/g\",\"name\":\"Latest\",\"gameVersion\":\"latest-snapshot\","
            "\"loader\":{\"kind\":\"vanilla\"},\"path\":\"/l/g\",\"status\":\"ready\"}");
  // A concrete version wins over follows_latest, which is still set to the snapshot here.
  r.game_version = "1.20.1";
  r.loader = ImportedLoader{game::Loader::Fabric, "0.15.7"};
  r.mods_count = 3;
  // In UTC this is 2023-11-14T22:13:20Z, the text expected below.
  r.last_played = 1'700'000'000;
  r.status = ImportStatus::AlreadyImported;
  r.imported_as = "mine";
  r.icon = import_icon::File{"/l/icon.png"};
  r.size_bytes = 42;
  EXPECT_EQ(import_instance_view(r).dump(),
            "{\"key\":\"official\\u001f/l\\u001f/l/g\",\"name\":\"Latest\",\"gameVersion\":\"1.20.1\","
            "\"loader\":{\"kind\":\"fabric\",\"version\":\"0.15.7\"},\"path\":\"/l/g\",\"modsCount\":3,"
            "\"lastPlayedAt\":\"2023-11-14T22:13:20Z\",\"status\":\"already_imported\",\"importedAs\":\"mine\","
            "\"iconPath\":\"/l/icon.png\",\"sizeBytes\":42}");
  // An icon held as bytes has no path to show, so iconPath disappears again.
  r.icon = import_icon::Image{"\x89PNG"};
  // This is the first second of the year 10000. RFC 3339 has four digits for the year, so the view
  // drops the time instead of writing one that can't be read back.
  r.last_played = 253'402'300'800;
  EXPECT_FALSE(import_instance_view(r).contains("iconPath"));
  EXPECT_FALSE(import_instance_view(r).contains("lastPlayedAt"));

  // Seven kinds map to five names: PolyMC is shown as prism and a plain folder as official. The
  // view's kind can't be turned back into the record's kind.
  const struct {
    ImportKind kind;
    const char* shown;
  } kinds[] = {{ImportKind::Official, "official"},    {ImportKind::Prism, "prism"},
               {ImportKind::MultiMc, "multimc"},      {ImportKind::PolyMc, "prism"},
               {ImportKind::ModrinthApp, "modrinth"}, {ImportKind::CurseForge, "curseforge"},
               {ImportKind::Folder, "official"}};
  for (const auto& k : kinds) EXPECT_EQ(source_view_kind(k.kind), k.shown);
}

// Pins the wording that the log tests above rely on, without running a detection.
TEST(ImportProbeLines, FoundTexts) {
  ProbeLine line{.name = "Prism Launcher", .path = "/p", .state = ProbeLine::State::Found, .records = 12, .shown = 1};
  // Eleven reasons are one more than the text lists, so ten are spelled out and the rest becomes
  // "; 1 more".
  for (int i = 1; i <= 11; ++i) line.skip_reasons.push_back("I" + std::to_string(i) + ": still installing");
  std::string expected = "found 12 instances, 1 shown";
  for (int i = 1; i <= 10; ++i) expected += "; I" + std::to_string(i) + ": still installing";
  EXPECT_EQ(probe_state_text(line), expected + "; 1 more");
  // When all records are shown, the part with the shown count is dropped.
  line.records = line.shown = 3;
  line.skip_reasons.clear();
  EXPECT_EQ(probe_state_text(line), "found 3 instances");
  // One takes the singular, while zero below takes the plural.
  line.records = line.shown = 1;
  EXPECT_EQ(probe_state_text(line), "found 1 instance");
  line.records = line.shown = 0;
  EXPECT_EQ(probe_state_text(line), "found 0 instances");
}

// A record matches an earlier import by its folder first, then by kind and source id together, and
// the second way counts only if it points at a single record.
TEST(ImportMarks, FolderFirstThenKindAndSourceIdOnce) {
  TempDir dir;
  fs::create_directories(dir / "here");
  // Sets folder_key by hand because most of these folders don't exist. The folder is passed on as
  // a copy, not moved, since it is needed again for the key.
  const auto record = [](ImportKind kind, std::string source_id, std::string folder) {
    ImportedInstance r = new_imported_instance(kind, "/root", std::move(source_id), folder, "n");
    r.folder_key = folder;
    return r;
  };
  // Two sources, so that the id "twice" turns up in both and uniqueness has to be judged across
  // all of them.
  std::vector<ImportSource> sources(2);
  sources[0].instances = {record(ImportKind::Prism, "uuid-1", (dir / "here").string()),
                          record(ImportKind::Prism, "uuid-2", "/moved/b"),
                          record(ImportKind::Prism, "twice", "/moved/c")};
  sources[1].instances = {record(ImportKind::Prism, "twice", "/moved/d"),
                          record(ImportKind::ModrinthApp, "uuid-2", "/moved/e")};
  // Its id uuid-2 equals that of a Prism import, but its kind differs, so it must stay unmarked
  // and keep this status.
  sources[1].instances[1].status = ImportStatus::Incomplete;
  // The first two entries name the same existing folder, and the earlier one wins. "moved" finds
  // uuid-2 by kind and id although its folder is gone. "ambiguous" fits two records and marks
  // neither. "plain" carries uuid-1 under another kind, so it has no claim on the first record.
  const std::vector<ExistingImport> imported = {
      {.instance = "first", .folder = dir / "here", .source_id = "x", .kind = ImportKind::Prism},
      {.instance = "second", .folder = dir / "here", .source_id = "x", .kind = ImportKind::Prism},
      {.instance = "moved", .folder = dir / "gone", .source_id = "uuid-2", .kind = ImportKind::Prism},
      {.instance = "ambiguous", .folder = dir / "gone2", .source_id = "twice", .kind = ImportKind::Prism},
      {.instance = "plain", .folder = dir / "gone3", .source_id = "uuid-1", .kind = ImportKind::Folder},
  };
  mark_already_imported(sources, imported);
  // The ids uuid-1 and x differ, so the folder alone made this match.
  EXPECT_EQ(sources[0].instances[0].imported_as, "first");
  EXPECT_EQ(sources[0].instances[0].status, ImportStatus::AlreadyImported);
  EXPECT_EQ(sources[0].instances[1].imported_as, "moved");
  EXPECT_FALSE(sources[0].instances[2].imported_as);
  EXPECT_FALSE(sources[1].instances[0].imported_as);
  EXPECT_EQ(sources[1].instances[1].status, ImportStatus::Incomplete);
}

// The numbers in the comments below are those of the rules, tried in order, the first that holds
// deciding the kind. Each folder here is built to reach a certain rule.
TEST_F(FakeHome, PickedFoldersByTheFirstRuleThatHolds) {
  const fs::path p = dir_ / "picked";
  // 1: an instance of a known launcher root, narrowed; the same instance
  // copied elsewhere is read alone and loses its commands.
  const fs::path prism = data() / "PrismLauncher";
  // This root lies at one of the candidate places of the fake home, which makes the instances
  // below it part of a known launcher. The copy under picked has no such root above it.
  write_mmc_root(prism, "prismlauncher.cfg", "");
  write_mmc_instance(prism / "instances", "A", "name=A\nPreLaunchCommand=echo hi\nOverrideCommands=true\n", kPack);
  write_mmc_instance(prism / "instances", "B", "name=B\n", kPack);
  write_mmc_instance(p / "copy" / "x", "A", "name=A\nPreLaunchCommand=echo hi\nOverrideCommands=true\n", kPack);
  // 3, 4, 5: Modrinth App, a CurseForge instance and root, an empty Instances.
  write_sqlite_db(p / "Modrinth" / "app.db", std::string(kModrinthProfilesTable) + kModrinthSettingsTable);
  write_curseforge_instance(p / "CF", "One", R"({"name": "One", "gameVersion": "1.20.1"})");
  // Two instances in one root show that picking one of them narrows the source, while picking the
  // root gives both.
  write_curseforge_instance(p / "CF", "Two", R"({"name": "Two", "gameVersion": "1.20.1"})");
  fs::create_directories(p / "EmptyCF" / "Instances");
  // The empty Instances folder holds nothing to read, and this saves folder then lets the pick
  // count as a plain game folder.
  fs::create_directories(p / "EmptyCF" / "saves");
  // 7, 8: a Minecraft Launcher folder, a plain game folder, nothing at all.
  write_profiles_file(p / "mc", {{"p", R"({"name": "Mine", "lastVersionId": "1.20.1"})"}});
  put_file(p / "plain" / "options.txt", "fov:1\n");
  fs::create_directories(p / "nothing" / "stuff");

  // The names are compared as a list, so their order counts as well. Picking A, or the .minecraft
  // inside it, must give A without B although the whole root is known.
  const struct {
    fs::path folder;
    ImportKind kind;
    std::vector<std::string> names;
  } cases[] = {
      {prism / "instances" / "A", ImportKind::Prism, {"A"}},
      {prism / "instances" / "A" / ".minecraft", ImportKind::Prism, {"A"}},
      {prism, ImportKind::Prism, {"A", "B"}},
      {p / "copy" / "x" / "A", ImportKind::Prism, {"A"}},
      {p / "CF" / "Instances" / "Two", ImportKind::CurseForge, {"Two"}},
      {p / "CF", ImportKind::CurseForge, {"One", "Two"}},
      {p / "EmptyCF", ImportKind::Folder, {"EmptyCF"}},
      {p / "mc", ImportKind::Official, {"Mine"}},
      {p / "plain", ImportKind::Folder, {"plain"}},
  };
  // The first failed pick ends the test, as the source is read right after; a wrong kind or name
  // is reported and the loop goes on.
  for (const auto& c : cases) {
    auto source = pick(c.folder);
    ASSERT_TRUE(source) << c.folder << ": " << source.error().to_string();
    std::vector<std::string> names;
    for (const ImportedInstance& r : source->instances) {
      names.push_back(r.name);
      EXPECT_EQ(r.kind, c.kind) << c.folder;
    }
    EXPECT_EQ(names, c.names) << c.folder;
  }
  EXPECT_TRUE(pick(prism / "instances" / "A")->instances[0].hooks);
  // Copies the record out, because the result it comes from is gone at the end of this statement.
  const ImportedInstance copied = pick(p / "copy" / "x" / "A")->instances[0];
  EXPECT_FALSE(copied.hooks);
  // Dropping the commands is not silent: the record carries a notice for the user.
  EXPECT_NE(std::ranges::find(copied.notices, "commands_not_imported"), copied.notices.end());

  const auto unknown = pick(p / "nothing");
  ASSERT_FALSE(unknown);
  // get_if gives null for another kind of error, so the check below has to come before the code is
  // read.
  const auto* area = std::get_if<core::AreaError>(&unknown.error().variant());
  ASSERT_NE(area, nullptr);
  EXPECT_EQ(area->said.code, "import_folder_unknown");
  EXPECT_TRUE(area->detail->starts_with("Looked for instance.cfg or prismlauncher.cfg"));

  // The database has its tables but no rows. The launcher is recognised, so the error says it is
  // empty instead of calling the folder unknown.
  const auto empty = pick(p / "Modrinth");
  ASSERT_FALSE(empty);
  area = std::get_if<core::AreaError>(&empty.error().variant());
  ASSERT_NE(area, nullptr);
  EXPECT_EQ(area->said.code, "import_folder_empty");
  EXPECT_EQ(area->said.english, "Modrinth App has no instance to import here.");
}

// Sizes come with detection, and a spent time budget takes them away again rather than failing the
// call.
TEST_F(FakeHome, SizesWithinTheBudget) {
  write_mmc_root(data() / "PrismLauncher", "prismlauncher.cfg", "");
  const fs::path inst = write_mmc_instance(data() / "PrismLauncher" / "instances", "Pack", "name=Pack\n", kPack);
  put_file(inst / ".minecraft" / "options.txt", "12345");
  put_file(inst / ".minecraft" / "saves" / "W" / "level.dat", "123");
  put_file(inst / ".minecraft" / "logs" / "latest.log", "not counted");
  std::vector<ImportSource> sources = detect();
  ASSERT_EQ(sources.size(), 1u);
  // Five bytes of options.txt and three of level.dat. The log file is left out, and so are
  // instance.cfg and mmc-pack.json, which lie outside .minecraft.
  EXPECT_EQ(sources[0].instances[0].size_bytes, 8u);
  // A negative budget is used up before the first file. The call still succeeds, and the size
  // measured earlier is cleared instead of being kept as if it were current.
  ASSERT_TRUE(fill_sizes(sources, std::chrono::milliseconds(-1)));
  EXPECT_EQ(sources[0].instances[0].size_bytes, std::nullopt);
}

}  // namespace
}  // namespace varu::content
