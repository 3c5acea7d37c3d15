/*
 * Builds server folders in temporary directories, runs propose_workspace or a single detection
 * step on them, and compares the ids, versions, ports and warnings that come out. The jars are
 * generated zip files in which only entry names and a `version.json` matter, so a flavor or
 * version can be planted through the jar's name, its entries or the files beside it. Expected
 * probe names are rebuilt from the process id, which works because detection runs in the test's
 * own process. Each test makes its own temporary folders, so the tests share no state.
 */
#include "dev/workspace/workspace_detect.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "game/zip_test_support.h"
#include "tests/support/temp_dir.h"

namespace varu::dev {
namespace {

namespace fs = std::filesystem;
using game::testing::write_zip;
using game::testing::ZipEntry;
using testing::TempDir;

// A jar with `count` class entries under `package`, then `extra`.
void write_jar(const fs::path& path, std::string_view package, std::size_t count, std::vector<ZipEntry> extra = {}) {
  std::vector<ZipEntry> entries;
  // Entry names count up from `C0.class`, so they stay distinct within the package.
  for (std::size_t i = 0; i < count; ++i)
    entries.push_back({std::string(package) + "C" + std::to_string(i) + ".class", "", false});
  // The extra entries go last on purpose: the large-jar test needs them to stand after the first
  // `count` names.
  for (auto& e : extra) entries.push_back(std::move(e));
  // Callers name server folders that may not exist yet, so the parents are made first.
  fs::create_directories(path.parent_path());
  write_zip(path, entries);
}

// Gives `id@path` for each server and keeps the proposal's order, so a comparison checks the walk
// order and the numbering of repeated ids as well as the paths.
std::vector<std::string> ids(const WorkspaceProposal& p) {
  std::vector<std::string> out;
  for (const auto& s : p.servers) out.push_back(s.id + "@" + s.path);
  return out;
}

// The name detection is expected to give its write probe: attempt 0 is the first name, and another
// value gives the fallback ending in `-2`. Both hold the process id.
std::string probe(int attempt = 0) {
  return attempt == 0 ? ".varu-dev-probe-" + std::to_string(::getpid())
                      : ".varu-dev-probe-" + std::to_string(::getpid()) + "-2";
}

TEST(WorkspaceDetect, FindsANetworkWithItsVersionsJavaAndPorts) {
  TempDir dir;
  const fs::path root = dir / "net";
  dir.write("net/proxy/velocity.toml", "bind = \"0.0.0.0:25577\"\n");
  write_jar(root / "proxy" / "velocity-3.4.0-SNAPSHOT-436.jar", "com/velocitypowered/proxy/", 3);
  for (const char* name : {"lobby", "game"}) {
    dir.write(std::string("net/") + name + "/server.properties", "server-port=25565\n");
    write_jar(root / name / "paper-1.21.4-232.jar", "io/papermc/paper/", 3);
  }
  const WorkspaceProposal p = propose_workspace(root);
  // The temporary folder may itself be reached through a link, so the expected root is made
  // canonical too.
  EXPECT_EQ(p.root, fs::canonical(root).string());
  EXPECT_EQ(p.name, "net");
  EXPECT_EQ(p.id, "net");
  EXPECT_TRUE(p.writable);
  // Both game servers claim port 25565, and that alone brings no warning.
  EXPECT_TRUE(p.warnings.empty());
  // A successful probe is removed again, so the proposal leaves the folder as it was.
  EXPECT_FALSE(fs::exists(root / probe()));
  // The folders were made as proxy, lobby, game; the proposal lists them by name.
  ASSERT_EQ(ids(p), (std::vector<std::string>{"game@game", "lobby@lobby", "proxy@proxy"}));

  const DetectedServer& proxy = p.servers[2];
  EXPECT_EQ(proxy.kind, "velocity");
  EXPECT_EQ(proxy.flavor, "velocity");
  // The version ends at the first dash: `-SNAPSHOT-436` isn't part of it.
  EXPECT_EQ(proxy.version, "3.4.0");
  EXPECT_EQ(proxy.java, 21u);
  EXPECT_EQ(proxy.memory_mb, 512u);
  EXPECT_EQ(proxy.stop, "shutdown");
  EXPECT_EQ(proxy.port, 25577);
  // A proxy's command has no `nogui`, unlike the game server's below, and its heap flag repeats
  // memory_mb.
  EXPECT_EQ(proxy.start, (std::vector<std::string>{"{java}", "-Xmx512M", "-jar", "velocity-3.4.0-SNAPSHOT-436.jar"}));
  // The file that marked the folder as a server comes before the jar.
  EXPECT_EQ(proxy.evidence, (std::vector<std::string>{"velocity.toml", "velocity-3.4.0-SNAPSHOT-436.jar"}));

  const DetectedServer& game = p.servers[0];
  // Comparing the dumped text pins the order of the keys and the escaping in the ready pattern,
  // which a comparison of parsed values would miss.
  EXPECT_EQ(detected_server_json(game).dump(),
            R"({"id":"game","path":"game","kind":"paper","flavor":"paper","version":"1.21.4",)"
            R"("jar":"paper-1.21.4-232.jar","start":["{java}","-Xmx2048M","-jar","paper-1.21.4-232.jar","nogui"],)"
            R"("java":21,"memoryMb":2048,"ready":"Done \\([0-9.,]+s\\)!","stop":"stop","port":25565,)"
            R"("evidence":["server.properties","paper-1.21.4-232.jar"]})");
  EXPECT_EQ(workspace_proposal_json(p)["servers"].size(), 3u);
}

TEST(WorkspaceDetect, WalksOnlyWhereServersCanBe) {
  struct Case {
    std::string name;
    std::vector<std::string> files;  // relative to the root
    // Left empty when nothing should be found, which also means one warning is expected.
    std::vector<std::string> want;   // id@path in walk order
  };
  // In the `-2` case a/lobby takes `lobby` and b/lobby becomes `lobby-2`; c/lobby-2 then finds its
  // own name taken and becomes `lobby-2-2`. A root that is a server ends the walk, so `sub` isn't
  // listed. Folder x has a run.sh but a server below it, so only y counts, while z has none below
  // and counts itself.
  const std::vector<Case> cases = {
      {"root is the server", {"server.properties", "sub/server.properties"}, {"root@."}},
      {"same names get -2", {"a/lobby/server.properties", "b/lobby/server.properties", "c/lobby-2/server.properties"},
       {"lobby@a/lobby", "lobby-2@b/lobby", "lobby-2-2@c/lobby-2"}},
      {"run.sh counts only without servers below",
       {"x/run.sh", "x/y/server.properties", "z/run.sh", "z/empty/readme.txt"},
       {"y@x/y", "z@z"}},
      {"depth 3 yes, 4 no", {"a/b/c/server.properties", "d/e/f/g/server.properties"}, {"c@a/b/c"}},
      {"hidden and skipped folders", {".git/s/server.properties", "plugins/s/server.properties", "world/server.properties"},
       {}},
      {"two unknown jars", {"j/one.jar", "j/two.jar"}, {}},
      {"start.bat alone", {"w/start.bat"}, {"w@w"}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const fs::path root = dir / "root";
    // The folder has a fixed name because the first case takes its id from it.
    fs::create_directories(root);
    for (const auto& f : c.files) dir.write("root/" + f, "");
    const auto p = propose_workspace(root);
    EXPECT_EQ(ids(p), c.want) << c.name;
    // Finding nothing is said in exactly one warning; finding anything gives none.
    EXPECT_EQ(p.warnings.size(), c.want.empty() ? 1u : 0u) << c.name;
  }
  TempDir dir;
  const auto none = propose_workspace(dir.path());
  EXPECT_EQ(none.warnings, (std::vector<std::string>{
                               "No server found in " + fs::canonical(dir.path()).string() +
                               " or 3 levels below (a folder with server.properties, velocity.toml, a server jar or a "
                               "start script)."}));
}

TEST(WorkspaceDetect, ClassifiesEachKindOfFolder) {
  TempDir dir;
  const fs::path root = dir.path();
  // start.sh that isn't executable, and version folders.
  dir.write("scripted/start.sh", "java -jar x.jar\n");
  // The first line holds a valid port, so a reader that fell back to it after refusing 99999 would
  // give 25566 and fail here.
  dir.write("scripted/server.properties", "server-port=25566\nserver-port= +99999\n");
  fs::create_directories(root / "scripted" / "versions" / "1.20.4");
  fs::create_directories(root / "scripted" / "versions" / "1.21");
  // `snap` isn't a version and must be passed over; of the other two, 1.21 is newer than 1.20.4
  // because 21 is more than 20, although it has fewer parts.
  fs::create_directories(root / "scripted" / "versions" / "snap");
  // An executable start.sh wins over the jar.
  dir.write("exec/start.sh", "#!/bin/sh\n");
  // The execute permission is what turns the start command from `sh start.sh` into `./start.sh`.
  fs::permissions(root / "exec" / "start.sh", fs::perms::owner_all);
  // A leading plus sign is accepted, so the later line gives 25571.
  dir.write("exec/server.properties", "server-port=25570\nserver-port=+25571\n");
  write_jar(root / "exec" / "purpur-1.20.jar", "org/purpurmc/", 1);
  // A fabric launcher jar; a vanilla jar without a version in its name.
  write_jar(root / "fab" / "fabric-server-mc.1.21.4-loader.0.16.10-launcher.1.0.1.jar", "net/fabricmc/", 1);
  // The name starts with a known prefix, so the jar is found, yet no version is read from it;
  // without a version there is no Java major either.
  write_jar(root / "old" / "minecraft_server.1.12.2.jar", "net/minecraft/", 1);
  // Jars that aren't known: vanilla with no jar.
  dir.write("plain/server.properties", "");
  write_jar(root / "plain" / "a.jar", "a/", 1);
  // With two unknown jars neither is chosen. A single unknown jar is taken, as `custom.jar` is in
  // the large-jar test.
  write_jar(root / "plain" / "b.jar", "b/", 1);
  // Paper by its config file alone.
  dir.write("cfg/config/paper-global.yml", "");
  // Proxy ports: after a section header, and IPv6.
  dir.write("late/velocity.toml", "motd = \"x\"\n[servers]\nbind = \"0.0.0.0:25577\"\n");
  // The comment line, the trailing comment and the carriage return must not disturb the first
  // `bind`. The one under `[servers]` belongs to that table and doesn't override it, so the port
  // is 25599.
  dir.write("six/velocity.toml", "  # c\nbind=\"[::1]:25599\" # mine\r\n[servers]\nbind = \"0.0.0.0:1\"\n");

  const auto p = propose_workspace(root);
  // Looked up by id since the order isn't at issue here. An id missing from the map would give a
  // blank server, whose values then fail the checks.
  std::map<std::string, DetectedServer> by_id;
  for (const auto& s : p.servers) by_id[s.id] = s;
  ASSERT_EQ(by_id.size(), 8u);

  const auto& scripted = by_id["scripted"];
  EXPECT_EQ(scripted.kind + "/" + scripted.flavor, "vanilla/vanilla");
  EXPECT_EQ(scripted.start, (std::vector<std::string>{"sh", "start.sh"}));
  EXPECT_EQ(scripted.version, "1.21");
  EXPECT_EQ(scripted.java, 21u);
  EXPECT_EQ(scripted.port, std::nullopt);  // the last line decides, and 99999 isn't a port
  EXPECT_FALSE(scripted.jar);

  const auto& exec = by_id["exec"];
  EXPECT_EQ(exec.flavor, "purpur");
  EXPECT_EQ(exec.start, (std::vector<std::string>{"./start.sh"}));
  EXPECT_EQ(exec.version, "1.20");
  // 1.20 has no third part and counts as older than 1.20.5, where Java 21 begins.
  EXPECT_EQ(exec.java, 17u);
  EXPECT_EQ(exec.port, 25571);

  EXPECT_EQ(by_id["fab"].flavor, "fabric");
  EXPECT_EQ(by_id["fab"].version, "1.21.4");
  EXPECT_EQ(by_id["old"].flavor, "vanilla");
  EXPECT_EQ(by_id["old"].jar, "minecraft_server.1.12.2.jar");
  EXPECT_EQ(by_id["old"].version, std::nullopt);
  EXPECT_EQ(by_id["old"].java, std::nullopt);

  const auto& plain = by_id["plain"];
  EXPECT_EQ(plain.kind + "/" + plain.flavor, "vanilla/vanilla");
  EXPECT_FALSE(plain.jar);
  // Neither a script nor a chosen jar leaves nothing to start, so the command stays empty.
  EXPECT_TRUE(plain.start.empty());

  EXPECT_EQ(by_id["cfg"].flavor, "paper");
  EXPECT_EQ(by_id["cfg"].evidence, (std::vector<std::string>{"config/paper-global.yml"}));
  // The only `bind` stands inside a table, and no default port is filled in for it.
  EXPECT_EQ(by_id["late"].port, std::nullopt);
  EXPECT_EQ(by_id["six"].port, 25599);
}

TEST(WorkspaceDetect, ReadsLargeJarsThroughTheirDirectoryAndASmallVersionFile) {
  TempDir dir;
  struct Case {
    std::string name;
    std::vector<ZipEntry> extra;
    std::string flavor;
    std::optional<std::string> version;
    std::optional<std::uint32_t> java;
  };
  // Valid JSON with a readable version, so its size of over 70,000 bytes is the only reason to
  // refuse it.
  const std::string big_json = R"({"name": "1.21.4", "pad": ")" + std::string(70'000, 'x') + "\"}";
  // A name is cut at its first space, so `1.21.4 (build 232)` gives 1.21.4; the `id` stands in
  // when there is no `name`, with leading spaces dropped. A repeated key or a value of the wrong
  // type discards the whole file: in the last but one case the good name is lost along with the
  // bad `java_version`.
  const std::vector<Case> cases = {
      // Only the first 20,000 names count: the Velocity name after them doesn't.
      {"no version file", {{"com/velocitypowered/Late.class", ""}}, "paper", std::nullopt, std::nullopt},
      {"version file",
       {{"version.json", R"j({"id": "1.21.4", "name": "1.21.4 (build 232)", "java_version": 21, "world": 1})j"}},
       "paper",
       "1.21.4",
       21},
      {"id only", {{"version.json", R"({"id": "  1.20.6-pre1 x"})"}}, "paper", "1.20.6-pre1", 17},
      {"repeated key", {{"version.json", R"({"name": "1.21.4", "name": "1.8"})"}}, "paper", std::nullopt, std::nullopt},
      {"wrong type", {{"version.json", R"({"java_version": "21", "name": "1.21.4"})"}}, "paper", std::nullopt,
       std::nullopt},
      {"too large", {{"version.json", big_json}}, "paper", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const fs::path folder = dir / c.name;
    dir.write(c.name + "/server.properties", "");
    // The 20,000 classes fill the limit on names, so `version.json` is entry 20,001 and must still
    // be found, while a class at that place no longer sways the flavor.
    write_jar(folder / "custom.jar", "io/papermc/paper/", 20'000, c.extra);
    const auto p = propose_workspace(folder);
    ASSERT_EQ(p.servers.size(), 1u) << c.name;
    EXPECT_EQ(p.servers[0].flavor, c.flavor) << c.name;
    EXPECT_EQ(p.servers[0].jar, "custom.jar") << c.name;
    EXPECT_EQ(p.servers[0].version, c.version) << c.name;
    EXPECT_EQ(p.servers[0].java, c.java) << c.name;
  }
  // A version file whose directory entry claims a small size while it
  // inflates past the bound counts as absent.
  dir.write("claims/server.properties", "");
  game::testing::write_zip_declaring(dir / "claims" / "custom.jar", "version.json", big_json, 100);
  const auto claims = propose_workspace(dir / "claims");
  ASSERT_EQ(claims.servers.size(), 1u);
  EXPECT_EQ(claims.servers[0].version, std::nullopt);
}

// A registered workspace's server reads its game version as the folder's
// proposal did.
TEST(WorkspaceDetect, AFoldersVersionIsTheOneItsProposalReads) {
  TempDir dir;
  struct Case {
    std::string name;
    std::string jar;  // none when empty
    std::vector<ZipEntry> entries;
    std::string version_folder;  // none when empty
    std::optional<std::string> version;
  };
  // The sources are tried in turn: the jar's name beats the folder 1.20.1, the version file beats
  // the folder 1.19, and a version folder decides only when the jar gives nothing. The competing
  // versions differ, so a wrong order shows.
  const std::vector<Case> cases = {
      {"jar name", "paper-1.21.4-232.jar", {}, "1.20.1", "1.21.4"},
      {"version file", "server.jar", {{"version.json", R"j({"name": "1.20.6 (build 5)"})j"}}, "1.19", "1.20.6"},
      {"version folder", "server.jar", {}, "1.21.3", "1.21.3"},
      {"nothing", "", {}, "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = dir / c.name;
    dir.write(c.name + "/server.properties", "");
    if (!c.jar.empty()) write_jar(folder / c.jar, "io/papermc/paper/", 1, c.entries);
    if (!c.version_folder.empty()) fs::create_directories(folder / "versions" / c.version_folder);
    EXPECT_EQ(detect::server_folder_version(folder), c.version);
    // The same folder goes through the whole proposal, so the two ways of reading a version can't
    // drift apart unnoticed.
    const auto p = propose_workspace(folder);
    ASSERT_EQ(p.servers.size(), 1u);
    EXPECT_EQ(p.servers[0].version, c.version);
  }
}

TEST(WorkspaceDetect, MapsJarNamesAndVersions) {
  using namespace detect;
  // The fabric name holds three versions and the first one counts, not the loader's 0.16.10 or the
  // launcher's 1.0.1. An empty part, as in `1.2..3`, means no version at all.
  const std::vector<std::pair<std::string_view, std::optional<std::string>>> names = {
      {"paper-1.21.4-232.jar", "1.21.4"},
      {"velocity-3.4.0-SNAPSHOT-436.jar", "3.4.0"},
      {"fabric-server-mc.1.21.4-loader.0.16.10-launcher.1.0.1.jar", "1.21.4"},
      {"minecraft_server.1.12.2.jar", std::nullopt},
      {"spigot_1.8.8.jar", "1.8.8"},
      {"paper.jar", std::nullopt},
      {"1.2..3.jar", std::nullopt},
      {".jar", std::nullopt},
  };
  for (const auto& [name, want] : names) EXPECT_EQ(version_from_jar_name(name), want) << name;
  // The pairs stand on both sides of the steps: 1.20.4 still gives 17 and 1.20.5 gives 21. Text
  // that isn't a dotted version, such as `24w14a`, falls back to 8.
  const std::vector<std::pair<std::string_view, std::uint32_t>> versions = {
      {"1.16.5", 8},  {"1.17.1", 16}, {"1.18.2", 17}, {"1.20", 17},   {"1.20.4", 17},
      {"1.20.5", 21}, {"1.21.4", 21}, {"26.1", 25},   {"24w14a", 8}, {"1", 8},
  };
  for (const auto& [version, want] : versions) EXPECT_EQ(java_major_for_version(version), want) << version;
  // Prefixes are compared in lower case but the name comes back as written, and the first match in
  // the list wins over `velocity.jar`.
  EXPECT_EQ(find_server_jar({"lib.jar", "Paper-1.21.jar", "velocity.jar"}), "Paper-1.21.jar");
  EXPECT_EQ(find_server_jar({"lib.jar", "server.jar.bak", "notes.txt"}), std::nullopt);
}

TEST(WorkspaceDetect, TheWriteProbeNeverTouchesWhatItDidntCreate) {
  // Root writes into read-only folders, so an unwritable folder is made by
  // the probe's creation failing.
  {
    TempDir dir;
    std::vector<fs::path> tried;
    // The injected creator makes nothing and notes each path it is asked for.
    const auto p = propose_workspace(dir.path(), [&](const fs::path& path) {
      tried.push_back(path);
      return EACCES;
    });
    EXPECT_FALSE(p.writable);
    // One attempt only: a refusal such as EACCES ends the probing, and the second name is kept for
    // a first name that is already taken.
    EXPECT_EQ(tried, (std::vector<fs::path>{fs::canonical(dir.path()) / probe()}));
    EXPECT_TRUE(fs::is_empty(dir.path()));
  }
  // A planted file and a planted link at the probe's name are left alone;
  // the second name is tried.
  {
    TempDir dir;
    const auto target = dir.write("outside/keep.txt", "keep");
    dir.write("root/" + probe(), "planted");
    const auto p = propose_workspace(dir / "root");
    EXPECT_TRUE(p.writable);
    EXPECT_EQ(TempDir::read(dir / "root" / probe()), "planted");
    // The second name was created to prove the folder writable, then removed.
    EXPECT_FALSE(fs::exists(dir / "root" / probe(1)));

    fs::remove(dir / "root" / probe());
    // With links at both names there is no third to try, so the folder counts as not writable
    // although it could be written.
    fs::create_symlink(target, dir / "root" / probe());
    fs::create_symlink(target, dir / "root" / probe(1));
    EXPECT_FALSE(propose_workspace(dir / "root").writable);
    // Following either link would have opened this file, so its unchanged text shows that neither
    // was followed.
    EXPECT_EQ(TempDir::read(target), "keep");
    EXPECT_TRUE(fs::is_symlink(dir / "root" / probe()));
    EXPECT_TRUE(fs::is_symlink(dir / "root" / probe(1)));
  }
}

}  // namespace
}  // namespace varu::dev
