#include "content/mrpack/pack_update.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "content/mrpack/link_cases_test_support.h"
#include "content/mrpack/mrpack_test_support.h"
#include "content/mrpack/overrides.h"
#include "core/util/fs.h"
#include "core/util/paths.h"
#include "core/util/temp_sweep.h"
#include "game/instance/instance_config.h"
#include "game/instance/instance_ops.h"
#include "tests/support/mrpack_builder.h"
#include "tests/support/temp_dir.h"

namespace varu::content {
namespace {

namespace fs = std::filesystem;
using testing::pack_index;
using testing::sha512_hex;
using testing::tree_snapshot;
using varu::testing::MrpackBuilder;
using varu::testing::TempDir;

// What the start-up sweep is handed of an instance's layout, from its
// writers, as at the launcher's start.
constexpr core::GameFileCopies kBackupCopies[] = {{.owner = kBackupFolder, .copies = kBackupFiles, .suffixed = true},
                                                  {.owner = kBackupStaging, .copies = kBackupFiles}};
constexpr core::DataFolderLayout kSweepLayout{.trash = game::kTrashFolder,
                                              .instance_records = game::kInstanceRecordsFolder,
                                              .instance_game = game::kInstanceGameFolder,
                                              .game_file_copies = kBackupCopies};

TEST(QuotedList, HowLogLinesPrintPaths) {
  struct Case {
    std::vector<std::string> items;
    std::string text;
  };
  const std::vector<Case> cases = {
      {{}, "[]"},
      {{"mods/a.jar", "config/b.json"}, R"(["mods/a.jar", "config/b.json"])"},
      {{"say \"hi\"\\now"}, R"(["say \"hi\"\\now"])"},
      {{"line\nbreak\ttab\x01"}, R"(["line\nbreak\ttab\u{1}"])"},
  };
  for (const Case& c : cases) EXPECT_EQ(quoted_list(c.items), c.text);
}


// A game folder of player-edited configs and old mods, an update to new
// mods whose pack overwrites every config, and the staged downloads, in an
// instance of a data folder.
struct KillFixture {
  static constexpr int kMods = 60;
  static constexpr int kConfigs = 60;
  TempDir dir;
  core::Paths paths{dir.path()};
  fs::path game = dir / "instances/a/minecraft";
  fs::path record_dir = dir / "instances/a/.varu";
  fs::path pack = dir / "v2.mrpack";
  std::vector<PackFile> files;
  UpdatePlan plan;

  KillFixture() {
    MrpackBuilder builder;
    builder.index(pack_index().dump());
    for (int i = 0; i < kConfigs; ++i) {
      const std::string name = "config/c-" + std::to_string(i) + ".txt";
      dir.write("instances/a/minecraft/" + name, "the player's own " + std::to_string(i));
      builder.file("overrides/" + name, "v2 config " + std::to_string(i));
      plan.override_targets.emplace(name, name);
    }
    builder.write(pack);
    for (int i = 0; i < kMods; ++i) {
      const std::string old_name = "mods/old-" + std::to_string(i) + ".jar";
      dir.write("instances/a/minecraft/" + old_name, "v1 mod " + std::to_string(i));
      plan.deletions.push_back(old_name);
      const std::string bytes = "v2 mod " + std::to_string(i) + std::string(64 * 1024, 'x');
      dir.write("instances/a/.varu/modpack-staging/" + std::to_string(i), bytes);
      const std::string new_name = "mods/new-" + std::to_string(i) + ".jar";
      // Every other one without its hash, which the update then reads.
      files.push_back(PackFile{.path = new_name,
                               .size = bytes.size(),
                               .sha512 = i % 2 ? std::optional(sha512_hex(bytes)) : std::nullopt});
      plan.downloads.emplace_back(static_cast<std::size_t>(i), new_name);
    }
  }

  ApplyStep step() const {
    PackRecord current;
    current.info.version_id = "1.0";
    PackRecord next;
    next.info.version_id = "2.0";
    return ApplyStep{.record_dir = record_dir,
                     .game_dir = game,
                     .pack = pack,
                     .staging = record_dir / kStagingFolder,
                     .plan = &plan,
                     .target_files = &files,
                     .from = PackVersion{.version_number = "1.0"},
                     .to = PackVersion{.version_number = "2.0"},
                     .current = current,
                     .next = next};
  }
};

// Runs the apply step in a child process and kills it with SIGKILL once
// `after` files have landed in the game's mods and config folders. Answers
// whether the kill came before the update finished.
bool apply_killed_after(const KillFixture& f, int after) {
  const int watch = ::inotify_init1(IN_CLOEXEC);
  EXPECT_GE(watch, 0);
  ::inotify_add_watch(watch, (f.game / "mods").c_str(), IN_MOVED_TO);
  ::inotify_add_watch(watch, (f.game / "config").c_str(), IN_MOVED_TO);
  const pid_t pid = ::fork();
  EXPECT_GE(pid, 0);
  if (pid == 0) {
    const core::async::CancelToken cancel;
    ::_exit(apply_update_files(f.step(), cancel) ? 0 : 1);
  }
  int seen = 0;
  int status = 0;
  bool exited = false;
  alignas(inotify_event) char buffer[64 * 1024];
  while (seen < after) {
    pollfd p{.fd = watch, .events = POLLIN, .revents = 0};
    const int ready = ::poll(&p, 1, 50);
    if (ready > 0) {
      const ssize_t n = ::read(watch, buffer, sizeof buffer);
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        ++seen;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    } else if (::waitpid(pid, &status, WNOHANG) == pid) {
      exited = true;
      break;
    }
  }
  if (!exited) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  ::close(watch);
  return WIFSIGNALED(status);
}

// An update killed after the k-th file it placed: the next start puts every
// file of the player's back (the configs the pack overwrote, the mods it
// removed) and takes out the new mods and the temporary file of a write the
// kill cut short: the start-up sweep of the data folder, then the recovery
// of the instance's interrupted update. A second recovery finds nothing.
TEST(InterruptedUpdate, AKillDuringTheApplyStepGivesThePlayersFilesBackAtTheNextStart) {
  int killed = 0;
  for (const int after : {1, 5, 30, 61, 90, 119, 150}) {
    KillFixture f;
    const auto before = tree_snapshot(f.game);
    if (!apply_killed_after(f, after)) {
      // Finished before the kill landed: the roll-back gives the files back.
      ASSERT_TRUE(roll_back_update(f.record_dir, f.game)) << "after " << after;
      EXPECT_EQ(tree_snapshot(f.game), before) << "after " << after;
      continue;
    }
    core::sweep_data_folder_temps(f.paths, kSweepLayout);
    if (!fs::exists(f.record_dir / kBackupStaging)) {
      // Killed once the backup was live: the update is whole, and undone
      // by the roll-back.
      EXPECT_EQ((*read_pack_record(f.record_dir))->info.version_id, "2.0") << "after " << after;
      ASSERT_TRUE(roll_back_update(f.record_dir, f.game)) << "after " << after;
      EXPECT_EQ(tree_snapshot(f.game), before) << "after " << after;
      continue;
    }
    ++killed;
    EXPECT_TRUE(recover_interrupted_update(f.record_dir, f.game)) << "after " << after;
    if (const auto record = read_pack_record(f.record_dir); record && *record) {
      EXPECT_EQ((*record)->info.version_id, "1.0") << "after " << after;
    }
    EXPECT_EQ(tree_snapshot(f.game), before) << "after " << after;
    EXPECT_FALSE(fs::exists(f.record_dir / kBackupStaging)) << "after " << after;
    EXPECT_FALSE(recover_interrupted_update(f.record_dir, f.game)) << "after " << after;
  }
  EXPECT_GE(killed, 3);
}

// A kill while the update writes a config leaves the write's temporary file
// in the game's config folder, where the start-up sweep doesn't look (the
// folder is the player's and the mods'): the recovery of the update, which
// knows the files it was changing, removes it with the rest. The same
// shapes of other names, or of a live process, stay.
TEST(InterruptedUpdate, TheRecoveryRemovesTheTemporaryFileOfTheWriteTheKillCut) {
  KillFixture f;
  const std::string name = "config/c-0.txt";
  const fs::path written = f.game / name;
  const fs::path live = f.dir.write(fmt::format("instances/a/minecraft/config/.c-0.txt.{}-9.tmp", ::getpid()), "x");
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The update's steps up to the config's write, which dies mid-way.
    auto backup = begin_backup(f.record_dir, f.game, PackVersion{.version_number = "1.0"},
                               PackVersion{.version_number = "2.0"}, PackRecord{});
    if (!backup || !set_aside(*backup, name)) ::_exit(1);
    auto root = core::FolderHandle::open(f.game);
    if (!root) ::_exit(1);
    (void)write_override_entry(*root, name, [](const fs::path&, const auto& sink) {
      (void)sink("v2 con");
      ::_exit(0);
      return core::Status{};
    });
    ::_exit(1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::vector<fs::path> temps;
  for (const auto& entry : core::folder_paths(f.game / "config"))
    if (core::temp_name_owner(entry.filename().string()) == pid) temps.push_back(entry);
  ASSERT_EQ(temps.size(), 1u);
  const fs::path temp = temps.front();
  ASSERT_TRUE(temp.filename().string().starts_with(".c-0.txt."));
  EXPECT_FALSE(fs::exists(written));  // set aside into the backup
  const fs::path others = f.dir.write(fmt::format("instances/a/minecraft/config/.other.txt.{}-1.tmp", pid), "a mod's");

  core::sweep_data_folder_temps(f.paths, kSweepLayout);
  EXPECT_TRUE(fs::exists(temp));  // the sweep leaves the game's config folder alone
  EXPECT_TRUE(recover_interrupted_update(f.record_dir, f.game));
  EXPECT_FALSE(fs::exists(temp));
  EXPECT_EQ(TempDir::read(written), "the player's own 0");
  EXPECT_TRUE(fs::exists(others));
  EXPECT_TRUE(fs::exists(live));
}

// An update's override over a link the player keeps at its name: the link
// is set aside with the player's files (a roll-back puts it back), the
// pack's file takes its name, and nothing outside the game folder changes.
TEST(ApplyUpdate, AnOverrideOverALinkAtItsNameWritesNothingOutside) {
  for (const auto& c : testing::kLinkCases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const fs::path game = dir / "instances/a/minecraft", record_dir = dir / "instances/a/.varu";
    const fs::path outside = dir / "outside";
    if (!testing::make_link_case(c.kind, game / "options.txt", outside, "options")) continue;
    const auto link = fs::read_symlink(game / "options.txt");
    const auto before = testing::tree_snapshot(outside);
    MrpackBuilder().index(pack_index().dump()).file("overrides/options.txt", "fov:90").write(dir / "v2.mrpack");
    UpdatePlan plan;
    plan.override_targets.emplace("options.txt", "options.txt");
    const std::vector<PackFile> files;
    const core::async::CancelToken cancel;
    std::vector<std::string> replaced;
    const auto applied =
        apply_update_files(ApplyStep{.record_dir = record_dir,
                                     .game_dir = game,
                                     .pack = dir / "v2.mrpack",
                                     .staging = record_dir / kStagingFolder,
                                     .plan = &plan,
                                     .target_files = &files,
                                     .from = PackVersion{.version_number = "1.0"},
                                     .to = PackVersion{.version_number = "2.0"},
                                     .replaced_link = [&](const std::string& path) { replaced.push_back(path); }},
                           cancel);
    ASSERT_TRUE(applied) << applied.error().to_string();
    EXPECT_EQ(testing::tree_snapshot(outside), before);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(game / "options.txt")));
    EXPECT_EQ(TempDir::read(game / "options.txt"), "fov:90");
    EXPECT_EQ(replaced, (std::vector<std::string>{"options.txt"}));
    // The link is kept with the update's backup, as it was.
    EXPECT_EQ(fs::read_symlink(record_dir / kBackupFolder / kBackupFiles / "options.txt"), link);
  }
}

}  // namespace
}  // namespace varu::content
