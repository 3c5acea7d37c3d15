#include "dev/workspace/workspace_services.h"
#include "dev/workspace/workspace_state.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/json/sample_file_test_support.h"
#include "dev/workspace/manager_home_test_support.h"
#include "tests/support/temp_dir.h"

namespace varu::dev {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

struct StateFixture : ManagerHome {
  fs::path file() const { return state_file_path(manager->dev_home(), "shop"); }
  void put(std::string_view text) const { dir.write("dev/workspaces/shop/state.json", text); }
  std::string text() const { return TempDir::read(file()); }
  WorkspaceState read() const { return read_workspace_state(*manager, "shop"); }
};

TEST(WorkspaceState, WritesThePrettyLayoutAndCreatesTheFolder) {
  StateFixture f;
  EXPECT_EQ(f.read(), WorkspaceState{});
  ASSERT_TRUE(mark_setup_pending(*f.manager, "shop", {"lobby"}));
  EXPECT_EQ(f.file(), f.dir / "dev" / "workspaces" / "shop" / "state.json");
  EXPECT_EQ(f.text(), "{\n  \"pending\": [],\n  \"pendingSetup\": [\n    \"lobby\"\n  ]\n}");
  ASSERT_TRUE(mark_settings_pending(*f.manager, "shop", {"MOTD"}));
  ASSERT_TRUE(clear_setup_pending(*f.manager, "shop", "lobby"));
  // One pending key and no pending setup: six lines.
  EXPECT_EQ(f.text(), "{\n  \"pending\": [\n    \"MOTD\"\n  ],\n  \"pendingSetup\": []\n}");
  ASSERT_TRUE(clear_settings_pending(*f.manager, "shop", {"MOTD"}));
  EXPECT_EQ(f.text(), "{\n  \"pending\": [],\n  \"pendingSetup\": []\n}");
}

TEST(WorkspaceState, ReadsPartialFilesAndDamagedOnesAsEmpty) {
  struct Case {
    std::string_view text;
    WorkspaceState want;
  };
  const std::vector<Case> cases = {
      {R"({"pendingSetup": ["game"]})", {{}, {"game"}}},
      {R"({"pending": ["a"], "other": 1})", {{"a"}, {}}},
      {"not json", {}},
      {R"({"pending": [1]})", {}},
      {R"({"pending": ["a"], "pending": ["b"]})", {}},
      {R"({"pending": ["a"]} x)", {}},
      {"[]", {}},
  };
  for (const auto& c : cases) {
    StateFixture f;
    f.put(c.text);
    EXPECT_EQ(f.read(), c.want) << c.text;
  }
}

TEST(WorkspaceState, ChangesOnlyWhatDiffersAndReplacesDamagedFilesWhole) {
  StateFixture f;
  f.put(R"({"pending": ["a"], "other": 1})");
  ASSERT_TRUE(mark_setup_pending(*f.manager, "shop", {"game"}));
  EXPECT_EQ(f.text(), "{\n  \"pending\": [\n    \"a\"\n  ],\n  \"pendingSetup\": [\n    \"game\"\n  ]\n}");

  // A damaged file: clearing what isn't there writes nothing; a real change
  // replaces it.
  f.put("[1, 2");
  ASSERT_TRUE(clear_setup_pending(*f.manager, "shop", "x"));
  EXPECT_EQ(f.text(), "[1, 2");
  ASSERT_TRUE(mark_settings_pending(*f.manager, "shop", {"a"}));
  EXPECT_EQ(f.read(), (WorkspaceState{{"a"}, {}}));

  // No change, no write: the modification time stays.
  f.put(R"({"pending": ["b"], "pendingSetup": ["lobby", "game", "lobby"]})");
  const auto before = fs::last_write_time(f.file());
  fs::last_write_time(f.file(), before - std::chrono::hours(1));
  const auto aged = fs::last_write_time(f.file());
  ASSERT_TRUE(mark_settings_pending(*f.manager, "shop", {"b"}));
  ASSERT_TRUE(clear_settings_pending(*f.manager, "shop", {"zzz"}));
  ASSERT_TRUE(mark_setup_pending(*f.manager, "shop", {"game", "lobby"}));
  EXPECT_EQ(fs::last_write_time(f.file()), aged);

  ASSERT_TRUE(mark_settings_pending(*f.manager, "shop", {"a", "b", "a"}));
  ASSERT_TRUE(clear_setup_pending(*f.manager, "shop", "lobby"));
  EXPECT_EQ(f.read(), (WorkspaceState{{"b", "a"}, {"game"}}));
  ASSERT_TRUE(mark_setup_pending(*f.manager, "shop", {"Game", "lobby"}));
  EXPECT_EQ(f.read(), (WorkspaceState{{"b", "a"}, {"game", "Game", "lobby"}}));
}

TEST(WorkspaceState, AFailedWriteGivesItsErrorAndLeavesNothingBehind) {
  StateFixture f;
  f.dir.write("dev/workspaces/shop", "a file where the folder goes");
  auto r = mark_settings_pending(*f.manager, "shop", {"a"});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is<core::IoError>()) << r.error().to_string();
  EXPECT_EQ(TempDir::read(f.dir / "dev" / "workspaces" / "shop"), "a file where the folder goes");
  EXPECT_EQ(std::distance(fs::directory_iterator(f.dir / "dev" / "workspaces"), fs::directory_iterator()), 1);
  // The lock was let go: the next change goes through once the folder can be made.
  fs::remove(f.dir / "dev" / "workspaces" / "shop");
  EXPECT_TRUE(mark_settings_pending(*f.manager, "shop", {"a"}));
}

TEST(WorkspaceState, ConcurrentChangesLoseNothing) {
  StateFixture f;
  constexpr int kThreads = 8;
  constexpr int kEach = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        const std::string key = "k" + std::to_string(t) + "_" + std::to_string(i);
        EXPECT_TRUE(t % 2 ? mark_settings_pending(*f.manager, "shop", {key})
                          : mark_setup_pending(*f.manager, "shop", {key}));
      }
    });
  for (auto& t : threads) t.join();
  const WorkspaceState s = f.read();
  EXPECT_EQ(s.pending.size() + s.pending_setup.size(), std::size_t{kThreads * kEach});
}

TEST(WorkspaceState, ResolvesManifestPathsAgainstTheFolder) {
  const std::vector<std::pair<std::string_view, std::string_view>> cases = {
      {"gradlew", "gradlew"},         {"/opt/x/run.sh", "/opt/x/run.sh"}, {"./start.sh", "/w/start.sh"},
      {"././bin/run", "/w/bin/run"},  {"scripts/up.sh", "/w/scripts/up.sh"}, {"", ""},
      {"../up/x", "/w/../up/x"},
  };
  for (const auto& [word, want] : cases) EXPECT_EQ(resolve_workspace_path(word, "/w"), want) << word;
}

// state.json files as the writer wrote them when they were committed read
// back to the record and write back byte for byte: both lists filled, and
// both empty.
TEST(WorkspaceState, CommittedFilesReadAndWriteBackUnchanged) {
  const std::pair<const char*, WorkspaceState> cases[] = {
      {"src/dev/workspace/testdata/state_full.json", {{"MOTD", "MAX_PLAYERS"}, {"lobby", "game"}}},
      {"src/dev/workspace/testdata/state_empty.json", {}},
  };
  for (const auto& [file, record] : cases) {
    const std::string sample = core::json::testing::committed_sample(file, write_workspace_state(record));
    StateFixture f;
    f.put(sample);
    EXPECT_EQ(f.read(), record) << file;
    EXPECT_EQ(write_workspace_state(record), sample) << file;
  }
}

}  // namespace
}  // namespace varu::dev
