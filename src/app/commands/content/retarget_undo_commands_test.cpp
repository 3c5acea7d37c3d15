/*
 * Runs the kept, undo and discard commands on instance folders and checks both the replies and
 * what is left on disk. Snapshots come from an actual `instance_retarget` or straight from
 * `content::retarget_snapshot`. An undo answers before its job has ended, so the tests wait on
 * `finished` before they look at the restored files. Tests of ordering hold a lock or an instance
 * task themselves, which lets them choose when a job can go on.
 */
#include "app/commands/content/retarget_undo_commands.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include "app/commands/content/retarget_test_support.h"
#include "content/content/index.h"
#include "content/content/store.h"
#include "content/pack/lock.h"
#include "content/retarget/undo.h"
#include "game/state/running_game.h"

namespace varu::app {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

class RetargetUndoCommands : public testing::RetargetFixture {
 protected:
  testing::Reply kept(const std::string& id) { return call("instance_retarget_kept", {{"instanceId", id}}); }
  testing::Reply undo(const std::string& id) { return call("instance_retarget_undo", {{"instanceId", id}}); }
  testing::Reply discard(const std::string& id, const std::string& changed_at) {
    return call("instance_retarget_discard", {{"instanceId", id}, {"changedAt", changed_at}});
  }
  // Call this after asserting `ok`: indexing a const json object with a missing key is undefined,
  // and `stoull` throws on text that doesn't start with a number. The id travels as a JSON string.
  std::uint64_t id_of(const testing::Reply& r) { return std::stoull(r.value["id"].get<std::string>()); }

  // A Fabric 1.20.1 instance whose snapshot holds "a.jar" while its mods
  // folder holds "b.jar".
  void snapshot_of_a(const std::string& id, const content::Before& before) {
    // The record already says 1.21, the state after a move, so a 1.20.1 seen later can have come
    // from the snapshot alone.
    add_instance(id, game::new_instance_config(id, "1.21", {}));
    write_file(mods_of(id) / "a.jar", "a");
    // Taken while a.jar is in the folder. Swapping in b.jar afterwards makes a restore visible
    // from both sides: one file returns, the other goes.
    ASSERT_TRUE(content::retarget_snapshot(meta_of(id), content_target(id).game_dir, before));
    fs::remove(mods_of(id) / "a.jar");
    write_file(mods_of(id) / "b.jar", "b");
  }
  const content::Before fabric_before{"1.20.1", game::Loader::Fabric, "0.16.0", std::nullopt};
};

TEST_F(RetargetUndoCommands, WithoutASnapshotNothingIsKeptOrUndone) {
  const struct {
    const char* name;
    const char* undo_json;  // nullptr: no snapshot at all
  } cases[] = {
      {"never", nullptr},
      {"broken", "{\"gameVersion\":"},
      {"incomplete", R"({"loader":"fabric"})"},
      {"unknown-loader", R"({"gameVersion":"1.20.1","loader":"rift"})"},
  };
  for (const auto& c : cases) {
    add_instance(c.name);
    if (c.undo_json) write_file(meta_of(c.name) / "retarget-undo" / "undo.json", c.undo_json);
    EXPECT_EQ(kept(c.name).text, "null") << c.name;
    // Nothing to undo comes first, even while the game runs.
    game_->add_running_game(std::make_shared<game::RunningGame>(c.name, game::InstanceState::Running));
    EXPECT_EQ(undo(c.name).code(), "nothing_to_undo") << c.name;
    EXPECT_EQ(undo(c.name).value["message"], "There's no version change to undo.");
    EXPECT_EQ(discard(c.name, "2026-01-01T00:00:00Z").text, "null") << c.name;
    // Reading damaged data neither repairs nor removes it, and asking about an absent snapshot
    // doesn't create its folder.
    EXPECT_EQ(fs::exists(meta_of(c.name) / "retarget-undo"), c.undo_json != nullptr) << c.name;
  }
  // The instance is looked up before its snapshot, so a wrong id is told apart from having nothing
  // to undo.
  EXPECT_EQ(kept("nope").code(), "instance_not_found");
  EXPECT_EQ(discard("nope", "x").code(), "instance_not_found");
  EXPECT_EQ(undo("nope").code(), "instance_not_found");
}

TEST_F(RetargetUndoCommands, AMoveThatLeftThePackIsUndone) {
  add_optimized("o", "1.20.1", 3);
  write_file(mods_of("o") / "own.jar", "own");
  // Going to vanilla takes the instance out of the pack and disables the hand-added mod, so the
  // undo has a source, a loader and a file name to put back.
  auto moved = call("instance_retarget", {{"instanceId", "o"}, {"gameVersion", "1.21"}, {"loader", "vanilla"}});
  ASSERT_TRUE(moved.ok) << moved.text;
  ASSERT_EQ(finished(id_of(moved)).state, core::TaskState::Done);
  ASSERT_TRUE(fs::exists(mods_of("o") / "own.jar.disabled"));
  // Records the snapshot doesn't hold go with the undo (a pack.json written
  // after the move, say), and so does a leftover of an interrupted undo.
  write_file(meta_of("o") / "pack.json", R"({"pack":"varu-optimized"})");
  write_file(content_target("o").game_dir / "mods.undo-tmp" / "old.jar", "old");

  auto before = kept("o");
  ASSERT_TRUE(before.ok) << before.text;
  const std::string changed_at = before.value["changedAt"];
  // Comparing the raw text also pins the key order; the timestamp is spliced in because it differs
  // from run to run.
  EXPECT_EQ(before.text, R"({"gameVersion":"1.20.1","loader":"fabric","loaderVersion":"0.16.0","optimized":3,)"
                         R"("changedAt":")" + changed_at + "\"}");
  ASSERT_EQ(changed_at.back(), 'Z') << changed_at;
  // The same instant in another form is another snapshot.
  EXPECT_EQ(discard("o", changed_at.substr(0, changed_at.size() - 1) + "+00:00").text, "null");
  EXPECT_EQ(kept("o").text, before.text);

  // Not while the game runs; no task is registered.
  auto running = std::make_shared<game::RunningGame>("o", game::InstanceState::Running);
  game_->add_running_game(running);
  auto refused = undo("o");
  EXPECT_EQ(refused.text, R"({"code":"retarget_game_running","message":"Close the game before changing its version."})");
  EXPECT_FALSE(game_->instance_task("o"));
  game_->remove_running_game_if("o", running);

  auto undone = undo("o");
  ASSERT_TRUE(undone.ok) << undone.text;
  EXPECT_EQ(undone.value["kind"], "instance_retarget");
  EXPECT_EQ(undone.value["title"], json::parse(R"({"code":"retargetUndo"})"));
  // A fast undo may have ended already, so the task is looked at only if it's still registered.
  // The reply carries just the title's code, which makes this the place to see the English text.
  if (const auto task = game_->instance_task("o")) {
    EXPECT_EQ(core::snapshot(*task->task).title.english, "Undoing the version change");
  }
  const auto done = finished(id_of(undone));
  ASSERT_EQ(done.state, core::TaskState::Done) << (done.error ? done.error->message : "");

  EXPECT_EQ(kept("o").text, "null");
  const auto config = game::read_config(paths, "o");
  ASSERT_TRUE(config);
  EXPECT_EQ(config->game_version, "1.20.1");
  EXPECT_EQ(config->loader, (game::InstanceLoader{game::Loader::Fabric, "0.16.0"}));
  EXPECT_EQ(config->source, game::InstanceSource{game::SourceVaruOptimized{3}});
  EXPECT_EQ(varu::testing::TempDir::read(mods_of("o") / "own.jar"), "own");
  EXPECT_FALSE(fs::exists(mods_of("o") / "own.jar.disabled"));
  EXPECT_FALSE(fs::exists(meta_of("o") / "pack.json"));
  EXPECT_FALSE(fs::exists(content_target("o").game_dir / "mods.undo-tmp"));
  EXPECT_FALSE(fs::exists(meta_of("o") / "retarget-undo"));
  // A finished undo uses up its snapshot, so it can't be repeated or reversed by a second one.
  EXPECT_EQ(undo("o").code(), "nothing_to_undo");
}

TEST_F(RetargetUndoCommands, AnUndoKeepsTheSourceOfAMoveThatDidNotLeaveThePack) {
  snapshot_of_a("i", fabric_before);
  auto config = *game::read_config(paths, "i");
  // The snapshot names no pack version while the record says 5, so a source overwritten from the
  // snapshot would show.
  config.source = game::InstanceSource{game::SourceVaruOptimized{5}};
  add_instance("i", config);
  auto undone = undo("i");
  ASSERT_TRUE(undone.ok) << undone.text;
  ASSERT_EQ(finished(id_of(undone)).state, core::TaskState::Done);
  const auto after = game::read_config(paths, "i");
  EXPECT_EQ(after->source, config.source);
  EXPECT_EQ(after->loader, (game::InstanceLoader{game::Loader::Fabric, "0.16.0"}));
  EXPECT_TRUE(fs::exists(mods_of("i") / "a.jar"));
  EXPECT_FALSE(fs::exists(mods_of("i") / "b.jar"));
}

TEST_F(RetargetUndoCommands, ADiscardDeletesOnlyTheSnapshotItNamesAndNothingDuringAnUndo) {
  snapshot_of_a("i", fabric_before);
  // Read before the undo starts, so the discard below names the right snapshot and is held back by
  // the running undo alone.
  const std::string changed_at = kept("i").value["changedAt"];

  // The pack lock held here keeps the undo before its restore.
  auto held = content::pack_lock(meta_of("i"), core::async::Until::forever());
  ASSERT_TRUE(held);
  auto undone = undo("i");
  ASSERT_TRUE(undone.ok) << undone.text;
  EXPECT_EQ(discard("i", changed_at).text, "null");
  EXPECT_TRUE(fs::exists(meta_of("i") / "retarget-undo" / "mods" / "a.jar"));
  // A second undo answers the running one.
  EXPECT_EQ(undo("i").value["id"], undone.value["id"]);
  // Undo and retarget share the one task slot of an instance, so even a different request gets the
  // running undo's id.
  auto other = call("instance_retarget", {{"instanceId", "i"}, {"gameVersion", "1.20.1"}, {"loader", "vanilla"}});
  EXPECT_EQ(other.value["id"], undone.value["id"]) << other.text;
  held->unlock();
  ASSERT_EQ(finished(id_of(undone)).state, core::TaskState::Done);
  EXPECT_TRUE(fs::exists(mods_of("i") / "a.jar"));

  snapshot_of_a("j", fabric_before);
  EXPECT_EQ(discard("j", "2000-01-01T00:00:00Z").text, "null");
  EXPECT_TRUE(fs::exists(meta_of("j") / "retarget-undo"));
  EXPECT_EQ(discard("j", kept("j").value["changedAt"]).text, "null");
  EXPECT_FALSE(fs::exists(meta_of("j") / "retarget-undo"));
  EXPECT_EQ(kept("j").text, "null");
  // Discarding gives up the way back and leaves the current mods as they are.
  EXPECT_TRUE(fs::exists(mods_of("j") / "b.jar"));
}

TEST_F(RetargetUndoCommands, AnUndoWhileAnotherTaskOfTheInstanceRunsAnswersThatTask) {
  snapshot_of_a("i", fabric_before);
  hold_instance("i");
  auto busy = undo("i");
  ASSERT_TRUE(busy.ok) << busy.text;
  EXPECT_EQ(busy.value["kind"], "install");
  release();
  // Waiting for the other task to end shows that the undo was not queued behind it: the snapshot
  // and b.jar are still there.
  finished(id_of(busy));
  EXPECT_TRUE(fs::exists(meta_of("i") / "retarget-undo" / "undo.json"));
  EXPECT_TRUE(fs::exists(mods_of("i") / "b.jar"));
}

TEST_F(RetargetUndoCommands, AContentChangeWaitingForTheLockRunsAfterTheRestore) {
  snapshot_of_a("i", fabric_before);
  std::optional<content::ContentLockGuard> content_lock =
      content::content_index_lock(content::content_index_path(meta_of("i")));
  auto undone = undo("i");
  ASSERT_TRUE(undone.ok) << undone.text;
  // The undo waits for the content lock before it touches a file.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(fs::exists(mods_of("i") / "b.jar"));
  EXPECT_FALSE(fs::exists(mods_of("i") / "a.jar"));
  // Queued behind the undo, the toggle finds the restored folder.
  auto toggled = std::async(std::launch::async, [&] {
    // Run on its own thread because the call waits for the lock this test holds; made inline, it
    // would never reach the release.
    return call("content_toggle", {{"instanceId", "i"}, {"kind", "mod"}, {"file", "a.jar"}, {"enabled", false}});
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  content_lock.reset();
  const auto toggle = toggled.get();
  EXPECT_TRUE(toggle.ok) << toggle.text;
  ASSERT_EQ(finished(id_of(undone)).state, core::TaskState::Done);
  // Ends as a.jar.disabled only in this order: before the restore there was no a.jar to toggle.
  EXPECT_TRUE(fs::exists(mods_of("i") / "a.jar.disabled"));
  EXPECT_FALSE(fs::exists(mods_of("i") / "b.jar"));
}

}  // namespace
}  // namespace varu::app
