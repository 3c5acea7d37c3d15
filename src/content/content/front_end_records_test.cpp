// The content records the launcher answers the front end (an instance's
// content, its health, added files, Modrinth's projects, versions and search
// pages, a followed modpack's state and versions, the launcher's pack, and an
// instance's share links), one sample of each written by the
// real writers, held to web/tests/records/content.json: the web suite holds
// web/src/lib/types.ts to that file, so a key a writer adds, drops or renames
// shows up there. Each record has a full sample (every optional value set)
// and, where values may be left out, a bare one.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "content/compat/check_answer.h"
#include "content/compat/health.h"
#include "content/content/add.h"
#include "content/content/listing.h"
#include "content/import/detect.h"
#include "content/modrinth/search.h"
#include "content/modrinth/views.h"
#include "content/mrpack/backup.h"
#include "content/mrpack/export.h"
#include "content/mrpack/followed_updates.h"
#include "content/mrpack/link.h"
#include "content/mrpack/preview.h"
#include "content/mrpack/version_list.h"
#include "content/pack/boost_overlaps.h"
#include "content/pack/optimized.h"
#include "content/retarget/plan.h"
#include "content/retarget/undo.h"
#include "content/share/draft.h"
#include "content/share/holders.h"
#include "content/share/records.h"
#include "content/share/update_plan.h"
#include "game/instance/instance_config.h"
#include "game/state/game.h"
#include "tests/support/committed_file.h"
#include "tests/support/temp_dir.h"

namespace varu::content {
namespace {

using nlohmann::ordered_json;

// An item holds one issue at a time, so three kinds of issue are spread over the first three items
// and the last has none.
ordered_json content_item_samples() {
  ContentItem full;
  full.file = "sodium.jar.disabled";
  full.kind = ContentFolder::Mods;
  full.enabled = false;
  full.name = "Sodium";
  full.version = "0.6.0";
  full.authors = {"jellysquid"};
  full.description = "Rendering";
  full.icon_path = "/home/player/.cache/varu/icons/sodium.png";
  full.size_bytes = 1048576;
  full.sha1 = std::string(40, 'a');
  full.modrinth = ContentItemLink{"AANobbMI", "tFw0iWAk", "sodium"};
  // The inner optional is written out, as it is for `checked` below, where it is empty; `vanilla`
  // and `bare` leave the field untouched.
  full.update = std::optional<UpdateRef>(UpdateRef{"newer", "0.6.1"});
  full.issue = MetaNotForLoader{{game::Loader::Fabric}, game::Loader::NeoForge};
  ContentItem checked;
  checked.file = "pack.zip";
  checked.kind = ContentFolder::ResourcePacks;
  checked.name = "pack";
  checked.update = std::optional<UpdateRef>();
  checked.issue = MetaOutsideVersions{{"1.20.1"}, "1.21.4"};
  ContentItem vanilla;
  vanilla.file = "old.jar";
  vanilla.name = "old";
  vanilla.issue = MetaNoLoader{};
  ContentItem bare;
  bare.file = "shader.zip";
  bare.kind = ContentFolder::ShaderPacks;
  bare.name = "shader";
  // A link whose last value is absent, against the one in `full` that has all three.
  bare.modrinth = ContentItemLink{"p1", "v1", std::nullopt};
  return ordered_json::array(
      {content_item_json(full), content_item_json(checked), content_item_json(vanilla), content_item_json(bare)});
}

// The strings are made up or fixed, times included, so the written text is the same on every run.
ordered_json project_samples() {
  ProjectView full;
  full.id = "AANobbMI";
  full.slug = "sodium";
  full.project_type = ContentKind::Mod;
  full.title = "Sodium";
  full.description = "Rendering";
  full.body = "# Sodium";
  full.icon_url = "https://cdn.example/sodium.png";
  // The first picture gives every value by position; the second names only its url, so its other
  // members keep their defaults and the writer's handling of them is sampled too.
  full.gallery = {GalleryItemView{"https://cdn.example/g.png", "Shot", true, "A shot", "https://cdn.example/g-raw.png"},
                  GalleryItemView{.url = "https://cdn.example/h.png"}};
  full.categories = {"optimization"};
  full.loaders = {"fabric"};
  full.game_versions = {"1.21.4"};
  full.downloads = 1000;
  full.follows = 10;
  full.license = "LGPL-3.0-only";
  full.license_name = "GNU LGPL";
  full.license_url = "https://example.org/license";
  full.links = ProjectLinks{"https://example.org/src", "https://example.org/issues", "https://example.org/wiki",
                            "https://discord.example/sodium"};
  full.client_side = SideSupport::Required;
  full.server_side = SideSupport::Unsupported;
  full.published = "2026-01-01T00:00:00Z";
  full.updated = "2026-01-02T00:00:00Z";
  full.author = "jellysquid";
  full.author_url = "https://modrinth.example/user/jellysquid";
  full.donation_urls = {DonationUrlView{"patreon", "https://patreon.example/j"}};
  // Only identity, title and times are set. What the writer does with the remaining defaults, such
  // as empty lists and absent links, is what this sample pins down.
  ProjectView bare;
  bare.id = "p2";
  bare.slug = "bare";
  bare.title = "Bare";
  bare.published = "2026-01-01T00:00:00Z";
  bare.updated = "2026-01-01T00:00:00Z";
  return ordered_json::array({modrinth_project_view_json(full), modrinth_project_view_json(bare)});
}

VersionView full_version() {
  VersionView v;
  v.id = "tFw0iWAk";
  v.project_id = "AANobbMI";
  v.name = "Sodium 0.6.0";
  v.version_number = "0.6.0";
  v.type = VersionChannel::Beta;
  v.game_versions = {"1.21.4"};
  v.loaders = {"fabric"};
  v.date_published = "2026-01-01T00:00:00Z";
  v.downloads = 500;
  v.files = {
      VersionFileView{"sodium-0.6.0.jar", "https://cdn.example/sodium-0.6.0.jar", 1048576, true, std::string(40, 'a')}};
  // One dependency names both a project and a version, the other neither, so both forms of the two
  // optional ids are written.
  v.dependencies = {DependencyView{"P7dR8mSH", "v2", DependencyKind::Required},
                    DependencyView{std::nullopt, std::nullopt, DependencyKind::Incompatible}};
  v.changelog = "Faster";
  return v;
}

// The bare version has no files, dependencies or changelog, and its type stays at the default,
// while the full one sets Beta.
ordered_json version_samples() {
  VersionView bare;
  bare.id = "v3";
  bare.project_id = "p2";
  bare.name = "1.0";
  bare.version_number = "1.0";
  bare.date_published = "2026-01-01T00:00:00Z";
  return ordered_json::array({modrinth_version_view_json(full_version()), modrinth_version_view_json(bare)});
}

ordered_json search_samples() {
  // Filled by position, in the order the struct declares its members. Swapping two members of the
  // same type there would still compile but put these values under other keys.
  SearchHitView full{"AANobbMI",
                     "sodium",
                     SearchProjectType::Mod,
                     "Sodium",
                     "Rendering",
                     "jellysquid",
                     "https://cdn.example/sodium.png",
                     "https://cdn.example/g.png",
                     0x33aaff,
                     1000,
                     10,
                     {"optimization"},
                     {"1.21.4"},
                     {"fabric"},
                     "2026-01-02T00:00:00Z"};
  // Named members leave the rest at their defaults, so pictures, counts and lists are sampled
  // unset.
  SearchHitView bare{.id = "p2",
                     .slug = "bare",
                     .project_type = SearchProjectType::Shader,
                     .title = "Bare",
                     .date_modified = "2026-01-01T00:00:00Z"};
  // The first page holds both hits, the second is a default page without any, so the shape of an
  // empty answer is held to the file as well.
  return ordered_json::array({search_page_json(SearchPage{{full, bare}, 2, 0, 20}), search_page_json(SearchPage{})});
}

// The number serves twice: "1.1" gives the id "v-1.1" and the version number "1.1". Everything
// else is fixed, so two pack versions made here differ in those two values only.
PackVersion pack_version(std::string number) {
  return PackVersion{"v-" + number, number, "1.21.4", game::Loader::Fabric, "0.16.10"};
}

// Each list has exactly one entry, so every kind of change shows its element's shape. The modpack
// status, the update plan and the update report samples all use this value, so an edit here
// changes three records in the committed file.
UpdateReport full_report() {
  return UpdateReport{{"mods/new.jar"},     {Change{"mods/a-1.jar", "mods/a-2.jar"}},
                      {"mods/old.jar"},     3,
                      {"config/kept.toml"}, {"config/replaced.toml"},
                      {"../outside.txt"},   {ReplacedLink{"options.txt", "/mnt/shared/options.txt"}}};
}

// The full status is at 1.1 and its backup goes from 1.0 to 1.1, so the two agree. The bare one
// sets no link, ids or backup, only a name and a version number.
ordered_json modpack_status_samples() {
  ModpackStatus full;
  full.linked = true;
  full.project_id = "1KVo5zza";
  full.version_id = "v-1.1";
  full.name = "Fabulously Optimized";
  full.version_number = "1.1";
  full.updatable = false;
  full.backup = BackupSummary{"2026-01-01T00:00:00Z", pack_version("1.0"), pack_version("1.1"), full_report(), 4096};
  ModpackStatus bare;
  bare.name = "Imported pack";
  bare.version_number = "1.0";
  return ordered_json::array({modpack_status_json(full), modpack_status_json(bare)});
}

// Shared by the check answer and the retarget plan, so a change to these values shows up in both
// records.
PlannedInstall full_planned() {
  return PlannedInstall{"AANobbMI", "tFw0iWAk", "Sodium", "0.6.0", "beta", "0.5.0", true};
}

// The two answers are opposites: `full` lists problems and leaves `ok` at its default, `bare` sets
// `ok` and lists nothing.
ordered_json check_answer_samples() {
  CheckAnswer full;
  full.checked = true;
  full.problems = {Why{why::NoLoader{"1.21.4"}}};
  // The first option fills all three of its lists, the second leaves them empty, so the writer's
  // output for an option without files is covered.
  full.options = {CheckOption{OptionKind::WithOthers,
                              {full_planned()},
                              {FileRef{"lithium.jar.disabled", "Lithium"}},
                              {FileRef{"old.jar", "Old"}}},
                  CheckOption{OptionKind::Anyway, {}, {}, {}}};
  full.held_back = {
      HeldBack{"P7dR8mSH", "Fabric API", "0.100.0", "0.110.0", Why{why::NotMadeFor{game::Loader::Forge}}}};
  full.warnings = {Why{why::NotMadeFor{game::Loader::Quilt}}};
  CheckAnswer bare;
  bare.checked = true;
  bare.ok = true;
  return ordered_json::array({check_answer_json(full), check_answer_json(bare)});
}

// The bare plan has a game version but no loader, loader version or changes, which samples the
// absent values next to the filled ones.
ordered_json retarget_samples() {
  RetargetPlan full;
  full.game_version = "1.21.4";
  full.loader = game::Loader::Fabric;
  full.loader_version = "0.16.10";
  full.changes = {full_planned()};
  full.kept = {"Lithium"};
  full.turned_off = {TurnedOffMod{"old.jar", "Old", Why{why::NoLoader{"1.21.4"}}}};
  full.unchecked = {FileRef{"local.jar", "Local"}};
  full.left_off = 1;
  full.turned_on = {FileRef{"back.jar.disabled", "Back"}};
  full.pack = true;
  full.leaves_pack = true;
  RetargetPlan bare;
  bare.game_version = "1.21.4";
  return ordered_json::array({retarget_plan_json(full), retarget_plan_json(bare)});
}

// One source holds three instances in different conditions: already imported with every value set,
// plain with the optional values left out, and unreadable with an error. The other source holds no
// instance at all.
ordered_json import_source_samples() {
  ImportedInstance full;
  full.kind = ImportKind::Prism;
  full.source_root = "/home/player/.local/share/PrismLauncher";
  full.source_id = "Survival";
  full.game_dir = "/home/player/.local/share/PrismLauncher/instances/Survival/minecraft";
  full.folder_key = "/home/player/.local/share/PrismLauncher/instances/Survival";
  full.name = "Survival";
  full.game_version = "1.21.4";
  full.loader = ImportedLoader{game::Loader::Fabric, "0.16.10"};
  full.icon = import_icon::File{"/home/player/.local/share/PrismLauncher/icons/grass.png"};
  full.last_played = 1767225600;
  full.size_bytes = 1048576;
  full.mods_count = 12;
  full.status = ImportStatus::AlreadyImported;
  full.imported_as = "i1";
  ImportedInstance bare;
  bare.kind = ImportKind::Prism;
  bare.source_root = full.source_root;
  bare.source_id = "Plain";
  bare.game_dir = "/home/player/.local/share/PrismLauncher/instances/Plain/minecraft";
  bare.folder_key = "/home/player/.local/share/PrismLauncher/instances/Plain";
  bare.name = "Plain";
  bare.game_version = "1.21.4";
  // Copied only once `bare` is complete, so it keeps that instance's folders and game version; id,
  // name, status and error are all that differ. A value added to `bare` after this line would not
  // reach it.
  ImportedInstance broken = bare;
  broken.source_id = "Broken";
  broken.name = "Broken";
  broken.status = ImportStatus::Unreadable;
  broken.error = "instance.cfg: Permission denied";
  const ImportSource full_source{
      "Prism Launcher", "/home/player/.local/share/PrismLauncher", {full, bare, broken}, ImportKind::Prism};
  const ImportSource bare_source{"Minecraft folder", "/home/player/.minecraft", {}, ImportKind::Official};
  return ordered_json::array({import_source_view(full_source), import_source_view(bare_source)});
}

// Built from Version, not the VersionView used above, so the channel is the string "release" here
// and not an enum value.
ordered_json modpack_versions_samples() {
  Version v;
  v.id = "v-1.1";
  v.project_id = "1KVo5zza";
  v.name = "Fabulously Optimized 1.1";
  v.version_number = "1.1";
  v.date_published = "2026-01-02T00:00:00Z";
  v.version_type = "release";
  v.game_versions = {"1.21.4"};
  v.loaders = {"fabric"};
  v.downloads = 10;
  v.files = {VersionFile{"https://cdn.example/fo-1.1.mrpack", "fo-1.1.mrpack", FileHashes{std::string(40, 'b'), {}},
                         2048, true, std::nullopt}};
  // The id beside the list matches the one version in it. The second sample is a default list,
  // with no versions.
  return ordered_json::array({modpack_versions_json(ModpackVersionList{{v}, "v-1.1"}),
                              modpack_versions_json(ModpackVersionList{})});
}

// Both runs use the same two-mod set and game version, so the records differ only through their
// reports: one mod added and one left out with its reason, or both added. Only the outcome's
// record part is kept.
ordered_json pack_outcome_samples() {
  const PackSet set{{"1.21.4"},
                    {PackMod{"AANobbMI", "sodium", "Sodium", "Rendering"},
                     PackMod{"gvQqBUqZ", "lithium", "Lithium", "Game logic"}}};
  PackReport left;
  left.added = {"lithium"};
  left.left_out = {LeftOutEntry{"Sodium", Why{why::NoVersion{"Sodium", "1.21.4", game::Loader::Fabric}}}};
  PackReport all;
  all.added = {"sodium", "lithium"};
  return ordered_json::array({pack_run_outcome(set, left, "1.21.4").record, pack_run_outcome(set, all, "1.21.4").record});
}

// The link ends in the same code as the first value, so change both together. The times and the
// 64-letter hash are constants, not computed, which keeps the samples stable.
Sent sent_sample() {
  return Sent{"ABCD1234",
              "https://share.example/ABCD1234",
              "secret-edit-token",
              2,
              std::string(64, 'f'),
              ShareOptions{{"config/sodium.json"}, SpecServer{"play.example.org", "Hub"}, "Steve"},
              "2026-01-01T00:00:00Z",
              "2026-01-02T00:00:00Z"};
}

// An instance's share records and its config files, as the commands read
// them from a data folder: "shared" sent a link that "copy" holds too and
// came from another; "plain" has neither.
struct ShareFolder {
  // Declared first because members are initialized in this order and `paths` is built from it.
  // Destruction runs the other way, so this folder's hold on `game` is released before `dir` goes.
  varu::testing::TempDir dir;
  core::Paths paths{dir.path() / "data"};
  std::shared_ptr<game::Game> game;

  // Writes all files first and creates the game last, so whatever it reads on creation is already
  // there. The checks are EXPECT ones because gtest's ASSERT macros return from the function and
  // can't be used in a constructor; after a failed write the remaining steps still run.
  ShareFolder() {
    for (const std::string id : {"shared", "copy", "plain"})
      EXPECT_TRUE(game::write_config_blocking(paths, id, game::new_instance_config(id, "1.21.4")));
    // The same record goes to two instances, which is what makes one link have two holders.
    EXPECT_TRUE(write_sent(instance_share_dir(paths, "shared"), sent_sample()));
    EXPECT_TRUE(write_sent(instance_share_dir(paths, "copy"), sent_sample()));
    EXPECT_TRUE(write_received(instance_share_dir(paths, "shared"),
                               Received{"WXYZ9876", 3, SpecServer{"play.example.org", "Hub"}, "2026-01-03T00:00:00Z"}));
    const auto game_dir = game::instance_game_dir(paths, "shared");
    // Must come before the writes below, since an ofstream doesn't create missing folders.
    std::filesystem::create_directories(game_dir / "config");
    std::ofstream(game_dir / "options.txt") << "fov:0.5\n";
    // Each stream is a temporary that closes at the end of its statement, so the bytes are written
    // out before the game is created. This file has 70,000 bytes against 8 in options.txt, giving
    // the listing two very different sizes.
    std::ofstream(game_dir / "config" / "sodium.json") << std::string(70'000, ' ');
    game = game::Game::create(game::GameOptions{.paths = paths});
  }
};

// A state that can't be read fails the test and is also left out of the array, so the other
// instance is still sampled. The error text is streamed only when the check fails, so error()
// isn't called on a good result.
ordered_json share_state_samples(const ShareFolder& folder) {
  ordered_json out = ordered_json::array();
  for (const char* id : {"shared", "plain"}) {
    auto state = share_state(*folder.game, id);
    EXPECT_TRUE(state) << state.error().to_string();
    if (state) out.push_back(*state);
  }
  return out;
}

// Reads "shared" alone, as it is the only instance given game files.
ordered_json share_config_file_samples(const ShareFolder& folder) {
  auto files = share_config_files(*folder.game, "shared");
  EXPECT_TRUE(files) << files.error().to_string();
  // On failure the expectation has already been recorded; the empty array only lets the remaining
  // samples be built.
  return files ? *files : ordered_json::array();
}

ordered_json share_draft_samples() {
  Spec full;
  full.name = "Sky";
  full.icon = "grass";
  full.minecraft = "1.21.4";
  full.loader = SpecLoader{SpecLoaderKind::Fabric, "0.16.10"};
  // One entry for each of four content kinds, with the resource pack alone having its last flag
  // false. The hashes are 40 repeated letters, the length of a SHA-1 in hex, and differ so that
  // entries can be told apart.
  full.content = {SpecContent{SpecContentKind::Mod, "AANobbMI", "tFw0iWAk", std::string(40, 'a'), "sodium.jar", true},
                  SpecContent{SpecContentKind::ResourcePack, "p1", "v1", std::string(40, 'c'), "pack.zip", false},
                  SpecContent{SpecContentKind::Shader, "p2", "v2", std::string(40, 'd'), "shader.zip", true},
                  SpecContent{SpecContentKind::DataPack, "p3", "v3", std::string(40, 'e'), "data.zip", true}};
  full.missing = {SpecMissing{SpecContentKind::Mod, "local.jar", "Local"}};
  full.files = {SpecFile{"options.txt", "fov:0.5\n"}};
  full.server = SpecServer{"play.example.org", "Hub"};
  full.shared_by = "Steve";
  // Has only a name and a game version: no icon, loader, content, files, server or sender.
  Spec bare;
  bare.name = "Bare";
  bare.minecraft = "1.21.4";
  return ordered_json::array({share_draft_json(full), share_draft_json(bare)});
}

// Collects every sample under its record's name. An ordered_json object keeps its keys in
// insertion order, so the order of the assignments here, and of the samples within each array, is
// part of the resulting text.
ordered_json samples() {
  ordered_json out = ordered_json::object();
  AddResult added;
  added.added = {AddedFile{"sodium.jar", true, ContentFolder::Mods}};
  added.skipped = {{"notes.txt", "not_content"}};
  out["AddFilesResult"] = ordered_json::array({add_result_json(added), add_result_json(AddResult{})});
  out["BoostOverlap"] = ordered_json::array(
      {boost_overlap_json(BoostOverlap{"AANobbMI", "sodium", "Sodium", {"mipmaps", "zip-index"}})});
  ModHealth health;
  health.problems = {Why{why::NoLoader{"1.21.4"}}};
  health.warnings = {Why{why::NotMadeFor{game::Loader::Quilt}}};
  health.checked = true;
  out["CheckAnswer"] = check_answer_samples();
  out["ContentHealth"] = ordered_json::array({mod_health_answer_json(health)});
  out["ContentItem"] = content_item_samples();
  out["ExportResult"] = ordered_json::array(
      {exported_pack_json(ExportedPack{
           "/home/player/Sky.mrpack", 3, 2, 2500000, true, {LeftOutLink{"saves/link", LeftOutKind::Folder}}}),
       exported_pack_json(ExportedPack{.path = "/home/player/Bare.mrpack"})});
  out["ImportSourceView"] = import_source_samples();
  out["ModpackStatus"] = modpack_status_samples();
  out["ModpackVersions"] = modpack_versions_samples();
  // The pack's only set covers 1.21.4. Asking for that version and then for "1.0", which no set
  // lists, samples both a match and a miss.
  const PackDefinition pack{"varu-optimized",
                            "Varu Optimized",
                            3,
                            "fabric",
                            {PackSet{{"1.21.4"}, {PackMod{"AANobbMI", "sodium", "Sodium", "Rendering"}}}}};
  out["PackOptimized"] = ordered_json::array(
      {pack_optimized_json(pack, std::string("1.21.4")), pack_optimized_json(pack, std::string("1.0"))});
  out["PackOutcome"] = pack_outcome_samples();
  out["PackUpdate"] = ordered_json::array({pack_update_json(PackUpdate{"i1", "v-1.0", "v-1.1", "1.1"})});
  // Vanilla has no loader version, and the id is absent too, so both optional values of a pack
  // version are written unset.
  PackVersion bare_version{std::nullopt, "1.0", "1.21.4", game::Loader::Vanilla, std::nullopt};
  out["PackVersion"] = ordered_json::array({pack_version_json(pack_version("1.1")), pack_version_json(bare_version)});
  out["ProjectView"] = project_samples();
  out["RetargetPlan"] = retarget_samples();
  // The second record has neither a loader version nor a count, against 0.16.9 and 3 in the first;
  // the time is the same in both.
  out["RetargetKept"] = ordered_json::array(
      {retarget_kept_json(Before{"1.21.1", game::Loader::Fabric, "0.16.9", 3}, "2026-01-01T00:00:00Z"),
       retarget_kept_json(Before{"1.21.1", game::Loader::Vanilla, std::nullopt, std::nullopt},
                          "2026-01-01T00:00:00Z")});
  out["SearchPage"] = search_samples();
  // Filled by position, so the order of the last three numbers matters: swapping them would still
  // compile and change the sample.
  UpdatePreview plan{pack_version("1.0"),
                     pack_version("1.1"),
                     true,
                     full_report(),
                     {"config/sodium.json"},
                     {FileReport{"mine.jar", "Mine", {Why{why::NoLoader{"1.21.4"}}}}},
                     2,
                     4096,
                     1024};
  const Sent sent = sent_sample();
  // The next two records are copies that change the options alone. This one clears them all;
  // `unnamed` below keeps the config file and player name but has a server without a name.
  Sent bare_sent = sent;
  bare_sent.options = ShareOptions{};
  Sent unnamed = sent;
  unnamed.options.server = SpecServer{"other.example.org", std::nullopt};
  // Built once and used for both the config file and the state samples, so the two describe the
  // same folder.
  const ShareFolder folder;
  out["ShareConfigFile"] = share_config_file_samples(folder);
  out["ShareDraft"] = share_draft_samples();
  out["ShareSent"] =
      ordered_json::array({write_sent_record(sent), write_sent_record(bare_sent), write_sent_record(unnamed)});
  out["ShareState"] = share_state_samples(folder);
  out["UpdatePlan"] = ordered_json::array({write_update_plan(plan)});
  out["UpdateReport"] = ordered_json::array({update_report_json(full_report()), update_report_json(UpdateReport{})});
  out["VersionView"] = version_samples();
  return out;
}

TEST(FrontEndContentRecords, SamplesMatchTheCommittedFile) {
  // The dump is indented by two spaces and ends in a newline, so the sample is handed over as the
  // text of a whole file. dump throws on invalid UTF-8, so sample strings must be valid. The last
  // argument repeats this suite's name; rename both together.
  testing::expect_record_samples(samples().dump(2) + "\n", "content.json", "varu_content_tests",
                                 "FrontEndContentRecords");
}

}  // namespace
}  // namespace varu::content
