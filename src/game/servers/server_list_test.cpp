/*
 * Runs the server list's load, save and join against real files in temporary folders. The tests
 * put raw text or a saved list in place, call the function, and then check the bytes and set-aside
 * copies on disk as well as the list returned. That matters because a damaged file and an empty
 * list load alike. The byte comparisons also pin down the written format, its key order and
 * indentation included.
 */
#include "game/servers/server_list.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/json/sample_file_test_support.h"
#include "tests/support/temp_dir.h"

namespace varu::game {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps line ends as they are, so comparisons are byte for byte on every platform. A
// file that can't be opened reads as "".
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(LauncherServers, ReadLenientlyAndSetAsideWhenDamaged) {
  const LauncherServer a{"A", "a.example", std::nullopt, "2026-01-01T00:00:00Z", std::nullopt};
  struct Case {
    std::string text;
    std::optional<std::vector<LauncherServer>> want;  // none: damaged
  };
  // The damaged cases are an entry without "addedAt", a null list, a negative version and text
  // after the object's end. The long good case shows that an unknown version, extra keys and null
  // optionals are accepted.
  const std::vector<Case> cases{
      {"{}", std::vector<LauncherServer>{}},
      {R"({"version":7,"other":1,"servers":[{"name":"A","address":"a.example","addedAt":"2026-01-01T00:00:00Z",
           "instanceId":null,"lastJoinedAt":null,"more":[]}]})",
       std::vector<LauncherServer>{a}},
      {R"({"servers":[{"name":"A","address":"a.example"}]})", std::nullopt},
      {R"({"servers":null})", std::nullopt},
      {R"({"version":-1,"servers":[]})", std::nullopt},
      {R"({"servers":[]} x)", std::nullopt},
  };
  for (const auto& c : cases) {
    varu::testing::TempDir dir;
    dir.write("servers.json", c.text);
    auto got = load_servers(dir.path());
    ASSERT_TRUE(got) << c.text;
    EXPECT_EQ(*got, c.want.value_or(std::vector<LauncherServer>{})) << c.text;
    // This tells "{}" from a damaged file: both give an empty list, but only the damaged one
    // leaves a copy.
    EXPECT_EQ(fs::exists(dir.path() / "servers.json.corrupt"), !c.want) << c.text;
  }
  varu::testing::TempDir empty;
  EXPECT_TRUE(load_servers(empty.path())->empty());
  EXPECT_FALSE(fs::exists(empty.path() / "servers.json"));  // reading creates nothing
  ASSERT_TRUE(save_servers(empty.path(), {}));
  EXPECT_EQ(read(empty.path() / "servers.json"), "{\n  \"version\": 1,\n  \"servers\": []\n}");
}

TEST(LauncherServers, ADamagedFileLeftInPlaceIsNeverOverwritten) {
  varu::testing::TempDir dir;
  dir.write("servers.json", "{");
  // Every name the set-aside could use is taken: the load leaves the file.
  dir.write("servers.json.corrupt", "older");
  // Each stream is a temporary that closes at once, so the loop leaves empty files and no open
  // handles.
  for (int n = 2; n <= 10000; ++n) std::ofstream(dir.path() / ("servers.json.corrupt-" + std::to_string(n)));
  EXPECT_TRUE(load_servers(dir.path())->empty());
  const LauncherServer a{"A", "a.example", std::nullopt, "2026-01-01T00:00:00Z", std::nullopt};
  // The load above gave an empty list although "{" was still there. The save has to look at the
  // file itself, and it fails rather than lose those bytes.
  EXPECT_FALSE(save_servers(dir.path(), {a}));
  EXPECT_EQ(read(dir.path() / "servers.json"), "{");
  // With a name free, the save moves it first.
  fs::remove(dir.path() / "servers.json.corrupt-42");
  ASSERT_TRUE(save_servers(dir.path(), {a}));
  // Only number 42 is free, so the moved bytes can be looked for under exactly that name.
  EXPECT_EQ(read(dir.path() / "servers.json.corrupt-42"), "{");
  EXPECT_EQ(*load_servers(dir.path()), std::vector<LauncherServer>{a});
  // An intact file is simply replaced.
  ASSERT_TRUE(save_servers(dir.path(), {}));
  EXPECT_TRUE(load_servers(dir.path())->empty());

  // An empty file is damaged; a folder in its place can't be read: an error.
  varu::testing::TempDir other;
  other.write("servers.json", "");
  EXPECT_TRUE(load_servers(other.path())->empty());
  EXPECT_TRUE(fs::exists(other.path() / "servers.json.corrupt"));
  // The load above moved the empty file away, which frees the name for a folder.
  fs::create_directories(other.path() / "servers.json");
  EXPECT_FALSE(load_servers(other.path()));
}

TEST(RecordJoin, StampsTheListedServerOnly) {
  varu::testing::TempDir dir;
  ServersState state;
  std::vector<nlohmann::ordered_json> sent;
  // Each call adds one element, so the size of `sent` counts the notifications.
  auto changed = [&](const std::vector<LauncherServer>& list) { sent.push_back(write_launcher_servers(list)); };
  const std::vector<LauncherServer> listed{
      {"Other", "other.example", "x", "2026-01-01T00:00:00Z", std::nullopt},
      {"Play", "Play.Example.org", std::nullopt, "2026-01-02T00:00:00Z", std::nullopt},
  };
  ASSERT_TRUE(save_servers(dir.path(), listed));
  const std::string before = read(dir.path() / "servers.json");

  record_join(state, dir.path(), "unlisted.example", "inst", changed);
  EXPECT_EQ(read(dir.path() / "servers.json"), before);
  EXPECT_TRUE(sent.empty());

  // The leading blank, the lower case and the default port all differ from the stored
  // "Play.Example.org", so the match must go by key and not by text.
  record_join(state, dir.path(), " play.example.org:25565", "inst", changed);
  auto now = load_servers(dir.path());
  ASSERT_TRUE(now);
  ASSERT_EQ(now->size(), 2u);
  EXPECT_EQ((*now)[0], listed[0]);
  EXPECT_EQ((*now)[1].instance_id, "inst");
  // Only its presence is checked, since the time comes from the clock.
  ASSERT_TRUE((*now)[1].last_joined_at);
  EXPECT_EQ((*now)[1].added_at, listed[1].added_at);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], write_launcher_servers(*now));
  // The entry has an instance but no join, so "instanceId" is there and "lastJoinedAt" is left
  // out.
  EXPECT_EQ(sent[0][0].dump(), R"({"name":"Other","address":"other.example","instanceId":"x","addedAt":"2026-01-01T00:00:00Z"})");

  // A damaged list records nothing and is set aside.
  dir.write("servers.json", "{");
  // The damaged file loads as an empty list, so the join stops at its first look without a
  // notification. The copy checked below comes from that load.
  record_join(state, dir.path(), "play.example.org", "inst", changed);
  EXPECT_EQ(sent.size(), 1u);
  EXPECT_TRUE(fs::exists(dir.path() / "servers.json.corrupt"));
}

}  // namespace
}  // namespace varu::game

namespace varu::game {
namespace {

// servers.json as the writer wrote it when it was committed reads back to
// the list and writes back byte for byte: a server with its instance and last
// join, and one without.
TEST(LauncherServersFile, CommittedFileReadsAndWritesBackUnchanged) {
  // The first entry fills both optional fields. The second leaves them out and has quotes in its
  // name, which must survive escaping both ways.
  const std::vector<LauncherServer> servers{
      {"Skyblock", "mc.example.org", "skyblock", "2026-01-01T00:00:00Z", "2026-01-02T03:04:05Z"},
      {"Friends \"home\"", "192.168.1.20:25566", std::nullopt, "2025-12-31T23:59:59Z", std::nullopt},
  };
  varu::testing::TempDir dir;
  ASSERT_TRUE(save_servers(dir.path(), servers));
  const char* file = "src/game/servers/testdata/servers.json";
  const std::string text = core::json::testing::committed_sample(file, read(dir.path() / "servers.json"));
  // Replaces the file just saved, so the load below reads the sample's text.
  dir.write("servers.json", text);
  auto back = load_servers(dir.path());
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, servers);
  ASSERT_TRUE(save_servers(dir.path(), *back));
  // Saving what was loaded must give the same bytes, so a renamed, reordered or lost key shows
  // here.
  EXPECT_EQ(read(dir.path() / "servers.json"), text);
}

}  // namespace
}  // namespace varu::game
