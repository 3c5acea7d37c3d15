/*
 * Runs the storage commands through the dispatcher on a real folder tree and checks both the
 * numbers answered and the files left on disk. The helpers write files of known size, ask for the
 * usage and pick one kind out of it, so an expected value is a plain sum of the sizes written. The
 * tests cover an empty folder, the split of bytes between kinds, a running instance, and the log
 * clean-up.
 */
#include "app/commands/app/storage.h"

#include <gtest/gtest.h>

#include "app/commands/dispatch_test_support.h"

namespace varu::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class StorageTest : public testing::CommandFixture {
 protected:
  json usage() {
    const auto r = call("storage_usage");
    EXPECT_TRUE(r.ok) << r.text;
    return r.value;
  }
  // bytes and cleanable of a kind.
  std::pair<std::uint64_t, std::uint64_t> kind(const json& u, std::string_view name) {
    // A linear search by name, so the order of kinds doesn't matter here; a missing kind fails the
    // test and yields {0, 0}, letting the remaining checks still run.
    for (const auto& k : u["kinds"])
      if (k["kind"] == name) return {k["bytes"], k["cleanable"]};
    ADD_FAILURE() << name;
    return {};
  }
  // Content is irrelevant, only the length counts: n is exactly what the file adds to its kind.
  void fill(const fs::path& p, std::size_t n) { write_file(p, std::string(n, 'x')); }
};

TEST_F(StorageTest, AFreshDataFolderHasEightEmptyKinds) {
  const json u = usage();
  std::vector<std::string> names;
  for (const auto& k : u["kinds"]) {
    names.push_back(k["kind"]);
    EXPECT_EQ(k["bytes"], 0);
    EXPECT_EQ(k["cleanable"], 0);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"instances", "server_packs", "game_files", "java", "backups", "logs", "dev",
                                             "other"}));
  EXPECT_EQ(u["total"], 0);
  EXPECT_EQ(u["instances"], json::array());
  // Free space depends on the machine, so only its type can be checked.
  EXPECT_TRUE(u["free"].is_number());
  std::vector<std::string> keys;
  for (auto it = u.begin(); it != u.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys.size(), 5u);
}

TEST_F(StorageTest, EveryByteHasOneKind) {
  // The small sizes differ from one another, so a file put under the wrong kind changes two sums
  // and can't cancel out unnoticed.
  fill(dir / "settings.json", 10);
  fill(dir / "cache" / "c.bin", 5);
  fill(dir / "Meta" / "m", 3);
  fill(dir / "store" / "s", 7);
  fill(dir / "java" / "j", 11);
  fill(dir / "backups" / "b", 13);
  fill(dir / "logs" / "launcher.log", 17);
  fill(dir / "instances" / ".trash" / "t", 19);
  const fs::path a = paths.instance_dir("a");
  fill(a / "instance.json", 100);
  fill(a / "minecraft" / "mods" / "m.jar", 300);
  fill(a / "minecraft" / "downloads" / "srv" / "p1", 100);
  fill(a / "minecraft" / "downloads" / "srv" / "p2", 100);
  fill(a / "minecraft" / "logs" / "old.log.gz", 50);
  fill(a / "minecraft" / "logs" / "latest.log", 20);
  fill(a / "logs" / "varu-console.log", 30);
  // A hard link in a second instance counts once; a link inside an instance
  // is not followed; a link at the top is measured at its target.
  const fs::path b = paths.instance_dir("b");
  fs::create_directories(b / "minecraft" / "mods");
  fs::create_hard_link(a / "minecraft" / "mods" / "m.jar", b / "minecraft" / "mods" / "m.jar");
  fill(dir / "outside" / "big", 1000);
  fs::create_directory_symlink(dir / "outside", b / "minecraft" / "linked");
  fs::create_directory_symlink(dir / "outside", dir / "dev");

  const json u = usage();
  // 1037 in all: the settings file, `cache`, `Meta` and the instances' trash have no kind of their
  // own and land here beside `outside`.
  EXPECT_EQ(kind(u, "other").first, 10u + 5 + 3 + 19 + 1000);  // "outside" itself counts as other
  EXPECT_EQ(kind(u, "game_files").first, 7u);
  EXPECT_EQ(kind(u, "java").first, 11u);
  EXPECT_EQ(kind(u, "backups").first, 13u);
  // `dev` is the link made at the top, so the 1000 bytes of its target count here as well as under
  // "other".
  EXPECT_EQ(kind(u, "dev").first, 1000u);
  EXPECT_EQ(kind(u, "server_packs"), std::make_pair(std::uint64_t{200}, std::uint64_t{200}));
  // All four log files add up to 117 bytes, but only old.log.gz is cleanable: latest.log, the
  // instance's console log and the launcher's own log stay.
  EXPECT_EQ(kind(u, "logs"), std::make_pair(std::uint64_t{17 + 50 + 20 + 30}, std::uint64_t{50}));
  // instance.json (100) and the mod (300); packs and logs of the instance have their own kinds and
  // are left out.
  EXPECT_EQ(kind(u, "instances").first, 400u);
  ASSERT_EQ(u["instances"].size(), 2u);
  // The shared file counts in whichever instance the walk meets first.
  EXPECT_EQ(u["instances"][0]["bytes"].get<std::uint64_t>() + u["instances"][1]["bytes"].get<std::uint64_t>(), 400u);
  // Holds for either walk order because the list is sorted by size, largest first: 400 and 0 if
  // `a` is met first, otherwise 300 and 100.
  EXPECT_GE(u["instances"][0]["bytes"], u["instances"][1]["bytes"]);
  std::uint64_t sum = 0;
  for (const auto& k : u["kinds"]) sum += k["bytes"].get<std::uint64_t>();
  // The total is the plain sum of the kinds, here 2785, so the linked 1000 bytes are in it twice.
  EXPECT_EQ(u["total"], sum);

  // While the game runs nothing of the instance is cleanable, nor cleaned.
  ASSERT_TRUE(game_->begin_launch("a", core::async::CancelToken()));
  const json running = usage();
  EXPECT_EQ(kind(running, "server_packs").second, 0u);
  EXPECT_EQ(kind(running, "logs").second, 0u);
  // Cleaning a busy instance is not an error: it is passed over and the answer is zero files and
  // bytes.
  EXPECT_EQ(call("storage_clean", {{"target", "server_packs"}}).value, json({{"files", 0}, {"bytes", 0}}));
  EXPECT_TRUE(fs::exists(a / "minecraft" / "downloads" / "srv" / "p1"));
  // The launch must end before the next clean-up, or the instance would still be busy and nothing
  // would go.
  game_->end_launch("a");

  // The target is written here as an object with one key and a null value; it must read the same
  // as the plain string used above. The 200 bytes are p1 and p2.
  const auto cleaned = call("storage_clean", {{"target", {{"server_packs", nullptr}}}});
  EXPECT_EQ(cleaned.value, json({{"files", 2}, {"bytes", 200}})) << cleaned.text;
  // The emptied server folder goes with its packs, while `downloads` itself remains.
  EXPECT_FALSE(fs::exists(a / "minecraft" / "downloads" / "srv"));
  EXPECT_TRUE(fs::exists(a / "minecraft" / "downloads"));
}

TEST_F(StorageTest, CleanLogsKeepsTheNewestCrashReport) {
  const fs::path mc = paths.instance_dir("a") / "minecraft";
  fill(mc / "logs" / "latest.log", 5);
  fill(mc / "logs" / "2024-01-01-1.log.gz", 7);
  for (int i = 0; i < 3; ++i) {
    const fs::path p = mc / "crash-reports" / ("crash-" + std::to_string(i) + ".txt");
    fill(p, 10);
    // Explicit times make the order certain: crash-0 is 10 hours old, crash-1 is 9 and crash-2 is
    // 8, hence the newest.
    fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::hours(10 - i));
  }
  // 7 bytes of the archived log plus two reports of 10 make 27; latest.log and crash-2 are kept.
  EXPECT_EQ(call("storage_clean", {{"target", "logs"}}).value, json({{"files", 3}, {"bytes", 27}}));
  EXPECT_TRUE(fs::exists(mc / "logs" / "latest.log"));
  EXPECT_TRUE(fs::exists(mc / "crash-reports" / "crash-2.txt"));
  EXPECT_FALSE(fs::exists(mc / "crash-reports" / "crash-1.txt"));
  // A string answer is the refusal's text; target names are case-sensitive, and there is no target
  // for everything at once.
  for (const char* bad : {"Logs", "all"}) EXPECT_TRUE(call("storage_clean", {{"target", bad}}).value.is_string()) << bad;
}

}  // namespace
}  // namespace varu::app
