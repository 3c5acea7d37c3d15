/*
 * Tests the instance operations against real folders in a temporary data folder, with a real Game
 * on top. The tests place records and files by hand, call an operation, and check both its answer
 * and what is left on disk. Deletion finishes in the background, so its test polls for the end.
 * The install stamp test at the end needs no Game and works on records and paths alone.
 */
#include "game/instance/instance_ops.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "core/command_error.h"
#include "game/instance/copy_files.h"
#include "game/instance/install_stamp.h"
#include "tests/support/temp_dir.h"

namespace varu::game {
namespace {

namespace fs = std::filesystem;

class InstanceOps : public ::testing::Test {
 protected:
  InstanceOps() : game_(Game::create(GameOptions{.paths = core::Paths{dir_.path()}})) {}
  // The creation and play times are plain strings to these tests. Many pass "x" because only the
  // listing test depends on their order.
  InstanceConfig config(std::string name, std::string created, std::optional<std::string> played = {}) {
    InstanceConfig c = new_instance_config(std::move(name), "1.20.1");
    c.created_at = std::move(created);
    c.last_played_at = std::move(played);
    return c;
  }
  // Must stay declared before game_: members are initialized in declaration order and the Game is
  // created from this path. Destruction runs the other way round, so the fixture lets go of the
  // Game before the folder.
  testing::TempDir dir_;
  std::shared_ptr<Game> game_;
};

TEST_F(InstanceOps, ListSkipsNonInstancesAndSortsByPlayThenCreation) {
  auto l = list(*game_);
  ASSERT_TRUE(l) << "no instances folder is an empty list";
  EXPECT_TRUE(l->empty());

  const auto& paths = game_->paths();
  ASSERT_TRUE(write_config_blocking(paths, "yesterday", config("Y", "2024-01-01", "2025-01-01T10:00:00Z")));
  // Created before "yesterday" but played after it, so the expected order holds only if the last
  // play outranks the creation time.
  InstanceConfig today = config("T", "2023-01-01", "2025-01-02T10:00:00Z");
  // Two settings are set so that the check for sorted keys inside the nested settings object has
  // something to order.
  today.settings.memory_mb = 2048;
  today.settings.fullscreen = true;
  ASSERT_TRUE(write_config_blocking(paths, "today", today));
  ASSERT_TRUE(write_config_blocking(paths, "old", config("O", "2020-01-01")));
  ASSERT_TRUE(write_config_blocking(paths, "new", config("N", "2024-06-01")));
  // None of the next four may appear in the list: a record cut off in the middle, a readable
  // record in a folder whose name starts with a dot, a folder without a record, and a folder where
  // the record file should be.
  dir_.write("instances/damaged/instance.json", "{\"name\":");
  dir_.write("instances/.trash/instance.json", R"({"name":"x","gameVersion":"1"})");
  fs::create_directories(dir_.path() / "instances/empty");
  fs::create_directories(dir_.path() / "instances/dir/instance.json");
  dir_.write("instances/new/icon.png", "png");

  l = list(*game_);
  ASSERT_TRUE(l);
  std::vector<std::string> ids;
  for (const auto& s : *l) ids.push_back(s.id);
  // The played instances come first, latest play on top. Those never played follow, newest
  // creation first: 2024-06-01 before 2020-01-01.
  EXPECT_EQ(ids, (std::vector<std::string>{"today", "yesterday", "new", "old"}));
  EXPECT_EQ((*l)[2].icon_path, (dir_.path() / "instances/new/icon.png").string());
  EXPECT_FALSE((*l)[3].icon_path);

  auto j = summary_json((*l)[0]);
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  // Optional members that are unset, such as icon, group and source, have no key at all here, and
  // the rest keep the declared order.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "gameVersion", "loader", "createdAt", "lastPlayedAt",
                                            "playtimeSeconds", "installed", "settings", "state", "gameDir"}));
  // The event holds the same values, with every object's keys (nested ones
  // too) in byte order.
  auto event = summaries_event_json(*l);
  // Converting to nlohmann::json sorts the keys on both sides, so this compares values only. The
  // order is checked separately below.
  EXPECT_EQ(nlohmann::json(event), nlohmann::json(summaries_json(*l)));
  const auto keys_sorted = [](const nlohmann::ordered_json& o) {
    std::vector<std::string> k;
    for (auto it = o.begin(); it != o.end(); ++it) k.push_back(it.key());
    return !k.empty() && std::is_sorted(k.begin(), k.end());
  };
  EXPECT_TRUE(keys_sorted(event[0]));
  EXPECT_TRUE(keys_sorted(event[0]["settings"]));
}

// Opening an instance folder sweeps what a killed run left half-written in
// it; the work of a live process stays.
TEST_F(InstanceOps, ListingSweepsStaleTemporaryFiles) {
  // Yields a process id that belongs to no running process: the child exits at once and is then
  // reaped. It uses _exit so that it doesn't run the test program's exit handlers.
  pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  ASSERT_TRUE(write_config_blocking(game_->paths(), "a", config("A", "2024-01-01")));
  // The number in each file name is the process id of its writer. Files of the dead child are
  // swept from the instance folder and directly from minecraft, while the one with this process's
  // own id stays.
  struct Case {
    std::string path;
    bool stays;
  } cases[] = {
      {fmt::format("instances/a/.instance.json.{}-0.tmp", child), false},
      {fmt::format("instances/a/minecraft/.servers.dat.{}-2.tmp", child), false},
      {fmt::format("instances/a/.instance.json.{}-0.tmp", ::getpid()), true},
      {fmt::format("instances/a/minecraft/saves/w/.level.dat.{}-0.tmp", child), true},  // not swept this deep
  };
  for (const auto& c : cases) dir_.write(c.path, "half");
  auto l = list(*game_);
  ASSERT_TRUE(l);
  EXPECT_EQ(l->size(), 1u);
  for (const auto& c : cases) EXPECT_EQ(fs::exists(dir_ / c.path), c.stays) << c.path;
}

TEST_F(InstanceOps, CreateGivesUniqueIdsAndReusesFreedOnes) {
  std::vector<std::string> ids;
  for (int i = 0; i < 3; ++i) {
    auto id = create(*game_, "survival", config("Survival", "x"));
    ASSERT_TRUE(id) << id.error().to_string();
    ids.push_back(*id);
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"survival", "survival-2", "survival-3"}));
  EXPECT_TRUE(fs::is_directory(dir_.path() / "instances/survival-2/minecraft"));
  // Deletion renames the folder before it returns, so the id is free right away, without waiting
  // for the trash to be emptied.
  ASSERT_TRUE(delete_instance(game_, "survival-2"));
  auto again = create(*game_, "survival", config("Survival", "x"));
  ASSERT_TRUE(again);
  // The lowest free number is taken, so the gap is filled instead of going on to "survival-4".
  EXPECT_EQ(*again, "survival-2");
}

TEST_F(InstanceOps, DeleteTakesTheBackupsAlongAndNeverFollowsLinks) {
  const auto& paths = game_->paths();
  ASSERT_TRUE(write_config_blocking(paths, "a", config("A", "x")));
  dir_.write("backups/a/World-2025-01-01_00-00-00.zip", "zip");
  dir_.write("outside/keep.txt", "keep");
  // The game folder is itself a link to a folder outside the instance. A removal that followed it
  // would delete keep.txt.
  fs::create_directory_symlink(dir_.path() / "outside", dir_.path() / "instances/a/minecraft");
  game_->mark_crashed("a");
  ASSERT_TRUE(delete_instance(game_, "a"));
  EXPECT_FALSE(fs::exists(dir_.path() / "instances/a"));
  EXPECT_FALSE(fs::exists(dir_.path() / "backups/a"));
  // The crashed mark set above must be gone along with the instance.
  EXPECT_EQ(game_->instance_state("a"), InstanceState::Idle);
  // Wait (bounded) for the background removal, which tells no one it ended,
  // then check the link's target survived.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!fs::is_empty(dir_.path() / ".trash") && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(fs::is_empty(dir_.path() / ".trash"));
  EXPECT_EQ(testing::TempDir::read(dir_.path() / "outside/keep.txt"), "keep");
}

TEST_F(InstanceOps, CopyFilesLeavesRunFilesBehindAndLinksBigPacks) {
  fs::path src = dir_.path() / "instances/src", dst = dir_.path() / "instances/dst";
  // Both jars get this same large size, so size alone can't explain why one is linked and the
  // other copied.
  const std::string big(2 * 1024 * 1024, 'x');
  dir_.write("instances/src/instance.json", "{}");
  dir_.write("instances/src/logs/varu-console.log", "log");
  dir_.write("instances/src/natives/x.so", "so");
  dir_.write("instances/src/.varu/running.json", "{}");
  dir_.write("instances/src/.varu/cds/a.jsa", "cds");
  dir_.write("instances/src/.varu/install.json", "{}");
  dir_.write("instances/src/minecraft/logs/latest.log", "game log");
  dir_.write("instances/src/minecraft/mods/x.JAR", big);
  dir_.write("instances/src/minecraft/config/x.jar", big);
  dir_.write("instances/src/minecraft/options.txt", "opts");
  // A relative target, which has to be copied as written so that it points to options.txt inside
  // the copy.
  fs::create_symlink("options.txt", src / "minecraft/link.txt");
  fs::create_directories(dst);

  auto bytes = copy_files(src, dst);
  ASSERT_TRUE(bytes) << bytes.error().to_string();
  // The two jars, then 2 bytes for install.json, 8 for "game log" and 4 for "opts": 4194304 + 14 =
  // 4194318. The hard-linked jar counts in full, the symbolic link adds nothing.
  EXPECT_EQ(*bytes, 2 * big.size() + 2 + 8 + 4);
  // Only the logs folder at the top of the instance is left out; the game's own minecraft/logs is
  // copied, as the next loop checks.
  for (const char* gone : {"instance.json", "logs", "natives", ".varu/running.json", ".varu/cds"})
    EXPECT_FALSE(fs::exists(fs::symlink_status(dst / gone))) << gone;
  for (const char* kept : {".varu/install.json", "minecraft/logs/latest.log", "minecraft/options.txt"})
    EXPECT_TRUE(fs::exists(dst / kept)) << kept;
  // Two names for one file: the jar in mods shares its data with the source, and the upper-case
  // extension still counts. The equally large jar in config is a real copy, with a count of 1.
  EXPECT_EQ(fs::hard_link_count(dst / "minecraft/mods/x.JAR"), 2u);
  EXPECT_EQ(fs::hard_link_count(dst / "minecraft/config/x.jar"), 1u);
  EXPECT_TRUE(fs::is_symlink(dst / "minecraft/link.txt"));
  EXPECT_EQ(fs::read_symlink(dst / "minecraft/link.txt"), "options.txt");
}

TEST_F(InstanceOps, DuplicateIsInstallingUntilTheCopyEnds) {
  const auto& paths = game_->paths();
  ASSERT_TRUE(write_config_blocking(paths, "src", config("S", "x")));
  dir_.write("instances/src/minecraft/options.txt", "opts");
  auto id = create(*game_, "copy", config("C", "y"));
  ASSERT_TRUE(id);
  auto started = start_duplicate(game_, *id, paths.instance_dir("src"), paths.instance_dir(*id),
                                 core::Phrase{"duplicateInstance", {}, "Duplicating"});
  EXPECT_TRUE(started.fresh);
  EXPECT_TRUE(game_->subscribe_running(*id));
  auto record = core::snapshot(*started.entry.task);
  ASSERT_TRUE(record.stage);
  EXPECT_EQ(record.stage->code, "copyingFiles");
  EXPECT_EQ(testing::TempDir::read(paths.instance_dir(*id) / "minecraft/options.txt"), "opts");
  EXPECT_EQ(game_->instance_state(*id), InstanceState::Idle);
  // The source's instance.json is left out of the copy, so the record written by create must
  // survive with its own name.
  auto copied = read_config(paths, *id);
  ASSERT_TRUE(copied);
  EXPECT_EQ(copied->name, "C") << "the copy keeps its own record";
}

// Goes through the same reader as real requests, so the tests also cover how missing keys, null
// and repeated keys are told apart.
core::Result<InstancePatch> patch(std::string_view text) {
  return core::json::read_document(text, "patch", read_instance_patch);
}

TEST_F(InstanceOps, UpdateAppliesThePatch) {
  InstanceConfig c = config("A", "x");
  c.group = "G";
  c.icon = "grass";
  c.settings.memory_mb = 2048;
  c.settings.fullscreen = true;
  ASSERT_TRUE(write_config_blocking(game_->paths(), "a", c));

  // Each member takes a different path: the name is trimmed, the empty group and the blank icon
  // are removed, and the settings are replaced. Fullscreen was true before and isn't in the patch,
  // so it must be gone afterwards.
  auto p = patch(R"({"name":"  New name  ","group":"","icon":"  ","settings":{"memoryMb":4096}})");
  ASSERT_TRUE(p);
  auto s = update_instance(game_, "a", *p);
  ASSERT_TRUE(s) << s.error().to_string();
  EXPECT_EQ(s->config.name, "New name");
  EXPECT_FALSE(s->config.group);
  EXPECT_FALSE(s->config.icon);
  EXPECT_EQ(s->config.settings.memory_mb, 4096u);
  EXPECT_FALSE(s->config.settings.fullscreen) << "settings are replaced as a whole";

  // Null leaves the name and the group as they are. The icon differs: a null there removes it, as
  // the next patch shows.
  auto keep = patch(R"({"name":null,"group":null,"icon":"stone"})");
  ASSERT_TRUE(keep);
  s = update_instance(game_, "a", *keep);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->config.name, "New name");
  EXPECT_EQ(s->config.icon, "stone");
  auto remove_icon = patch(R"({"icon":null})");
  s = update_instance(game_, "a", *remove_icon);
  ASSERT_TRUE(s);
  EXPECT_FALSE(s->config.icon);

  auto twice = patch(R"({"name":"a","name":"b"})");
  ASSERT_FALSE(twice);
  EXPECT_NE(twice.error().to_string().find("duplicate field `name`"), std::string::npos);

  // 65 characters is the first length refused, and 64 is accepted below. The limit also travels as
  // the max parameter, so a message can name it.
  auto too_long = update_instance(game_, "a", InstancePatch{.name = std::string(65, 'n')});
  ASSERT_FALSE(too_long);
  auto ce = core::command_error_from_core(too_long.error());
  EXPECT_EQ(ce.code, "instance_name_too_long");
  EXPECT_EQ(ce.params, (core::Params{{"max", std::int64_t{64}}}));
  EXPECT_TRUE(validate_instance_name(std::string(64, 'n')));
  EXPECT_EQ(validate_instance_name(" \u00e9t\u00e9 "), "\u00e9t\u00e9");
  // 128 bytes but 64 characters, which would be refused if the limit counted bytes.
  std::string accents;
  for (int i = 0; i < 64; ++i) accents += "\u00e9";
  EXPECT_TRUE(validate_instance_name(accents)) << "64 scalar values of two bytes each are allowed";
  auto empty = update_instance(game_, "a", InstancePatch{.name = std::string(" \t")});
  ASSERT_FALSE(empty);
  EXPECT_EQ(core::error_code(empty.error()), "instance_name_empty");
  // An empty patch still reads the record, so an unknown id is reported even when there is nothing
  // to change.
  auto missing = update_instance(game_, "gone", InstancePatch{});
  ASSERT_FALSE(missing);
  EXPECT_EQ(core::error_code(missing.error()), "instance_not_found");
}

TEST(InstallStampTest, KeyAndInstalledFlag) {
  // A version on a vanilla loader has no effect on the key, which ends in an empty part.
  InstanceConfig vanilla = new_instance_config("A", "1.20.1", {Loader::Vanilla, "ignored"});
  EXPECT_EQ(install_key(vanilla), "1.20.1|vanilla|");
  InstanceConfig fabric = new_instance_config("A", "1.20.1", {Loader::Fabric, std::nullopt});
  // Without a loader version there is no key, so such a record can't be matched with a stamp.
  EXPECT_FALSE(install_key(fabric));
  fabric.loader.version = "0.15.0";
  EXPECT_EQ(install_key(fabric), "1.20.1|fabric|0.15.0");

  testing::TempDir dir;
  core::Paths paths{dir.path()};
  // No stamp has been written yet, and a missing file simply means not installed.
  EXPECT_FALSE(installed(paths, "a", vanilla));
  InstallStamp stamp;
  stamp.key = "1.20.1|vanilla|";
  stamp.version_id = "1.20.1";
  stamp.vanilla_sha1 = std::string(40, 'a');
  stamp.java = {"java-runtime-gamma", 17, std::nullopt, "x86_64"};
  stamp.installed_at = "2025-01-01T00:00:00Z";
  stamp.security = {"r1@0123456789ab"};
  auto text = write_install_stamp(stamp);
  ASSERT_TRUE(text);
  // The writer treats absent values in two ways: runtime and assetIndex are written as null, while
  // securityLibraries leaves no key.
  EXPECT_NE(text->find("\"runtime\": null"), std::string::npos);
  EXPECT_NE(text->find("\"assetIndex\": null"), std::string::npos);
  EXPECT_EQ(text->find("securityLibraries"), std::string::npos);
  EXPECT_EQ(parse_install_stamp(*text), stamp);
  dir.write("instances/a/.varu/install.json", *text);
  EXPECT_TRUE(installed(paths, "a", vanilla));
  // The stamp on disk stays the same, but the record's key is now "1.20.2|vanilla|", so the old
  // install no longer counts.
  vanilla.game_version = "1.20.2";
  EXPECT_FALSE(installed(paths, "a", vanilla));

  for (std::string_view bad : {R"({"v":2,"key":"k"})", "[]", "\"x\"", R"({"key":"k"})"})
    EXPECT_FALSE(parse_install_stamp(bad)) << bad;
  // The text is valid except for the version number, which shows that the version alone is enough
  // to refuse a stamp. The replaced part "v": 1 is six characters long.
  std::string v2 = *text;
  v2.replace(v2.find("\"v\": 1"), 6, "\"v\": 2");
  EXPECT_FALSE(parse_install_stamp(v2));
  std::string twice = *text;
  // Puts a second key member before the real one. The stamp is refused instead of one of the two
  // values being picked.
  twice.insert(twice.find("\"key\""), "\"key\": \"x\",\n  ");
  EXPECT_FALSE(parse_install_stamp(twice));
}

}  // namespace
}  // namespace varu::game
