/*
 * Runs check_workspace() on real folders in a temporary directory and checks which servers come
 * out, in which order and with which settings. Each test writes the files it needs, then
 * workspace() parses and validates a manifest text for the "ws" folder below that directory. The
 * folders must be in place before check_workspace() runs, since both discovery and variant
 * conditions look at the disk.
 */
#include "dev/manifest/server_resolution.h"

#include <gtest/gtest.h>

#include "core/command_error.h"
#include "dev/manifest/manifest_load.h"
#include "tests/support/temp_dir.h"

namespace varu::dev {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

LoadedWorkspace workspace(const TempDir& dir, const std::string& text) {
  auto value = read_yaml_value(text, "varu-dev.yml").value();
  // Only the temporary directory has to exist for canonical(); "ws" is appended afterwards, so a
  // test may leave it uncreated.
  auto loaded = validate_manifest(fs::canonical(dir.path()) / "ws", value);
  EXPECT_TRUE(loaded) << loaded.error().to_string();
  return *loaded;
}

// Keeps the order of the links, so comparing the ids also checks the sorting.
std::vector<std::string> ids(const std::vector<WorkspaceLink>& links) {
  std::vector<std::string> out;
  for (const auto& l : links) out.push_back(l.server_id);
  return out;
}

TEST(ServerResolution, DiscoveryListingAndFiltering) {
  TempDir dir;
  dir.write("ws/dev/a/start.sh", "");
  dir.write("ws/dev/b.txt", "");
  dir.write("ws/dev/.hidden/start.sh", "");
  dir.write("ws/dev/has blank/start.sh", "");
  // The id of 65 characters isn't valid, so this folder is found and then dropped, as is the one
  // with a blank in its name.
  dir.write("ws/dev/" + std::string(65, 'x') + "/start.sh", "");
  dir.write("ws/more/lobby/start.sh", "");
  dir.write("ws/other/lobby/start.sh", "");
  dir.write("ws/old/start.sh", "");
  fs::create_directories(dir / "outside" / "game");
  // "Lobby" in `exclude` leaves "lobby" in place because ids are compared with their case, while
  // "old" is found by its glob and then removed.
  const auto links = check_workspace(workspace(dir, R"(
servers:
  discover: [./././dev/*, "*/lobby", ., old]
  list: [{path: )" + (dir / "outside" / "game").string() +
                                                        R"(}]
  exclude: [old, Lobby]
)"))
                         .value();
  // dev/* gives a (a folder) and dev (the folder holding b.txt); ".hidden"
  // is found but isn't a valid id; the workspace folder itself is skipped.
  EXPECT_EQ(ids(links), (std::vector<std::string>{"a", "dev", "game", "lobby"}));
  EXPECT_EQ(links[3].folder, fs::canonical(dir.path()) / "ws" / "more" / "lobby");  // first match wins
  // The listed path is absolute, so it comes through unchanged instead of being put below "ws".
  EXPECT_EQ(links[2].folder, dir / "outside" / "game");

  // The glob still finds both lobby folders, but the listed entry takes over the id. "ws/x" is
  // never created: a listed folder needn't exist.
  const auto replaced =
      check_workspace(workspace(dir, "servers: {discover: '*/lobby', list: [{path: x, id: lobby}]}\n"));
  ASSERT_TRUE(replaced);
  ASSERT_EQ(replaced->size(), 1u);
  EXPECT_EQ((*replaced)[0].folder, fs::canonical(dir.path()) / "ws" / "x");
}

TEST(ServerResolution, BadGroupOrGlobFails) {
  TempDir dir;
  for (const auto& [text, problem] :
       {std::pair<std::string, std::string>{"servers: {group: '('}\n", "servers.group: missing ): ("},
        {"servers: {discover: 'a**'}\n",
         "servers.discover \"a**\": Pattern syntax error near position 0: recursive wildcards must form a single path "
         "component"}}) {
    auto r = check_workspace(workspace(dir, text));
    // Must stop the test here, since a successful result has no error to read below.
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(core::error_user_message(r.error()), "varu-dev.yml isn't valid: " + problem + ".");
  }
}

TEST(ServerResolution, MergedSettingsGroupsNamesAndDefaults) {
  TempDir dir;
  dir.write("ws/servers/net-lobby/start.sh", "");
  dir.write("ws/servers/net-proxy/velocity.toml", "");
  fs::create_directories(dir / "ws" / "servers" / "solo" / "velocity.toml");  // a folder: not a proxy
  // net-lobby has no velocity.toml, so it falls through to the second variant, whose empty
  // condition always holds. The other two stop at the first variant and get order 100; net-lobby
  // with order 5 comes first and the tie is sorted by id.
  const auto links = check_workspace(workspace(dir, R"y(
servers: {discover: servers/*, group: "^([a-z]+)-", default_group: misc, name: "{group}: {id} ({group})"}
run: {env: {A: 1, B: x}, start: java -jar paper.jar}
variants:
  - {when: {file: velocity.toml}, order: 100}
  - {when: {}, order: 5, stop: never}
overrides: {net-lobby: {env: {B: y, C: ~}, name: Lobby, snapshots: true}}
logs: {keep_days: 3}
)y"))
                         .value();
  // velocity.toml as a folder still meets the variant's `file` condition,
  // but doesn't make the server a proxy.
  ASSERT_EQ(ids(links), (std::vector<std::string>{"net-lobby", "net-proxy", "solo"}));
  const auto& lobby = links[0];
  EXPECT_EQ(lobby.order, 5);
  // A comes from `run`, B is replaced by the override, and the null C becomes an empty text.
  EXPECT_EQ(lobby.env, (std::map<std::string, std::string>{{"A", "1"}, {"B", "y"}, {"C", ""}}));
  // The override's name wins over the `servers.name` pattern.
  EXPECT_EQ(lobby.name, "Lobby");
  EXPECT_EQ(lobby.group, "net");
  EXPECT_TRUE(lobby.snapshots);
  EXPECT_EQ(lobby.stop, "never");
  EXPECT_EQ(lobby.start, (std::vector<std::string>{"java", "-jar", "paper.jar"}));

  const auto& solo = links[2];
  EXPECT_EQ(solo.kind, ServerKind::Paper);
  EXPECT_EQ(solo.stop, "stop");
  // "solo" has no hyphen, so the group expression doesn't match and the default group is used,
  // which then fills both places in the name.
  EXPECT_EQ(solo.group, "misc");
  EXPECT_EQ(solo.name, "misc: solo (misc)");
  EXPECT_EQ(solo.env, (std::map<std::string, std::string>{{"A", "1"}, {"B", "x"}}));

  const auto& proxy = links[1];
  EXPECT_EQ(proxy.kind, ServerKind::Velocity);
  EXPECT_EQ(proxy.order, 100);
  EXPECT_EQ(proxy.stop, "shutdown");  // only the first matching variant applies
  EXPECT_EQ(proxy.stop_timeout_s, 60u);
  EXPECT_EQ(proxy.ready_timeout_s, 300u);
  EXPECT_EQ(proxy.ready, std::string(kDefaultReadyPattern));
  EXPECT_EQ(proxy.process_name, "java");
  EXPECT_EQ(proxy.log_keep_files, 20u);
  // Only `keep_days` is set under `logs`, so it is taken from there while the file count above
  // keeps its default.
  EXPECT_EQ(proxy.log_keep_days, 3u);
  EXPECT_FALSE(proxy.snapshots);

  const auto plain =
      check_workspace(workspace(dir, "servers: {discover: servers/solo, name: '{id} ({group})'}\n")).value();
  ASSERT_EQ(plain.size(), 1u);
  // Without any group the placeholder is replaced by nothing and the parentheses stay.
  EXPECT_EQ(plain[0].name, "solo ()");
  EXPECT_EQ(plain[0].start, (std::vector<std::string>{"./start.sh"}));
}

}  // namespace
}  // namespace varu::dev
