/*
 * Takes, lists, restores and deletes world snapshots on a bench server named "paper", and checks
 * both the returned results and the files on disk. The stopped-server tests build a world by hand;
 * the last three tests start a fake server and are skipped without a JDK. Refusals are told apart
 * by their area code, so several tests pass two wrong things at once to pin down which check comes
 * first.
 */
#include "dev/manager/world_snapshots.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "dev/manager/lifecycle.h"
#include "dev/manager/registry.h"
#include "dev/manager/server_bench_test_support.h"
#include "tests/support/temp_dir.h"

namespace varu::dev {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

// A template because validation and snapshot creation return different result types. It compares
// the whole message, so a success or some other invalid input gives false.
template <class R>
bool bad_name(const R& s) {
  const auto* e = s ? nullptr : s.error().template get<core::InvalidInputError>();
  return e && e->message == "Snapshot names use letters, digits, '.', '_' and '-'.";
}

TEST(WorldSnapshots, Names) {
  // 64 characters is the longest name accepted.
  for (const std::string& name : std::vector<std::string>{"a", "Az09._-x", std::string(64, 'n')}) EXPECT_TRUE(validate_snapshot_name(name)) << name;
  // One character past the limit, and a leading dot, which is refused although "Az09._-x" may hold
  // one further in. The é is two bytes outside the ASCII letters.
  for (const std::string& name : std::vector<std::string>{"", std::string(65, 'n'), ".hidden", "a/b", "a b", "caf\xC3\xA9", "..", "a\\b"}) {
    EXPECT_TRUE(bad_name(validate_snapshot_name(name))) << name;
  }
  // The name is checked before the server is looked up.
  Bench b;
  EXPECT_TRUE(bad_name(create_snapshot(*b.manager, "nope", "a/b", false)));
  // With a valid name the same missing server is reported, which shows that the call above failed
  // on the name alone.
  EXPECT_EQ(area_code(create_snapshot(*b.manager, "nope", "ok", false).error()), "dev_unknown_server");
}

TEST(WorldSnapshots, TakeReplaceAndRestoreStopped) {
  Bench b;
  const fs::path& files = b.files;
  // A stopped server without a world: nothing is written.
  auto none = create_snapshot(*b.manager, "paper", "first", false);
  ASSERT_FALSE(none);
  EXPECT_EQ(area_code(none.error()), "dev_no_worlds");
  // The dot name can't clash with a snapshot, since names starting with a dot are refused.
  EXPECT_FALSE(fs::exists(b.entry->record_folder / "snapshots" / ".first.tmp"));

  put_file(files / "world" / "level.dat", "L1");
  // The running game holds this lock file, so it belongs to a session and not to the saved world.
  put_file(files / "world" / "session.lock", "lock");
  put_file(files / "world" / "region" / "r.0.0.mca", std::string(1000, 'r'));
  ::chmod((files / "world" / "region" / "r.0.0.mca").c_str(), 0640);
  fs::create_symlink("/etc/passwd", files / "world" / "link");
  // Opening a pipe for reading blocks until someone writes to it, so a copy that treated it as a
  // file would hang here.
  ASSERT_EQ(::mkfifo((files / "world" / "pipe").c_str(), 0600), 0);
  put_file(files / "world_nether" / "level.dat", "N");
  put_file(files / "plugins" / "Demo.jar", "jar");
  put_file(files / "plugins" / "Demo" / "config.yml", "k: v");
  put_file(files / "plugins" / ".cache" / "x", "x");

  auto first = create_snapshot(*b.manager, "paper", "first", true);
  ASSERT_TRUE(first) << first.error().to_string();
  EXPECT_EQ(first->worlds, (std::vector<std::string>{"world", "world_nether"}));
  // "L1" is 2 bytes, the region file 1000, "N" 1 and "k: v" 4, so 1007 in all. The lock, the link,
  // the pipe, the jar and the hidden plugin folder add nothing.
  EXPECT_EQ(first->size_bytes, 2u + 1000u + 1u + 4u);
  EXPECT_FALSE(first->while_running);
  const fs::path snap = b.entry->record_folder / "snapshots" / "first";
  EXPECT_FALSE(fs::exists(snap / "world" / "session.lock"));
  // A link is kept as a link, never followed.
  ASSERT_TRUE(fs::is_symlink(snap / "world" / "link"));
  EXPECT_EQ(fs::read_symlink(snap / "world" / "link"), "/etc/passwd");
  EXPECT_FALSE(fs::exists(fs::symlink_status(snap / "world" / "pipe")));
  // The mode 0640 set above must survive the copy; a file made with a usual umask would come out
  // as 0644. The mask leaves only the nine permission bits to compare.
  EXPECT_EQ(fs::status(snap / "world" / "region" / "r.0.0.mca").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_TRUE(fs::exists(snap / "plugins" / "Demo" / "config.yml"));
  // With plugin data asked for, the plugins' own folders are taken, but neither hidden folders nor
  // the jars.
  EXPECT_FALSE(fs::exists(snap / "plugins" / ".cache"));
  EXPECT_FALSE(fs::exists(snap / "plugins" / "Demo.jar"));

  // The same name again replaces it.
  put_file(files / "world" / "level.dat", "L2");
  // Taken without plugin data this time: the old `plugins` folder must go, which shows that the
  // new snapshot replaces the old one and isn't merged into it.
  auto second = create_snapshot(*b.manager, "paper", "first", false);
  ASSERT_TRUE(second);
  EXPECT_FALSE(fs::exists(snap / "plugins"));
  EXPECT_EQ(TempDir::read(snap / "world" / "level.dat"), "L2");
  auto listed = list_server_snapshots(*b.manager, "paper");
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);

  // Restore puts back only the listed worlds; a world gained later stays.
  put_file(files / "world" / "level.dat", "L3");
  // A file the snapshot doesn't have. It tells a world that was replaced from one that was only
  // written over.
  put_file(files / "world" / "extra", "gone after the restore");
  put_file(files / "world_end" / "level.dat", "E");
  auto restored = restore_snapshot(*b.manager, "paper", "first", false);
  ASSERT_TRUE(restored) << restored.error().to_string();
  EXPECT_FALSE(restored->restarted);
  EXPECT_EQ(TempDir::read(files / "world" / "level.dat"), "L2");
  EXPECT_FALSE(fs::exists(files / "world" / "extra"));
  ASSERT_TRUE(fs::is_symlink(files / "world" / "link"));
  EXPECT_EQ(fs::read_symlink(files / "world" / "link"), "/etc/passwd");
  EXPECT_TRUE(fs::exists(files / "world_end" / "level.dat"));
  // Restoring a stopped server must not start it.
  EXPECT_FALSE(b.entry->run());  // never started

  EXPECT_EQ(area_code(restore_snapshot(*b.manager, "paper", "nope", false).error()), "dev_unknown_snapshot");
  // A folder without a record: not listed, but deletable.
  fs::create_directories(b.entry->record_folder / "snapshots" / "bare");
  EXPECT_EQ(list_server_snapshots(*b.manager, "paper")->size(), 1u);
  EXPECT_TRUE(delete_snapshot(*b.manager, "paper", "bare"));
  // The second delete finds nothing, so the first one really removed the folder.
  EXPECT_EQ(area_code(delete_snapshot(*b.manager, "paper", "bare").error()), "dev_unknown_snapshot");
}

// Calls the file step directly, with a record whose world list was changed by hand. "keep" comes
// first and is valid, so checking and removing one world at a time would already have deleted it
// before reaching the bad name.
TEST(WorldSnapshots, HandEditedWorldNamesAreRefused) {
  TempDir dir;
  put_file(dir / "files" / "keep" / "level.dat", "k");
  put_file(dir / "outside" / "precious", "p");
  // Below `files`, "a/../../outside" leads to `outside` just as "../outside" does, ".." is the
  // parent folder, and the empty name would be `files` itself.
  for (const std::string& world : std::vector<std::string>{"../outside", "a/../../outside", "..", ""}) {
    put_file(dir / "snap" / "snapshot.json",
             nlohmann::ordered_json{{"name", "s"}, {"createdAt", "2026-12-27T10:00:00Z"}, {"sizeBytes", 0},
                                    {"worlds", {"keep", world}}, {"pluginData", false}, {"whileRunning", false}}
                 .dump());
    auto r = restore_snapshot_files(dir / "snap", dir / "files");
    ASSERT_FALSE(r) << world;
    const auto* e = r.error().get<core::InvalidDataError>();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->what, "snapshot.json");
    EXPECT_EQ(e->reason, "world " + world);
  }
  EXPECT_TRUE(fs::exists(dir / "outside" / "precious"));
  EXPECT_TRUE(fs::exists(dir / "files" / "keep" / "level.dat"));  // nothing removed before the check
}

// A server linked to a workspace refuses to create and to restore, and does so before it looks for
// the snapshot: "s" doesn't exist, yet the code isn't the unknown-snapshot one. Listing gives an
// empty list instead of an error.
TEST(WorldSnapshots, WorkspaceServerWithoutSnapshots) {
  Bench b;
  auto ws = new_registry_entry("w", b.home / "dev" / "workspaces" / "w" / "servers" / "w",
                               b.entry->config(), WorkspaceLink{.workspace_id = "x", .server_id = "w"});
  b.manager->register_server(ws);
  EXPECT_EQ(area_code(create_snapshot(*b.manager, "w", "s", false).error()), "dev_snapshots_off");
  EXPECT_EQ(area_code(restore_snapshot(*b.manager, "w", "s", false).error()), "dev_snapshots_off");
  EXPECT_TRUE(list_server_snapshots(*b.manager, "w")->empty());
}

TEST(WorldSnapshots, WhileRunning) {
  if (!have_jdk()) GTEST_SKIP() << "no JDK";
  Bench b;
  auto run = b.start(b.plan(), std::chrono::seconds(60));
  ASSERT_TRUE(run) << run.error().to_string();
  auto taken = create_snapshot(*b.manager, "paper", "live", false);
  ASSERT_TRUE(taken) << taken.error().to_string();
  EXPECT_TRUE(taken->while_running);
  EXPECT_EQ(taken->worlds, (std::vector<std::string>{"world"}));
  EXPECT_FALSE(fs::exists(b.entry->record_folder / "snapshots" / "live" / "world" / "session.lock"));
  std::vector<std::string> said;
  for (const auto& l : b.entry->console->lines_from(0)) {
    if (l.text.find("saving is now") != std::string::npos || l.text.find("Saved the game") != std::string::npos) {
      // Drops the log prefix up to and including the three characters "]: ", leaving just the
      // message.
      said.push_back(l.text.substr(l.text.find("]: ") + 3));
    }
  }
  // The order matters: automatic saving stops first, then the world is flushed, and saving comes
  // back last. Otherwise the server could write to the files during the copy.
  EXPECT_EQ(said, (std::vector<std::string>{"Automatic saving is now disabled", "Saved the game",
                                            "Automatic saving is now enabled"}));

  // Running and no restart: refused, even for a name that doesn't exist.
  EXPECT_EQ(area_code(restore_snapshot(*b.manager, "paper", "nope", false).error()), "dev_server_running");
}

TEST(WorldSnapshots, UnconfirmedSaveStillTurnsSavingBackOn) {
  if (!have_jdk()) GTEST_SKIP() << "no JDK";
  Bench b;
  auto run = b.start(b.plan({{"FAKE_SERVER_SAVE_SILENT", "1"}}), std::chrono::seconds(60));
  ASSERT_TRUE(run) << run.error().to_string();
  // The fake server never confirms the save, so the short limit keeps the test from waiting long.
  auto taken = create_snapshot(*b.manager, "paper", "quiet", false, std::chrono::milliseconds(1500));
  ASSERT_FALSE(taken);
  EXPECT_EQ(area_code(taken.error()), "dev_save_failed");
  const auto* e = taken.error().get<core::AreaError>();
  ASSERT_TRUE(e->detail);
  EXPECT_NE(e->detail->find("Saving the game"), std::string::npos) << *e->detail;
  EXPECT_FALSE(fs::exists(b.entry->record_folder / "snapshots" / "quiet"));
  // Saving must come back on after a failure too, or the server would run on without storing its
  // world. The test waits for the line because the server prints it from its own process.
  EXPECT_TRUE(b.events.wait(is_log_line_with("Automatic saving is now enabled")));
}

TEST(WorldSnapshots, RestoreWithRestart) {
  if (!have_jdk()) GTEST_SKIP() << "no JDK";
  Bench b;
  const StartOptions options{.timeout_secs = 60, .java = testing::system_jdk_java()->string()};
  fs::copy_file(*testing::fake_dev_server_jar(), b.files / "fake.jar");
  // This start reads the server's config instead of a bench plan, so the jar must be named there
  // and the config written to disk.
  b.entry->update_config([](ServerConfig& c) { c.jar = "fake.jar"; c.memory_mb = 256; });
  ASSERT_TRUE(write_server_config(b.home / "dev", b.entry->config(), b.entry->record_folder));
  auto started = start_server_with_backends(*b.manager, "paper", options);
  ASSERT_TRUE(started) << started.error().to_string();
  auto taken = create_snapshot(*b.manager, "paper", "s", false);
  ASSERT_TRUE(taken) << taken.error().to_string();
  put_file(b.files / "world" / "level.dat", "changed");

  auto restored = restore_snapshot(*b.manager, "paper", "s", true);
  ASSERT_TRUE(restored) << restored.error().to_string();
  EXPECT_TRUE(restored->restarted);
  // The first start was run 1, so 2 means that the restore stopped it and started it once more.
  EXPECT_EQ(b.entry->run()->run_number, 2u);
  EXPECT_EQ(TempDir::read(b.files / "world" / "level.dat"), "level");
  // The restart must reuse the options of the first start, here the chosen Java, and not fall back
  // to defaults.
  EXPECT_EQ(b.entry->last_start_options()->java, options.java);
}

}  // namespace
}  // namespace varu::dev
