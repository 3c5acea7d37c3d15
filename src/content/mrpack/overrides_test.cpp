/*
 * Runs `extract_overrides` on small packs built in temporary folders, and `check_free_space` on a
 * table of figures. A test builds its archive with `MrpackBuilder`, hands over a detached task and
 * a made-up free-space figure, then compares the returned records with the files on disk and,
 * where it matters, with the log and the task's record. Between them the tests cover the order of
 * the two override folders, what is skipped, file modes, damaged entries, the space refusal and a
 * cancel part way.
 */
#include "content/mrpack/overrides.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "content/mrpack/mrpack_test_support.h"
#include "core/command_error.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace varu::content {
namespace {

namespace fs = std::filesystem;
using testing::sha512_hex;
using varu::testing::MrpackBuilder;
using varu::testing::MrpackEntry;
using varu::testing::TempDir;

core::TaskHandle fresh_task() { return core::create_detached_task("test").handle; }

// 1 TiB whatever the machine has, so the space check can't refuse a test that is about something
// else.
FreeSpace plenty() {
  return [](const fs::path&) { return std::optional<std::uint64_t>(1ull << 40); };
}

// One pack holds the good and the bad entries together, so the test also shows that a skipped
// entry doesn't stop those after it. The entries of the two folders are interleaved on purpose:
// the result must follow the folder order, not the plain archive order.
TEST(ExtractOverrides, WritesBothFoldersClientLastAndSkipsWhatIsUnsafe) {
  TempDir dir;
  varu::testing::LogCapture log(dir, "varu_content::mrpack=warn");
  const fs::path game = dir / "game";
  fs::create_directories(dir / "outside");
  fs::create_directories(game);
  fs::create_directory_symlink(dir / "outside", game / "linked");
  dir.write("game/config/old.txt", "before");
  const fs::path pack = dir / "p.mrpack";
  MrpackBuilder()
      .index(testing::pack_index().dump())
      .file("overrides/", "")
      .file("overrides/config/old.txt", "plain")
      .file("overrides/config\\a.txt", "back")
      .file("overrides\\b.txt", "not an override")
      .file("overrides/options.txt", "plain options")
      .file("client-overrides/options.txt", "client options")
      .file("overrides/Case.txt", "upper")
      .file("overrides/case.txt", "lower")
      .file("overrides/../escape.txt", "up")
      .file("client-overrides//a", "empty part")
      .file("overrides/linked/x.txt", "through a link")
      .link("overrides/passwd", "/etc/passwd")
      .entry(MrpackEntry{.name = "overrides/\x82t\x82.txt", .content = "cp437", .cp437 = true})
      .file("other/x.txt", "ignored")
      .write(pack);

  // The handle is kept in a variable because the skipped paths are read back from its task after
  // the call.
  const core::TaskHandle task = fresh_task();
  const auto got = extract_overrides(pack, game, task, plenty());
  ASSERT_TRUE(got) << got.error().to_string();
  // What was passed over is in the task's record, for the player, by its
  // path below its folder, in the order met.
  const core::TaskRecord record = core::snapshot(*task.task());
  // "/a" comes last although its entry stands before "overrides/linked/x.txt" in the archive: all
  // of "overrides/" is walked before "client-overrides/". Entries refused by the walk and files
  // refused at writing end up in the same list.
  EXPECT_EQ(record.skipped, (std::vector<std::string>{"../escape.txt", "linked/x.txt", "passwd", "/a"}));
  EXPECT_EQ(core::write_task_record_json(record)["skipped"],
            nlohmann::ordered_json::array({"../escape.txt", "linked/x.txt", "passwd", "/a"}));
  // Sorted by bytes, so "Case.txt" (0x43) precedes "case.txt" (0x63) and the name starting with
  // 0xC3 is last. "options.txt" was written twice but has one record, with the hash of the
  // client's bytes. A backslash below the override folder has become "/".
  const std::vector<WrittenOverride> want = {
      {"Case.txt", sha512_hex("upper")},
      {"case.txt", sha512_hex("lower")},
      {"config/a.txt", sha512_hex("back")},
      {"config/old.txt", sha512_hex("plain")},
      {"options.txt", sha512_hex("client options")},
      {"\xC3\xA9t\xC3\xA9.txt", sha512_hex("cp437")},
  };
  EXPECT_EQ(*got, want);
  EXPECT_EQ(TempDir::read(game / "options.txt"), "client options");
  EXPECT_EQ(TempDir::read(game / "config/old.txt"), "plain");
  EXPECT_FALSE(fs::exists(dir / "escape.txt"));
  // `game/linked` leads to this folder, so a write that followed the link would show up here.
  EXPECT_FALSE(fs::exists(dir / "outside" / "x.txt"));
  // `symlink_status` looks at the name itself, so a link created there would be found wherever it
  // leads.
  EXPECT_FALSE(fs::exists(fs::symlink_status(game / "passwd")));
  // A backslash directly after "overrides" doesn't make the entry an override, unlike the
  // backslash further down in "overrides/config\a.txt".
  EXPECT_FALSE(fs::exists(game / "b.txt"));
  EXPECT_EQ(log.count("skipping the symlink overrides/passwd in the modpack"), 1u);
  EXPECT_EQ(
      log.count(
          "skipping overrides/../escape.txt: invalid input: Unsafe path \"../escape.txt\" (empty, . or .. component)."),
      1u);
  EXPECT_EQ(log.count("skipping client-overrides//a:"), 1u);
  EXPECT_EQ(log.count("skipping linked/x.txt: invalid input: Unsafe path " + (game / "linked/x.txt").string() +
                      " (leaves " + fs::canonical(game).string() + ")."),
            1u)
      << log.text();
  // No temporary sibling is left behind.
  for (const auto& e : fs::recursive_directory_iterator(game))
    EXPECT_FALSE(e.path().filename().string().ends_with(".tmp"));

  // The same reading by the Python standard library's zipfile.
  const auto peer = testing::python_reading(pack);
  // A second, independent reader checks name decoding, the order in which the folders win and the
  // hashes, which expectations written by hand alone could get wrong in the same way as the code.
  ASSERT_TRUE(peer.is_object()) << "the Python reader failed";
  std::vector<WrittenOverride> theirs;
  for (const auto& o : peer["overrides"]) theirs.push_back({o["path"], o["sha512"]});
  // The peer sees the link entry's target path check only: leave the link out of its list, as we do.
  EXPECT_EQ(theirs.size(), want.size() + 1) << peer.dump();  // it doesn't know linked/ leaves the root
  std::erase_if(theirs, [](const WrittenOverride& o) { return o.path == "linked/x.txt"; });
  EXPECT_EQ(theirs, want);
}

TEST(ExtractOverrides, EmptyPackWritesNothingAndAFolderAtTheTargetIsLeftOut) {
  TempDir dir;
  const fs::path game = dir / "game";
  MrpackBuilder().index(testing::pack_index().dump()).write(dir / "empty.mrpack");
  // The game folder doesn't exist at this point; a pack without overrides must still succeed.
  const auto none = extract_overrides(dir / "empty.mrpack", game, fresh_task(), plenty());
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  // A folder at an override's name: that file is left out and named, the
  // rest written.
  fs::create_directories(game / "config" / "a.txt" / "inside");
  MrpackBuilder()
      .index("{}")
      .file("overrides/config/a.txt", "x")
      .file("overrides/config/b.txt", "b")
      .write(dir / "folder.mrpack");
  const core::TaskHandle task = fresh_task();
  const auto left_out = extract_overrides(dir / "folder.mrpack", game, task, plenty());
  ASSERT_TRUE(left_out) << left_out.error().to_string();
  EXPECT_EQ(*left_out, (std::vector<WrittenOverride>{{"config/b.txt", sha512_hex("b")}}));
  EXPECT_EQ(core::snapshot(*task.task()).skipped, std::vector<std::string>{"config/a.txt"});
  // The folder inside is still there, so the player's folder was neither emptied nor replaced.
  EXPECT_TRUE(fs::is_directory(game / "config" / "a.txt" / "inside"));

  // Plain text is no archive, which gives the same message to the player as a damaged entry does.
  std::ofstream(dir / "text.mrpack") << "not a zip";
  EXPECT_EQ(core::error_user_message(extract_overrides(dir / "text.mrpack", game, fresh_task(), plenty()).error()),
            "This modpack is damaged.");
}

// A player's file an override replaces keeps the mode the player gave it
// (a narrowed config holding a token stays narrowed); a new one follows
// the umask.
TEST(ExtractOverrides, AFileItReplacesKeepsItsMode) {
  TempDir dir;
  const fs::path game = dir / "game";
  const fs::path secret = dir.write("game/config/voice.json", "old");
  const fs::path shared = dir.write("game/options.txt", "old");
  // Both modes differ from the 0644 that a new file gets below, so a mode that was lost can't pass
  // by chance.
  ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
  ASSERT_EQ(::chmod(shared.c_str(), 0640), 0);
  MrpackBuilder()
      .index(testing::pack_index().dump())
      .file("overrides/config/voice.json", R"({"token":"t0k"})")
      .file("overrides/options.txt", "fov:90")
      .file("overrides/config/new.json", "{}")
      .write(dir / "p.mrpack");
  // The umask belongs to the whole process, so it is set to a known value here and put back at the
  // end of the test, also when an assertion returns early. With 022 a new file asked for as 0666
  // becomes 0644.
  struct UmaskScope {
    mode_t old = ::umask(022);
    ~UmaskScope() { ::umask(old); }
  } scope;
  const auto written = extract_overrides(dir / "p.mrpack", game, fresh_task(), plenty());
  ASSERT_TRUE(written) << written.error().to_string();
  const auto mode_of = [](const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    // Drops the file type bits and keeps the permission, set-id and sticky bits.
    return st.st_mode & 07777;
  };
  EXPECT_EQ(TempDir::read(secret), R"({"token":"t0k"})");
  EXPECT_EQ(mode_of(secret), 0600u);
  EXPECT_EQ(mode_of(shared), 0640u);
  EXPECT_EQ(mode_of(game / "config/new.json"), 0644u);
}

TEST(ExtractOverrides, AnEntryInflatingPastItsStatedSizeIsDamage) {
  TempDir dir;
  // 1 MiB of content under a stated size of 1000 bytes: the read must end as soon as its running
  // total passes 1000.
  const std::string big(1 << 20, 'z');
  MrpackBuilder()
      .index("{}")
      .file("overrides/a.txt", "fine")
      .entry(MrpackEntry{.name = "overrides/bomb.bin", .content = big, .stated_size = 1000})
      .write(dir / "bomb.mrpack");
  const auto got = extract_overrides(dir / "bomb.mrpack", dir / "game", fresh_task(), plenty());
  ASSERT_FALSE(got);
  EXPECT_EQ(core::error_code(got.error()), "modpack_invalid");
  EXPECT_EQ(core::error_user_message(got.error()), "This modpack is damaged.");
  // The file gets its name only once it is whole, so a failed entry leaves neither the name nor
  // its temporary sibling.
  EXPECT_FALSE(fs::exists(dir / "game" / "bomb.bin"));
  for (const auto& e : fs::directory_iterator(dir / "game"))
    EXPECT_FALSE(e.path().filename().string().ends_with(".tmp"));
}

TEST(ExtractOverrides, StatedSizesAboveTheFreeSpaceRefuseThePackBeforeAnyWrite) {
  TempDir dir;
  const std::string three_mib(3 << 20, '\0');
  MrpackBuilder()
      .index("{}")
      .file("overrides/first.txt", "small")
      .file("overrides/big.bin", three_mib)
      .file("client-overrides/big2.bin", three_mib)
      .write(dir / "big.mrpack");
  // The free figure holds the margin and a little more, a few MiB short of the pack.
  const FreeSpace small = [](const fs::path&) { return std::optional<std::uint64_t>(kSpaceMargin + (1 << 20)); };
  // Two files of 3 MiB and one of 5 bytes need 6 MiB and 5 bytes, while 513 MiB free less the 512
  // MiB margin leaves 1 MiB.
  const auto got = extract_overrides(dir / "big.mrpack", dir / "game", fresh_task(), small);
  ASSERT_FALSE(got);
  const core::CommandError e = core::command_error_from_core(got.error());
  EXPECT_EQ(e.code, "modpack_insufficient_space");
  // The message gives the whole free figure, the margin not taken off.
  EXPECT_EQ(e.message, "Not enough disk space: this modpack needs 6.0 MiB and 513.0 MiB is free.");
  EXPECT_EQ(e.params, (core::Params{{"needed", "6.0 MiB"}, {"free", "513.0 MiB"}}));
  // "first.txt" is small enough to fit, so its absence shows that the sum is checked before the
  // first write.
  EXPECT_FALSE(fs::exists(dir / "game" / "first.txt"));
  // With room enough it installs.
  const FreeSpace room = [](const fs::path&) { return std::optional<std::uint64_t>(kSpaceMargin + (7 << 20)); };
  EXPECT_TRUE(extract_overrides(dir / "big.mrpack", dir / "game", fresh_task(), room));
}

TEST(ExtractOverrides, CancelledPartWayKeepsWhatWasWritten) {
  TempDir dir;
  // Enough entries that the worker is still busy when the cancel arrives; they are empty and
  // stored without compression to keep the pack cheap to build.
  constexpr int kEntries = 200'000;
  MrpackBuilder builder;
  builder.index("{}");
  for (int i = 0; i < kEntries; ++i)
    builder.entry(MrpackEntry{.name = "overrides/f/" + std::to_string(i), .deflate = false});
  builder.write(dir / "many.mrpack");
  auto started = core::create_detached_task("test");
  // Filled by the worker, and read only after `join`.
  core::Result<std::vector<WrittenOverride>> got = std::vector<WrittenOverride>{};
  std::thread worker([&] { got = extract_overrides(dir / "many.mrpack", dir / "game", started.handle, plenty()); });
  // Waiting for entry 1000 makes sure that the cancel falls after the first writes and well before
  // the last.
  ASSERT_TRUE(TempDir::await_exists(dir / "game" / "f" / "1000"));
  started.task->cancellation().cancel();
  worker.join();
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().is<core::CancelledError>()) << got.error().to_string();
  EXPECT_TRUE(fs::exists(dir / "game" / "f" / "0"));
  EXPECT_FALSE(fs::exists(dir / "game" / "f" / std::to_string(kEntries - 1)));
}

TEST(ExtractOverrides, FreeSpaceCheckTable) {
  const auto free_of = [](std::optional<std::uint64_t> free) {
    return FreeSpace([free](const fs::path&) { return free; });
  };
  // The limit itself passes: 1 MiB needed with exactly 1 MiB above the margin. One byte more is
  // refused.
  EXPECT_TRUE(check_free_space(1 << 20, "/", free_of(kSpaceMargin + (1 << 20))));
  EXPECT_FALSE(check_free_space((1 << 20) + 1, "/", free_of(kSpaceMargin + (1 << 20))));
  // With less free than the margin, nothing is left to use; the difference must not wrap round to
  // a huge number. A need of zero still passes.
  EXPECT_FALSE(check_free_space(1, "/", free_of(100)));
  EXPECT_TRUE(check_free_space(0, "/", free_of(100)));
  EXPECT_TRUE(check_free_space(1ull << 50, "/", free_of(std::nullopt)));  // unknown: no refusal
}

}  // namespace
}  // namespace varu::content
