/*
 * Pins down the reader rules and the instance record helpers they work with. Text rules run from
 * tables whose rows pair an input with its exact result, and each failure message carries the
 * input or status where one is streamed. Rules that touch the disk build small trees in a TempDir,
 * with links and missing folders, and compare counts, byte sums or resolved paths. Where a test
 * changes one record step by step, later checks depend on the earlier assignments.
 */
#include "content/import/reader_rules.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace varu::content {
namespace {

namespace fs = std::filesystem;
using game::Loader;
using varu::testing::TempDir;

// Kind names must match exactly, so "Prism" and "modrinth" are unknown, while loader names are
// read loosely: " NeoForge " is accepted with its spaces and capitals.
TEST(ImportNames, KindsLoadersAndNames) {
  EXPECT_EQ(import_kind_from_name("modrinth_app"), ImportKind::ModrinthApp);
  EXPECT_EQ(import_kind_from_name("folder"), ImportKind::Folder);
  EXPECT_EQ(import_kind_from_name("Prism"), std::nullopt);
  EXPECT_EQ(import_kind_from_name("modrinth"), std::nullopt);
  // Takes each listed name to its kind and back, which catches a name table that has fallen out of
  // step with the enum.
  for (std::size_t i = 0; i < kImportKindNames.size(); ++i)
    EXPECT_EQ(import_kind_name(*import_kind_from_name(kImportKindNames[i])), kImportKindNames[i]);

  EXPECT_EQ(loader_spec(" NeoForge ", "20.4.1"), (ImportedLoader{Loader::NeoForge, "20.4.1"}));
  EXPECT_EQ(loader_spec("fabric", "  "), (ImportedLoader{Loader::Fabric, std::nullopt}));
  // The version keeps its spaces: blankness is tested, but nothing is trimmed.
  EXPECT_EQ(loader_spec("fabric", " 0.15 "), (ImportedLoader{Loader::Fabric, " 0.15 "}));
  EXPECT_EQ(loader_spec("vanilla", "1.0"), std::nullopt);
  EXPECT_EQ(loader_spec("Minecraft", std::nullopt), std::nullopt);
  EXPECT_EQ(loader_spec("liteloader", "1"), std::nullopt);
  EXPECT_EQ(loader_spec("", "1"), std::nullopt);

  // The rows cover a game version in front, one behind, a dash inside the version, an empty
  // version, two refused loaders and a text without a dash.
  const struct {
    std::string text;
    std::optional<ImportedLoader> loader;
  } dashed[] = {
      {"forge-1.20.1-47.2.0", ImportedLoader{Loader::Forge, "47.2.0"}},
      {"fabric-0.15.7-1.20.1", ImportedLoader{Loader::Fabric, "0.15.7"}},
      {"neoforge-20.4.80-beta", ImportedLoader{Loader::NeoForge, "20.4.80-beta"}},
      {"quilt-", ImportedLoader{Loader::Quilt, std::nullopt}},
      {"vanilla-1.20.1", std::nullopt},
      {"optifine-1.20.1", std::nullopt},
      {"fabric", std::nullopt},
  };
  for (const auto& c : dashed) EXPECT_EQ(loader_from_dashed_text(c.text, "1.20.1"), c.loader) << c.text;

  EXPECT_EQ(clean_import_name("\tMy  Pack\a\n"), "My  Pack");
  // The literal is split because a hex escape takes as many hex digits as follow, and the B would
  // be read as part of \x9F.
  EXPECT_EQ(clean_import_name("\xC2\x85 A\xC2\x9F"
                              "B \xE3\x80\x80"),
            "AB");                                                       // C1 controls go, U+3000 trims
  EXPECT_EQ(clean_import_name("caf\xC3\xA9 \xFF"), "caf\xC3\xA9 \xFF");  // ill-formed bytes stay
}

// The folder key comes last in the instance key, so splitting at the first two U+001F characters
// leaves any further ones inside it.
TEST(ImportNames, InstanceKeyKeepsSeparatorsInTheLastPart) {
  ImportedInstance r = new_imported_instance(ImportKind::Prism, "/home/a/Prism", "Pack", "/nowhere/x", " Pack ");
  EXPECT_EQ(r.name, "Pack");
  EXPECT_EQ(r.folder_key, "/nowhere/x");
  // Puts a separator into the folder key itself. The joined key then holds three of them, yet must
  // split into three parts, not four.
  r.folder_key = "/p/in\x1Fstances/Pack";
  const std::string key = instance_key(r);
  EXPECT_EQ(key, "prism\x1F/home/a/Prism\x1F/p/in\x1Fstances/Pack");
  const auto parts = split_instance_key(key);
  ASSERT_TRUE(parts);
  EXPECT_EQ(parts->kind, "prism");
  EXPECT_EQ(parts->source_root, "/home/a/Prism");
  EXPECT_EQ(parts->folder_key, "/p/in\x1Fstances/Pack");
  // One separator gives only two parts, which is not a key.
  EXPECT_EQ(split_instance_key("prism\x1F/only/two"), std::nullopt);

  r.source_root = fs::path("/bad\xFF");
  // "prism" and its separator take six bytes, so the root starts at 6. The bad byte becomes
  // U+FFFD, three bytes in UTF-8, which with "/bad" makes the seven compared.
  EXPECT_EQ(instance_key(r).substr(6, 7), "/bad\xEF\xBF\xBD");
}

TEST(ImportMemory, ParsesSizesAndJudgesArguments) {
  // The edges sit next to each other: 4294967295m is the largest size accepted, and one MiB more
  // reaches 2^52 bytes. 512K and a bare 1024 are below 1 MiB. The twenty nines overflow while
  // digits are read; 17592186044416t, which is 2^44 with a shift of 40, fails only at the suffix.
  const struct {
    std::string text;
    std::optional<std::uint32_t> mb;
  } sizes[] = {
      {"4G", 4096},
      {" 2g ", 2048},
      {"512m", 512},
      {"4096m", 4096},
      {"1024k", 1},
      {"4294967295m", 4294967295u},
      {"4294967296m", std::nullopt},
      {"512K", std::nullopt},
      {"1024", std::nullopt},
      {"1048576", 1},
      {"4GB", std::nullopt},
      {"1.5g", std::nullopt},
      {"+4g", std::nullopt},
      {"", std::nullopt},
      {"g", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"17592186044416t", std::nullopt},
  };
  for (const auto& c : sizes) EXPECT_EQ(parse_memory_mb(c.text), c.mb) << c.text;

  // Near misses that must pass: no colon after -javaagent, and a lower-case x in -xrun.
  for (const char* ok : {"", "-XX:+UseG1GC", "-javaagent", "-Dfoo=bar", "-xrun"})
    EXPECT_TRUE(jvm_arg_allowed(ok)) << ok;
  for (const char* bad : {"@args.txt", "-javaagent:a.jar", "-agentpath:/x.so", "-agentlib:jdwp", "-Xrunhprof",
                          "-Xbootclasspath/a:x.jar", "-XX:OnError=sh", "-XX:OnOutOfMemoryError=kill",
                          "-XX:VMOptionsFile=f", "-XX:Flags=f", "-Dorg.lwjgl.librarypath=/tmp"})
    EXPECT_FALSE(jvm_arg_allowed(bad)) << bad;
}

TEST(ImportJvmArgs, SplitsAsAShellAndFilters) {
  TempDir dir;
  // A real file, so the last row can show that an existing agent adds no notice, even with "=a=b"
  // behind its path.
  const fs::path agent = dir.write("agent.jar", "x");
  // Kept words are compared after quotes and escapes are gone. "-Xmx4GB" shows that an unreadable
  // size still removes its word, and "-classpath" at the end that a missing value does no harm.
  // The library path is dropped only in its exact spelling with the equals sign.
  const struct {
    std::string text;
    std::vector<std::string> kept;
    std::optional<std::uint32_t> min, max;
    std::vector<std::string> notices;
  } cases[] = {
      {"-Xmx4G -Xms512m \"-Dfoo=a b\" -cp x.jar -XX:+UseG1GC", {"-Dfoo=a b", "-XX:+UseG1GC"}, 512, 4096, {}},
      {"-Xmx4GB", {}, std::nullopt, std::nullopt, {}},
      {"-Xmx2G -Xmx3G -Xmxbad", {}, std::nullopt, 3072, {}},
      {"'it''s'", {"its"}, std::nullopt, std::nullopt, {}},
      {"a\\ b", {"a b"}, std::nullopt, std::nullopt, {}},
      {"\"unterminated", {"unterminated"}, std::nullopt, std::nullopt, {}},
      {"\"\" x", {"", "x"}, std::nullopt, std::nullopt, {}},
      {"\"a\\\"b\" 'c\\d' end\\", {"a\"b", "c\\d", "end"}, std::nullopt, std::nullopt, {}},
      {"  a\u3000b\t", {"a", "b"}, std::nullopt, std::nullopt, {}},
      {"-classpath", {}, std::nullopt, std::nullopt, {}},
      {"-Djava.library.path=/n -Djava.library.path -DJava.library.path=/x",
       {"-Djava.library.path", "-DJava.library.path=/x"},
       std::nullopt,
       std::nullopt,
       {}},
      {"-javaagent:/nowhere/agent.jar=opt",
       {"-javaagent:/nowhere/agent.jar=opt"},
       std::nullopt,
       std::nullopt,
       {"java_agent_path_missing"}},
      {"-javaagent:" + agent.string() + "=a=b",
       {"-javaagent:" + agent.string() + "=a=b"},
       std::nullopt,
       std::nullopt,
       {}},
  };
  for (const auto& c : cases) {
    // Fresh for each row, because split_jvm_args leaves the limits alone when it reads no size and
    // appends to the notices it is given; a value from the last row would otherwise show up in
    // this one.
    std::optional<std::uint32_t> min, max;
    std::vector<std::string> notices;
    EXPECT_EQ(split_jvm_args(c.text, min, max, notices), c.kept) << c.text;
    EXPECT_EQ(min, c.min) << c.text;
    EXPECT_EQ(max, c.max) << c.text;
    EXPECT_EQ(notices, c.notices) << c.text;
  }
}

TEST(ImportJvmArgs, StripCommandsOnlyWhenSomethingWasRemoved) {
  ImportedInstance safe = new_imported_instance(ImportKind::Folder, "/r", "folder", "/r", "x");
  safe.jvm_args = {"-XX:+UseG1GC"};
  safe.notices = {"java_path_dropped"};
  ImportedInstance before = safe;
  strip_commands(safe);
  // Compares the whole record: with nothing to remove, no notice may be added and the unrelated
  // one must stay.
  EXPECT_EQ(safe, before);

  ImportedInstance agent = before;
  // The agent stands between two harmless arguments to show that removal keeps the order of the
  // others.
  agent.jvm_args = {"-Da=1", "-javaagent:/nowhere.jar", "-Db=2"};
  agent.notices = {"java_agent_path_missing", "java_path_dropped"};
  strip_commands(agent);
  EXPECT_EQ(agent.jvm_args, (std::vector<std::string>{"-Da=1", "-Db=2"}));
  // The agent notice goes along with its argument, and the new notice is appended after those that
  // remain.
  EXPECT_EQ(agent.notices, (std::vector<std::string>{"java_path_dropped", "commands_not_imported"}));

  ImportedInstance hooked = before;
  // A wrapper alone counts as hooks. The arguments here are all allowed, so it is the hooks and
  // the environment that trigger the notice.
  hooked.hooks = LaunchHooks{.pre_launch = std::nullopt, .wrapper = "gamemoderun", .post_exit = std::nullopt};
  hooked.env = {{"A", "1"}};
  strip_commands(hooked);
  EXPECT_EQ(hooked.hooks, std::nullopt);
  EXPECT_TRUE(hooked.env.empty());
  EXPECT_EQ(hooked.jvm_args, before.jvm_args);
  EXPECT_EQ(hooked.notices.back(), "commands_not_imported");
}

TEST(ImportRecords, ModrinthLinkAndSkipReason) {
  ImportedInstance r = new_imported_instance(ImportKind::ModrinthApp, "/r", "p", "/r/p", "Old Pack");
  // Only the first row gives a link, with both ids trimmed. Each of the others breaks one
  // condition: the case of the type, a blank version, a blank project, no version, no pack.
  const struct {
    std::optional<ManagedPack> pack;
    std::optional<ModrinthLink> link;
  } links[] = {
      {ManagedPack{"modrinth", " AABB ", " v1 "}, ModrinthLink{"AABB", "v1"}},
      {ManagedPack{"Modrinth", "AABB", "v1"}, std::nullopt},
      {ManagedPack{"modrinth", "AABB", "   "}, std::nullopt},
      {ManagedPack{"modrinth", " ", "v1"}, std::nullopt},
      {ManagedPack{"modrinth", "AABB", std::nullopt}, std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& c : links) {
    r.managed_pack = c.pack;
    EXPECT_EQ(modrinth_link_of(r), c.link);
  }

  // These notices stay on the record for all the rows below, so the table also shows that only the
  // unsupported reason prints them.
  r.notices = {"unsupported_instance_type", "jar_mods_ignored"};
  const struct {
    ImportStatus status;
    std::optional<std::string> error;
    std::optional<std::string> reason;
  } reasons[] = {
      {ImportStatus::Ready, std::nullopt, std::nullopt},
      {ImportStatus::AlreadyImported, std::nullopt, std::nullopt},
      {ImportStatus::Incomplete, std::nullopt, "Old Pack: still installing"},
      {ImportStatus::Unsupported, std::nullopt, "Old Pack: unsupported (unsupported_instance_type, jar_mods_ignored)"},
      {ImportStatus::Unreadable, "bad json", "Old Pack: unreadable (bad json)"},
      {ImportStatus::Unreadable, std::nullopt, "Old Pack: unreadable (unknown error)"},
  };
  for (const auto& c : reasons) {
    r.status = c.status;
    r.error = c.error;
    EXPECT_EQ(skip_reason(r), c.reason) << import_status_name(c.status);
  }
}

TEST(ImportFolders, SkipEntry) {
  // Mixed-case rows such as ".VARU/state" rely on names being lowered before the comparison. The
  // pairs that differ only in a flag show that saves and screenshots depend on the caller, while
  // session.lock is skipped even with saves on. "versionsx/a" and "b.pa" come close to a rule
  // without meeting it.
  const struct {
    std::string path;
    bool saves, screenshots, skipped;
  } cases[] = {
      {"Logs/latest.log", false, false, true},
      {"latest.log", false, false, true},
      {"hs_err_pid4242.log", false, false, true},
      {"HS_ERR_PID1", false, false, true},
      {"webcache2/x", false, false, true},
      {"config/launcher_accounts.json", false, false, true},
      {"config/Launcher_MSA_Credentials.bin", false, false, true},
      {"a/accounts.json", false, false, true},
      {"saves/w/session.lock", true, false, true},
      {"mods/sodium.jar.part", false, false, true},
      {".VARU/state", false, false, true},
      {"a.part", false, false, true},
      {".part", false, false, true},
      {"b.pa", false, false, false},
      {"config/latest.log", false, false, false},
      {"saves/World", false, false, true},
      {"saves/World", true, false, false},
      {"screenshots/a.png", false, false, true},
      {"screenshots/a.png", false, true, false},
      {"mods/sodium.jar", false, false, false},
      {"versionsx/a", false, false, false},
      {"", false, false, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(skip_entry(c.path, c.saves, c.screenshots), c.skipped) << c.path << " " << c.saves << c.screenshots;
}

TEST(ImportFolders, CountsModsAndSizes) {
  TempDir dir;
  const fs::path game = dir / "game";
  // Nothing has been written yet, so there is no mods folder to list; that gives none, not a count
  // of 0.
  EXPECT_EQ(count_mod_files(game), std::nullopt);
  dir.write("game/mods/Sodium.JAR", "1");
  dir.write("game/mods/lithium.jar.disabled", "22");
  dir.write("game/mods/notes.txt", "333");
  dir.write("game/mods/a.jar.bak", "4444");
  // File types aren't looked at, so this folder counts as the third mod, after Sodium.JAR and
  // lithium.jar.disabled.
  fs::create_directory(game / "mods" / "folder.jar");
  EXPECT_EQ(count_mod_files(game), 3u);

  // Each counted file has its own length, from 1 to 7 bytes, so a wrong sum hints at which file
  // was missed or added.
  dir.write("game/options.txt", "55555");
  dir.write("game/logs/latest.log", "skipped");
  dir.write("game/saves/w/level.dat", "666666");
  dir.write("game/screenshots/a.png", "7777777");
  dir.write("outside.bin", "0123456789");
  // Following this link would add ten bytes to the sums.
  fs::create_symlink(dir / "outside.bin", game / "link.bin");
  // Points to the folder that contains the game folder, so a walk that followed links would come
  // round again.
  fs::create_directory_symlink(dir.path(), game / "loop");
  const auto far = std::chrono::steady_clock::now() + std::chrono::hours(1);
  // The four files in mods and options.txt make 15 bytes. With saves and screenshots, 6 and 7 more
  // make 28; the log is left out of both sums.
  EXPECT_EQ(folder_size_until(game, false, false, far), 1u + 2 + 3 + 4 + 5);
  EXPECT_EQ(folder_size_until(game, true, true, far), 1u + 2 + 3 + 4 + 5 + 6 + 7);
  // A missing folder has size 0, whereas an expired deadline, checked next, gives none even though
  // the folder can be read.
  EXPECT_EQ(folder_size_until(dir / "missing", true, true, far), 0u);
  EXPECT_EQ(folder_size_until(game, true, true, std::chrono::steady_clock::now() - std::chrono::seconds(1)),
            std::nullopt);
}

TEST(ImportFolders, ResolveExistingPath) {
  TempDir dir;
  fs::create_directories(dir / "real" / "sub");
  fs::create_directory_symlink(dir / "real", dir / "link");
  // The temporary folder may itself lie behind a link, so the expected paths start from its
  // canonical form.
  const fs::path real = fs::canonical(dir / "real");
  EXPECT_EQ(resolve_existing_path(dir / "link" / "sub"), real / "sub");
  EXPECT_EQ(resolve_existing_path(dir / "link" / "missing.txt"), real / "missing.txt");
  // Neither a nor b exists, so the path climbs two levels to the link, resolves it, and appends a,
  // then b.
  EXPECT_EQ(resolve_existing_path(dir / "link" / "a" / "b"), real / "a" / "b");
  // Only x is missing. Its parent, which ends in "..", exists and resolves to real, so the dots
  // are gone from the result.
  EXPECT_EQ(resolve_existing_path(dir / "link" / "sub" / ".." / "x"), real / "x");
  // A lone missing name has no parent to resolve and comes back unchanged, still relative.
  EXPECT_EQ(resolve_existing_path("relative-missing"), fs::path("relative-missing"));
}

}  // namespace
}  // namespace varu::content
