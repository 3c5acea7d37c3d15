/*
 * Writes launcher folders into temporary directories, reads them back and checks the records. The
 * MmcInstance tests call `read_mmc_instance` through a fixture, which hands over root, icons
 * folder and groups directly, so the launcher's settings file plays no part there. The MmcRoot
 * tests cover what lies around an instance: choosing the kind, resolving folders, grouping,
 * ordering and the single picked folder. Several of them compare the directory tree before and
 * after a read, since importing must leave the source as it was.
 */
#include "content/import/mmc.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/import_fixtures.h"
#include "tests/support/temp_dir.h"

namespace varu::content {
namespace {

namespace fs = std::filesystem;
using game::Loader;
using namespace varu::testing;

// The smallest pack that reads as Ready: no loader and no notices. Tests of instance.cfg use it so
// that whatever they see comes from the settings.
const std::string kPack = mmc_pack_json({{.uid = "net.minecraft", .version = "1.20.1"}});

// A root folder in a temporary folder, with helpers that read one instance
// and prove that the read changed nothing.
class MmcInstance : public ::testing::Test {
 protected:
  MmcInstance() { write_mmc_root(root(), "prismlauncher.cfg", ""); }
  fs::path root() const { return dir_ / "Prism"; }
  fs::path instances() const { return root() / "instances"; }
  fs::path icons() const { return root() / "icons"; }

  // Takes the state of the whole temporary folder, not just of the instance, so a stray file
  // beside the root would be noticed too.
  ImportedInstance read(const fs::path& instance, ImportTrust trust = ImportTrust::Trusted,
                        const GroupMap& groups = {}) {
    const TreeState before = tree_state(dir_.path());
    ImportedInstance r = read_mmc_instance(root(), ImportKind::Prism, instance, icons(), groups, trust);
    EXPECT_EQ(tree_state(dir_.path()), before);
    return r;
  }
  // Clears the folder first, so nothing from an earlier call can leak into this one. It leaves the
  // new folder in place afterwards, which lets a test read the same instance again with another
  // trust.
  ImportedInstance read_cfg(const std::string& cfg, const std::string& pack = kPack,
                            ImportTrust trust = ImportTrust::Trusted) {
    fs::remove_all(instances() / "Pack");
    return read(write_mmc_instance(instances(), "Pack", cfg, pack), trust);
  }

  // GoogleTest builds a new fixture for each test, so every test starts with its own folder and an
  // empty launcher root.
  TempDir dir_;
};

TEST_F(MmcInstance, IdentityAndUnreadableFiles) {
  const ImportedInstance no_cfg = read(write_mmc_instance(instances(), "Lost", std::nullopt, kPack));
  EXPECT_EQ(no_cfg.status, ImportStatus::Unreadable);
  EXPECT_EQ(no_cfg.name, "Lost");
  EXPECT_EQ(no_cfg.source_id, "Lost");
  EXPECT_TRUE(no_cfg.error->starts_with("instance.cfg: ")) << *no_cfg.error;
  // Compared with the canonical path because the key has its links resolved, and a temporary
  // directory may itself lie behind a link.
  EXPECT_EQ(no_cfg.folder_key, fs::canonical(instances() / "Lost").string());
  // The pack beside it is valid, but reading ends at the missing instance.cfg, so no version is
  // taken from it.
  EXPECT_EQ(no_cfg.game_version, std::nullopt);

  // The map holds both the folder name and the uuid; "Modded" rather than "Wrong" shows that the
  // folder name is the key. The spaces around the unquoted name are trimmed.
  const ImportedInstance named = read(write_mmc_instance(instances(), "Folder", "name=  My Pack  \nuuid=abc\n", kPack),
                                      ImportTrust::Trusted, {{"Folder", "Modded"}, {"abc", "Wrong"}});
  EXPECT_EQ(named.status, ImportStatus::Ready);
  EXPECT_EQ(named.name, "My Pack");
  EXPECT_EQ(named.source_id, "abc");
  EXPECT_EQ(named.group, "Modded");
  EXPECT_EQ(named.game_dir, instances() / "Folder" / ".minecraft");
  EXPECT_EQ(named.folder_key, fs::canonical(instances() / "Folder").string());
  EXPECT_EQ(named.game_version, "1.20.1");
  // No count at all rather than 0; the instance below, with one jar in its mods folder, gives 1.
  EXPECT_EQ(named.mods_count, std::nullopt);

  fs::create_directories(instances() / "Plain" / "minecraft" / "mods");
  put_file(instances() / "Plain" / "minecraft" / "mods" / "a.jar", "x");
  // The game folder is called `minecraft` and there is no `.minecraft`, which takes the second
  // choice. The empty instance.cfg is valid, and the name falls back to the folder.
  const ImportedInstance plain = read(write_mmc_instance(instances(), "Plain", "", kPack, "minecraft"));
  EXPECT_EQ(plain.name, "Plain");
  EXPECT_EQ(plain.game_dir, instances() / "Plain" / "minecraft");
  EXPECT_EQ(plain.mods_count, 1u);

  // The byte FF can't occur in UTF-8, so the whole file is refused and not just the name.
  const ImportedInstance not_utf8 = read_cfg("name=\xFF\n");
  EXPECT_EQ(not_utf8.status, ImportStatus::Unreadable);
  EXPECT_EQ(not_utf8.error, "instance.cfg: the file is not valid UTF-8");
}

TEST_F(MmcInstance, InstanceTypesAndComponents) {
  // Left without its closing brace on purpose: a case adds either "}" or one more field and then
  // "}".
  const std::string mc = R"({"uid": "net.minecraft", "version": "1.20.1")";
  // The two Legacy cases belong together: with a good pack the instance is Unsupported, without
  // one it is Unreadable but keeps its notice. The last two cases hold LWJGL against the version
  // net.minecraft suggests: 3.3.3 against 3.3.1 is reported, equal versions are not, even when
  // LWJGL is listed first and an unrelated requirement comes before it.
  const struct {
    std::string cfg;
    std::optional<std::string> pack;  // none: no file
    ImportStatus status;
    std::string error;  // prefix, when unreadable
    std::optional<ImportedLoader> loader;
    std::vector<std::string> notices;
  } cases[] = {
      {"InstanceType=OneSix\n", kPack, ImportStatus::Ready, "", std::nullopt, {}},
      {"InstanceType=\n", kPack, ImportStatus::Ready, "", std::nullopt, {}},
      {"InstanceType=Legacy\n", kPack, ImportStatus::Unsupported, "", std::nullopt, {"unsupported_instance_type"}},
      {"InstanceType=Legacy\n",
       std::nullopt,
       ImportStatus::Unreadable,
       "mmc-pack.json: ",
       std::nullopt,
       {"unsupported_instance_type"}},
      {"", R"({"formatVersion": 2})", ImportStatus::Unreadable, "mmc-pack.json: formatVersion 2", std::nullopt, {}},
      {"",
       R"({"formatVersion": 1})",
       ImportStatus::Unreadable,
       "mmc-pack.json: no net.minecraft component",
       std::nullopt,
       {}},
      {"",
       "",
       ImportStatus::Unreadable,
       "mmc-pack.json: EOF while parsing a value at line 1 column 0",
       std::nullopt,
       {}},
      {"",
       R"({"components": []})",
       ImportStatus::Unreadable,
       "mmc-pack.json: missing field `formatVersion` at line 1 column 18",
       std::nullopt,
       {}},
      {"",
       R"({"formatVersion": 1, "components": [)" + mc + R"(}, {"disabled": true}]})",
       ImportStatus::Unreadable,
       "mmc-pack.json: a component has no uid",
       std::nullopt,
       {}},
      {"",
       R"({"formatVersion": 1, "components": [)" + mc + R"(, "disabled": null}]})",
       ImportStatus::Unreadable,
       "mmc-pack.json: invalid type: null, expected a boolean",
       std::nullopt,
       {}},
      {"",
       mmc_pack_json({{.uid = "net.minecraft", .version = "1.20.1"},
                      {.uid = "net.fabricmc.intermediary", .version = "1.20.1"},
                      {.uid = "net.fabricmc.fabric-loader", .version = "0.15.7"}}),
       ImportStatus::Ready,
       "",
       ImportedLoader{Loader::Fabric, "0.15.7"},
       {}},
      {"",
       mmc_pack_json({{.uid = "net.minecraft", .version = "1.20.1"},
                      {.uid = "net.minecraftforge", .version = "47.2.0", .disabled = true},
                      {.uid = "com.mumfrey.liteloader", .version = "1.0"},
                      {.uid = "net.neoforged", .version = " "}}),
       ImportStatus::Ready,
       "",
       ImportedLoader{Loader::NeoForge, std::nullopt},
       {"unsupported_component:com.mumfrey.liteloader"}},
      {"",
       mmc_pack_json({{.uid = "net.minecraft",
                       .version = "1.20.1",
                       .cached_requires_json = R"([{"uid": "org.lwjgl3", "suggests": "3.3.1"}])"},
                      {.uid = "org.lwjgl3", .version = "3.3.3"}}),
       ImportStatus::Ready,
       "",
       std::nullopt,
       {"custom_lwjgl_ignored"}},
      {"",
       mmc_pack_json({{.uid = "org.lwjgl3", .version = "3.3.1"},
                      {.uid = "net.minecraft",
                       .version = "1.20.1",
                       .cached_requires_json = R"([{"uid": "other"}, {"uid": "org.lwjgl3", "suggests": "3.3.1"}])"}}),
       ImportStatus::Ready,
       "",
       std::nullopt,
       {}},
  };
  for (const auto& c : cases) {
    // One case writes no mmc-pack.json; a file left by the case before would hide that.
    fs::remove_all(instances() / "Pack");
    const ImportedInstance r = read(write_mmc_instance(instances(), "Pack", c.cfg, c.pack));
    SCOPED_TRACE(c.cfg + " " + c.pack.value_or("(none)"));
    EXPECT_EQ(r.status, c.status);
    if (c.status == ImportStatus::Unreadable) {
      // Stops the test here, since the next line dereferences the error.
      ASSERT_TRUE(r.error);
      EXPECT_TRUE(r.error->starts_with(c.error)) << *r.error;
    } else {
      // Reached by Unsupported as well as Ready: an unsupported type is no error, and its version
      // is still read.
      EXPECT_EQ(r.error, std::nullopt);
      EXPECT_EQ(r.game_version, "1.20.1");
    }
    // Checked for failures too: an Unreadable record has no loader but may carry the type notice.
    EXPECT_EQ(r.loader, c.loader);
    EXPECT_EQ(r.notices, c.notices);
  }
}

TEST_F(MmcInstance, LaunchSettings) {
  // All overrides are on except the server, and some values are blank, too large or of the wrong
  // type, so one read covers both what is kept and what is left out.
  ImportedInstance r = read_cfg(
      "lastLaunchTime=1700000000999\ntotalTimePlayed=3600\nnotes=line\\none\n"
      "OverrideMemory=true\nMinMemAlloc=512\nMaxMemAlloc=4096\n"
      "OverrideJavaArgs=true\nJvmArgs=-Xmx6G -XX:+UseG1GC\n"
      "OverrideWindow=true\nMinecraftWinWidth=854\nMinecraftWinHeight=99999999999\nLaunchMaximized=true\n"
      "OverrideEnv=true\nEnv=\"{\\\"B\\\":\\\"2\\\",\\\"A\\\":\\\"1\\\",\\\"C\\\":3}\"\n"
      "OverrideCommands=true\nWrapperCommand=gamemoderun\nPreLaunchCommand=\n"
      "OverridePerformance=true\nEnableMangoHud=true\n"
      "JoinServerOnLaunch=false\nJoinServerOnLaunchAddress=mc.example\nJoinWorldOnLaunch=Survival\n"
      "ManagedPack=true\nManagedPackID=\" AABB \"\nManagedPackVersionID=v1\n"
      "UseAccountForInstance=true\n");
  EXPECT_EQ(r.status, ImportStatus::Ready);
  // 1700000000999 ms divided by 1000, with the remainder cut off, not rounded up.
  EXPECT_EQ(r.last_played, 1'700'000'000);
  EXPECT_EQ(r.play_time_seconds, 3600u);
  EXPECT_EQ(r.notes, "line\none");
  EXPECT_EQ(r.memory_min_mb, 512u);
  // MaxMemAlloc says 4096, but -Xmx6G in JvmArgs wins: 6 × 1024 = 6144. The argument is then gone
  // from `jvm_args`, so the limit is not held in two places.
  EXPECT_EQ(r.memory_max_mb, 6144u);
  EXPECT_EQ(r.jvm_args, std::vector<std::string>{"-XX:+UseG1GC"});
  // 99999999999 does not fit in 32 bits, so the height is unset while the width beside it is kept.
  EXPECT_EQ(r.window, (ImportedWindow{.width = 854, .height = std::nullopt, .maximized = true, .fullscreen = false}));
  // Sorted by name although the file has B first, and without C, whose value is a number.
  EXPECT_EQ(r.env, (std::vector<std::pair<std::string, std::string>>{{"A", "1"}, {"B", "2"}}));
  // A blank command is the same as none; the wrapper alone is enough for the hooks to exist.
  EXPECT_EQ(r.hooks, (LaunchHooks{.pre_launch = std::nullopt, .wrapper = "gamemoderun", .post_exit = std::nullopt}));
  EXPECT_EQ(r.performance, (ImportedPerformance{.gamemode = false, .mangohud = true, .dedicated_gpu = false}));
  // The server address is there, but its flag is false, so the world is taken.
  EXPECT_EQ(r.join_on_launch, JoinOnLaunch(join_on_launch::World{"Survival"}));
  // Quotes keep the spaces inside a value. The pack type is not in the file and falls back to
  // "modrinth".
  EXPECT_EQ(r.managed_pack, (ManagedPack{"modrinth", " AABB ", "v1"}));
  // Also shows that the account key at the end of the file leaves no trace.
  EXPECT_TRUE(r.notices.empty());

  // The same folder picked on its own loses its commands.
  r = read(instances() / "Pack", ImportTrust::Untrusted);
  // This read uses the folder that `read_cfg` left behind, so the trust is the one thing that
  // differs. Hooks and environment go together under a single notice.
  EXPECT_EQ(r.hooks, std::nullopt);
  EXPECT_TRUE(r.env.empty());
  EXPECT_EQ(r.notices, std::vector<std::string>{"commands_not_imported"});
  EXPECT_TRUE(r.performance);

  // The counterpart of the first read: flags that are off with values present, and flags that are
  // on with blank or unusable values. Both must leave the fields unset.
  r = read_cfg(
      "lastLaunchTime=999\nOverrideMemory=false\nMinMemAlloc=512\nMaxMemAlloc=4096\n"
      "OverrideEnv=true\nEnv=[1]\nOverrideCommands=true\nWrapperCommand=\n"
      "JoinServerOnLaunch=true\nJoinServerOnLaunchAddress=mc.example:25565\nManagedPack=true\nManagedPackID=\n");
  EXPECT_EQ(r.last_played, std::nullopt);
  EXPECT_EQ(r.memory_min_mb, std::nullopt);
  EXPECT_EQ(r.memory_max_mb, std::nullopt);
  // `[1]` is valid JSON but no object, so it gives no variables.
  EXPECT_TRUE(r.env.empty());
  EXPECT_EQ(r.hooks, std::nullopt);
  // With flag and address both present the server is used, and the port stays part of the address
  // text.
  EXPECT_EQ(r.join_on_launch, JoinOnLaunch(join_on_launch::Server{"mc.example:25565"}));
  // The flag alone does not make a managed pack; its id is blank.
  EXPECT_EQ(r.managed_pack, std::nullopt);
  EXPECT_EQ(r.window, std::nullopt);
  EXPECT_EQ(r.performance, std::nullopt);
}

TEST_F(MmcInstance, JavaPathOnlyFromOutsideTheLauncher) {
  // These files have to exist, as a missing path is dropped before its place matters. `Prism-old`
  // begins with the same letters as the root `Prism`: comparing the paths as plain text would take
  // it for a folder inside the root.
  const fs::path outside = put_file(dir_ / "jdk" / "bin" / "java", "");
  const fs::path inside = put_file(root() / "java" / "bin" / "java", "");
  const fs::path sibling = put_file(dir_ / "Prism-old" / "java", "");
  const std::string on = "OverrideJavaLocation=true\nJavaPath=";
  // `dropped` tells a path that was refused, which gives a notice, from one that was not asked
  // for, which gives none. The same missing path appears twice for this: AutomaticJava=true
  // silences the notice. The case with `..` spells the inside path in a roundabout way.
  const struct {
    std::string cfg;
    std::optional<std::string> java;
    bool dropped;
  } cases[] = {
      {on + outside.string() + "\n", outside.string(), false},
      {on + sibling.string() + "\n", sibling.string(), false},
      {on + inside.string() + "\n", std::nullopt, true},
      {on + (root() / "java" / ".." / "java" / "bin" / "java").string() + "\n", std::nullopt, true},
      {on + "/app/jdk/bin/java\n", std::nullopt, true},
      {on + (dir_ / "missing").string() + "\n", std::nullopt, true},
      {on + (dir_ / "missing").string() + "\nAutomaticJava=true\n", std::nullopt, false},
      {"OverrideJavaLocation=false\nJavaPath=" + outside.string() + "\n", std::nullopt, false},
  };
  for (const auto& c : cases) {
    const ImportedInstance r = read_cfg(c.cfg);
    EXPECT_EQ(r.java_path, c.java) << c.cfg;
    EXPECT_EQ(r.notices, c.dropped ? std::vector<std::string>{"java_path_dropped"} : std::vector<std::string>{})
        << c.cfg;
  }
}

TEST_F(MmcInstance, IconsPatchesAndJarMods) {
  // Both files match the key "pack"; jpeg stands before ico in the reader's list, so it is the one
  // expected.
  put_file(icons() / "pack.jpeg", "j");
  put_file(icons() / "pack.ico", "i");
  // The refused keys point at files that do exist: `sub/x` at this one, `../x` at the x.png in the
  // root, and the backslash key at the file below. A missing icon therefore shows that the key was
  // refused, not that nothing was found.
  put_file(icons() / "sub" / "x.png", "p");
  put_file(root() / "x.png", "p");
  put_file(icons() / "back\\slash.png", "p");
  // The four backslashes are two in instance.cfg and one once its escape is decoded, which matches
  // the file name written above.
  const struct {
    std::string key;
    std::optional<fs::path> icon;
  } cases[] = {
      {"pack", icons() / "pack.jpeg"}, {"sub/x", std::nullopt}, {"../x", std::nullopt},
      {"back\\\\slash", std::nullopt}, {"..", std::nullopt},    {"missing", std::nullopt},
  };
  for (const auto& c : cases) {
    const ImportedInstance r = read_cfg("iconKey=" + c.key + "\n");
    const ImportIcon expected = c.icon ? ImportIcon(import_icon::File{*c.icon}) : ImportIcon();
    EXPECT_EQ(r.icon, expected) << c.key;
  }

  const fs::path inst = write_mmc_instance(instances(), "Patched", "", kPack);
  // An empty `patches` folder changes nothing and must give no notice; the jar in `jarmods` gives
  // one.
  fs::create_directories(inst / "patches");
  put_file(inst / "jarmods" / "a.jar", "x");
  EXPECT_EQ(read(inst).notices, std::vector<std::string>{"jar_mods_ignored"});
  put_file(inst / "patches" / "net.minecraft.json", "{}");
  // With a file in `patches` both notices appear, and their order is fixed: patches before jar
  // mods.
  EXPECT_EQ(read(inst).notices, (std::vector<std::string>{"custom_patches_ignored", "jar_mods_ignored"}));
}

TEST(MmcRoot, SettingsFileFixesTheKind) {
  TempDir dir;
  // `given` is what the caller passes and `kind` what must come out, none meaning no root.
  // prismlauncher.cfg keeps the given kind, even PolyMc; the other two files override it; with
  // several files prismlauncher.cfg comes first, then polymc.cfg.
  const struct {
    std::vector<std::string> files;
    ImportKind given;
    std::optional<ImportKind> kind;
    std::string name;
  } cases[] = {
      {{"prismlauncher.cfg", "multimc.cfg"}, ImportKind::Prism, ImportKind::Prism, "Prism Launcher"},
      {{"prismlauncher.cfg"}, ImportKind::PolyMc, ImportKind::PolyMc, "PolyMC"},
      {{"multimc.cfg"}, ImportKind::Prism, ImportKind::MultiMc, "MultiMC"},
      {{"polymc.cfg", "multimc.cfg"}, ImportKind::Prism, ImportKind::PolyMc, "PolyMC"},
      {{}, ImportKind::Prism, std::nullopt, ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    // A numbered folder for each case, so settings files of one case can't count for the next.
    const fs::path root = dir / std::to_string(n++);
    if (c.files.empty()) fs::create_directories(root / "prismlauncher.cfg");  // a folder of that name makes no root
    for (const std::string& f : c.files) put_file(root / f, "");
    EXPECT_EQ(is_mmc_root(root), c.kind.has_value());
    const auto source = read_mmc_root(root, c.given, "");
    // Stops on a mismatch, so the checks after the `continue` can rely on both the source and the
    // expected kind.
    ASSERT_EQ(source.has_value(), c.kind.has_value());
    if (!source) continue;
    EXPECT_EQ(source->kind, *c.kind);
    EXPECT_EQ(source->name, c.name);
    EXPECT_EQ(source->path, root);
  }
  // A name given by the caller replaces the one derived from the kind.
  put_file(dir / "named" / "multimc.cfg", "");
  EXPECT_EQ(read_mmc_root(dir / "named", ImportKind::Prism, "MultiMC (Flatpak)")->name, "MultiMC (Flatpak)");
}

TEST(MmcRoot, FolderSettings) {
  // This root need not exist: `resolve_root_dir` joins paths without looking at the disk.
  const fs::path root = "/home/u/Prism";
  // An absolute value is taken as it is and a relative one goes below the root. A blank value
  // counts as not given, and so does the same key in another section.
  const struct {
    std::string cfg;
    fs::path instances;
  } cases[] = {
      {"InstanceDir=/srv/mc/instances\n", "/srv/mc/instances"},
      {"InstanceDir=inst\n", root / "inst"},
      {"InstanceDir=\n", root / "instances"},
      {"[Other]\nInstanceDir=/elsewhere\n", root / "instances"},
  };
  for (const auto& c : cases) {
    const qt_ini::Settings s = qt_ini::parse(c.cfg, nullptr);
    EXPECT_EQ(resolve_root_dir(s, root, "InstanceDir", "instances"), c.instances) << c.cfg;
  }
}

TEST(MmcRoot, ListsGroupsAndOrdersInstances) {
  TempDir dir;
  const fs::path root = dir / "Prism";
  // The instances lie outside the root, reached by an absolute InstanceDir, while the relative
  // IconsDir still resolves below the root and not beside the instances.
  const fs::path elsewhere = dir / "elsewhere";
  write_mmc_root(root, "prismlauncher.cfg", "[General]\nInstanceDir=" + elsewhere.string() + "\nIconsDir=pics\n");
  put_file(elsewhere / "instgroups.json",
           R"({"formatVersion": "1", "groups": {"Modded": {"hidden": true, "instances": ["a", "b", "ghost"]},
               "Other": {"instances": []}}})");
  // One of three entries that must not be listed: this plain file, `pack only` without an
  // instance.cfg, and `cfg folder`, where instance.cfg is a directory.
  put_file(elsewhere / "notes.txt", "x");
  put_file(root / "pics" / "ic.png", "p");
  write_mmc_instance(elsewhere, "a", "name=Zed\nlastLaunchTime=5000\niconKey=ic\n", kPack);
  write_mmc_instance(elsewhere, "b", "name=beta\nlastLaunchTime=9000\n", kPack);
  write_mmc_instance(elsewhere, "c", "name=Alpha\nlastLaunchTime=5000\n", kPack);
  write_mmc_instance(elsewhere, "d", "name=Never\n", kPack);
  // The pack is broken JSON, but instance.cfg is fine, so the instance is listed under its own
  // name.
  write_mmc_instance(elsewhere, "e", "name=Also never\n", "{");
  write_mmc_instance(elsewhere, "pack only", std::nullopt, kPack);
  fs::create_directories(elsewhere / "cfg folder" / "instance.cfg");

  const TreeState before = tree_state(dir.path());
  const auto source = read_mmc_root(root, ImportKind::Prism, "");
  EXPECT_EQ(tree_state(dir.path()), before);
  ASSERT_TRUE(source);
  std::vector<std::string> names;
  for (const ImportedInstance& r : source->instances) names.push_back(r.name);
  // beta was played last, at 9 s. Alpha and Zed tie at 5 s and go by name, though their folders
  // are c and a. The two never played follow, again by name, and being Unreadable does not move an
  // instance to the end.
  EXPECT_EQ(names, (std::vector<std::string>{"beta", "Alpha", "Zed", "Also never", "Never"}));
  // Position 0 is folder b, 1 is c and 2 is a; the group lists a and b. Its member `ghost` has no
  // folder and adds nothing.
  EXPECT_EQ(source->instances[0].group, "Modded");
  EXPECT_EQ(source->instances[1].group, std::nullopt);
  EXPECT_EQ(source->instances[2].group, "Modded");
  EXPECT_EQ(source->instances[2].icon, ImportIcon(import_icon::File{root / "pics" / "ic.png"}));
  EXPECT_EQ(source->instances[3].status, ImportStatus::Unreadable);
  EXPECT_EQ(source->instances[2].source_root, root);

  // A damaged group list (groups twice) gives no groups and no error.
  put_file(elsewhere / "instgroups.json", R"({"groups": {"Modded": {"instances": ["a"]}}, "groups": {}})");
  const auto again = read_mmc_root(root, ImportKind::Prism, "");
  ASSERT_TRUE(again);
  for (const ImportedInstance& r : again->instances) EXPECT_EQ(r.group, std::nullopt) << r.name;
}

TEST(MmcRoot, SingleInstanceFolder) {
  TempDir dir;
  const fs::path root = dir / "PrismLauncher";
  // The root is marked as MultiMC, yet the source below comes back as Prism: a picked folder is
  // read without looking at the root's settings file.
  write_mmc_root(root, "multimc.cfg", "");
  put_file(root / "icons" / "ic.png", "p");
  const fs::path inst = write_mmc_instance(root / "instances", "Pack",
                                           "iconKey=ic\nOverrideCommands=true\nPostExitCommand=rm -rf /\n", kPack);
  const TreeState before = tree_state(dir.path());
  // The trailing slash is deliberate; name and root must come out as they would without it.
  const ImportSource source = read_mmc_instance_folder(inst.string() + "/");
  EXPECT_EQ(tree_state(dir.path()), before);
  EXPECT_EQ(source.name, "Prism Launcher");
  EXPECT_EQ(source.kind, ImportKind::Prism);
  EXPECT_EQ(source.path, root);
  ASSERT_EQ(source.instances.size(), 1u);
  EXPECT_EQ(source.instances[0].name, "Pack");
  EXPECT_EQ(source.instances[0].icon, ImportIcon(import_icon::File{root / "icons" / "ic.png"}));
  // The command in the file never reaches the record, and the notice tells that something was left
  // out.
  EXPECT_EQ(source.instances[0].hooks, std::nullopt);
  EXPECT_EQ(source.instances[0].notices, std::vector<std::string>{"commands_not_imported"});

  // The root is two levels up where there are two: `/a/Pack` gives `/`. `/Pack` has just one
  // folder above it, so it is its own root. Neither folder needs to exist for this.
  EXPECT_EQ(read_mmc_instance_folder("/Pack").path, fs::path("/Pack"));
  EXPECT_EQ(read_mmc_instance_folder("/a/Pack").path, fs::path("/"));
}

}  // namespace
}  // namespace varu::content
