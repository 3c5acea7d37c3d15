/*
 * Writes small scenario files into a temporary folder, scans them through workspace patterns and
 * checks the entries that come back. One test follows sound files and an empty one from pattern to
 * sorted entry and on to the JSON form; the other checks how several mistakes in one file are
 * reported. Each test has its own folder, so the scans see just the files written there.
 */
#include "dev/bots/scenario_listing.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/temp_dir.h"

namespace varu::dev {
namespace {

namespace fs = std::filesystem;

TEST(ScenarioListing, ListsEachFileOnceWithWhoDoesWhat) {
  testing::TempDir dir;
  dir.write("a/tests/Load.json", R"({"server": "lobby", "bots": 5, "description": "five", "behaviors": [
      {"wander": {}, "bots": 2}, {"path": {"points": [[0, 64, 0], [8, 64, 0]]}}, {"idle": true}]})");
  dir.write("a/tests/few.json", R"({"server": "lobby", "bots": 3, "packs": "load", "record_packets": false,
      "behaviors": [{"test": "t1", "bots": 1}]})");
  dir.write("a/tests/notes.txt", "not a scenario");
  // A folder whose name fits the patterns: it must stay out of the listing, as only regular files
  // count.
  fs::create_directories(dir / "a/tests/folder.json");
  dir.write("b/more/idle.json", R"({"server": "hub", "name": "idle", "duration_s": 30})");
  dir.write("b/more/empty.json", "");
  fs::create_symlink(dir / "b/more/idle.json", dir / "b/more/link.json");

  // Workspace a's patterns overlap, so Load.json and few.json are each found three times and must
  // be listed once. In b, an absolute pattern is used as it is, and the bad "[" and the one
  // without matches add nothing and don't stop the scan.
  const std::vector<ScenarioSource> sources = {
      {.workspace = "a", .root = dir / "a", .patterns = {"tests/*.json", "tests/*.json", "tests/[Lf]*.js?n"}},
      {.workspace = "b", .root = dir / "b", .patterns = {(dir / "b/more/*.json").string(), "[", "nothing/*.json"}},
  };
  const auto entries = scan_scenarios(sources);
  std::vector<std::string> names;
  for (const auto& e : entries) names.push_back(e.name);
  // By name, case ignored; the link is listed (its target is a file).
  EXPECT_EQ(names, (std::vector<std::string>{"empty", "few", "idle", "idle", "Load"}));

  // Two of the five bots go to wander. The three left are shared by path and idle, the earlier one
  // taking the odd bot: 2 and 1.
  const ScenarioEntry& load = entries[4];
  EXPECT_EQ(load.file, (dir / "a/tests/Load.json").string());
  EXPECT_EQ(load.workspace, "a");
  EXPECT_EQ(load.description, "five");
  EXPECT_EQ(load.server, "lobby");
  EXPECT_EQ(load.bots, 5u);
  EXPECT_EQ(load.duration_s, 60u);
  EXPECT_TRUE(load.record_packets);
  EXPECT_EQ(load.packs, "skip");
  EXPECT_EQ(load.behaviors, (std::vector<std::string>{"2 × wander r=16 walk", "2 × path (2 points)", "1 × idle"}));
  EXPECT_FALSE(load.error);

  // The one behavior takes one of three bots; the two without any are listed as idle.
  const ScenarioEntry& few = entries[1];
  EXPECT_EQ(few.behaviors, (std::vector<std::string>{"1 × test t1", "2 × idle"}));
  EXPECT_EQ(few.packs, "load");
  EXPECT_FALSE(few.record_packets);

  const ScenarioEntry& empty = entries[0];
  EXPECT_EQ(empty.workspace, "b");
  EXPECT_EQ(empty.bots, 0u);
  EXPECT_TRUE(empty.server.empty() && empty.packs.empty() && empty.behaviors.empty());
  ASSERT_TRUE(empty.error);
  // The error is the message, a line break, then the detail with the position.
  EXPECT_EQ(empty.error->substr(0, empty.error->find('\n')), "The scenario isn't valid JSON.");
  EXPECT_EQ(empty.error->substr(empty.error->find('\n') + 1, 5), "line ");

  // An ordered object keeps the order written here, so comparing the dumps checks the key order
  // too. There is no description key, as the entry has none.
  const nlohmann::ordered_json expected = {
      {"behaviors", nlohmann::ordered_json::array()}, {"bots", 0}, {"durationS", 0}, {"error", *empty.error},
      {"file", empty.file}, {"name", "empty"}, {"packs", ""}, {"recordPackets", false}, {"server", ""},
      {"workspace", "b"}};
  EXPECT_EQ(scenario_entry_json(empty).dump(), expected.dump());
  EXPECT_EQ(scenario_entry_json(load)["description"], "five");
}

TEST(ScenarioListing, AScenarioWithMistakesListsThemAll) {
  testing::TempDir dir;
  dir.write("w/tests/bad.json", R"({"bots": 40, "colour": 1})");
  const auto entries = scan_scenarios({{.workspace = "w", .root = dir / "w", .patterns = {"tests/*.json"}}});
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "bad");
  EXPECT_EQ(*entries[0].error,
            "The scenario has 3 mistakes; the first: colour: unknown key (known here: $schema, name, description, "
            "server, bots, names, duration_s, record_packets, stall_ms, packs, heap_mb, join_timeout_s, behaviors, "
            "server_checks, expect)\n"
            "colour: unknown key (known here: $schema, name, description, server, bots, names, duration_s, "
            "record_packets, stall_ms, packs, heap_mb, join_timeout_s, behaviors, server_checks, expect)\n"
            "bots: expected a whole number from 1 to 32\n"
            "server: required: the dev server the bots join (its id or name)");
}

}  // namespace
}  // namespace varu::dev
