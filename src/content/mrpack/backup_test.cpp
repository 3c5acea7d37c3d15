/*
 * Drives the modpack backup through real temporary folders: its record as JSON, the staging folder
 * filled while an update runs, recovery after a killed update, and roll-back. The fixture builds a
 * small game folder and its record folder, and a helper replays the calls of an update in their
 * required order: configuration copied first, then files set aside, then new files written and
 * noted with their SHA-512. A staged backup then goes one of three ways: finished into the final
 * folder, abandoned so the game folder gets its files back, or left behind for recovery. Tests
 * compare whole folder snapshots from before and after, so a stray or lost file fails them as
 * surely as wrong bytes do.
 */
#include "content/mrpack/backup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "content/mrpack/mrpack_test_support.h"
#include "core/command_error.h"
#include "core/json/sample_file_test_support.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace varu::content {
namespace {

namespace fs = std::filesystem;
using testing::sha512_hex;
using testing::tree_snapshot;
using varu::testing::LogCapture;
using varu::testing::TempDir;

// Gives the same value on each call, so a test can write it, let an update replace it, and compare
// what comes back with a fresh call.
PackRecord old_record() {
  PackRecord r;
  r.info.name = "Pack";
  r.info.version_id = "1.0";
  r.info.game_version = "1.20.1";
  r.info.loader = game::Loader::Fabric;
  r.info.loader_version = "0.15.0";
  r.link = PackLink{"P", "V1"};
  return r;
}

PackVersion version(std::string number) {
  // Braced initializers run left to right, so the id is built from number before the next member
  // moves it away. For "1.0" this gives the id "id-1.0" and the number "1.0".
  return PackVersion{.version_id = "id-" + number,
                     .version_number = std::move(number),
                     .game_version = "1.20.1",
                     .loader = game::Loader::Fabric,
                     .loader_version = "0.15.0"};
}

nlohmann::json backup_json() {
  // A valid record as a tree that can be edited, so a test breaks one key and leaves the rest
  // readable. The written hash is 128 characters, the length of a SHA-512 in hex.
  return nlohmann::json::parse(*backup_text(Backup{.format = 1,
                                                   .created_at = "2026-12-28T10:00:00Z",
                                                   .from = version("1.0"),
                                                   .to = version("2.0"),
                                                   .record = old_record(),
                                                   .saved = {"a"},
                                                   .written = {{"b", std::string(128, 'c')}},
                                                   .report = {}}));
}

// Turns a core error into the code that a command reports, which is what the tests compare instead
// of message text.
std::string code_of(const core::CoreError& e) { return core::command_error_from_core(e).code; }

TEST(BackupRecord, WriteThenReadGivesTheSameRecord) {
  TempDir dir;
  // The from version leaves out its id and loader version while the to version has both, so one
  // round trip covers present and absent optional keys.
  Backup b{.format = 1,
           .created_at = "2026-12-28T10:00:00Z",
           .from = PackVersion{.version_number = "1.0", .game_version = "1.20.1"},
           .to = version("2.0"),
           .record = old_record(),
           .saved = {"config/a.json", "mods/a.jar"},
           .written = {{"mods/b.jar", std::string(128, 'd')}},
           .report = UpdateReport{.added = {"mods/b.jar"},
                                  .updated = {Change{"mods/a.jar", "mods/a2.jar"}},
                                  .configs = 2,
                                  .kept = {"config/k"}}};
  dir.write("modpack-backup/backup.json", *backup_text(b));
  const auto read = read_backup(dir / "modpack-backup");
  ASSERT_TRUE(read) << read.error().to_string();
  EXPECT_EQ(*read, b);
  // A version without its optional keys is written without them.
  const auto json = nlohmann::ordered_json::parse(*backup_text(b));
  // Parsed with ordered_json, which keeps the order of the keys in the text; plain json would sort
  // them and hide a change of order. A loader that was not set is written as "vanilla" and not
  // left out.
  EXPECT_EQ(json["from"].dump(), R"({"versionNumber":"1.0","gameVersion":"1.20.1","loader":"vanilla"})");
  EXPECT_EQ(json["report"].dump(),
            R"({"added":["mods/b.jar"],"updated":[{"from":"mods/a.jar","to":"mods/a2.jar"}],"removed":[],)"
            R"("configs":2,"kept":["config/k"],"replaced":[],"skipped":[]})");
}

TEST(BackupRecord, ReadingRefusesWhatIsNotABackupOfThisLayout) {
  struct Case {
    std::string name;
    std::function<void(nlohmann::json&)> change;
    std::string code;  // the refusal's code, or empty when it reads
  };
  // A whole number other than 1 that still fits is refused as another layout, with its own code.
  // Values that are no such number fail earlier, as JSON errors: -1, 1.5, and 4294967296, which is
  // 2 to the power 32 and would become 0 if cut to 32 bits. The report key must be there, but may
  // be an empty object.
  const std::vector<Case> cases = {
      {"format 2", [](auto& j) { j["format"] = 2; }, "modpack_backup_unreadable"},
      {"format -1", [](auto& j) { j["format"] = -1; }, "json"},
      {"format 1.5", [](auto& j) { j["format"] = 1.5; }, "json"},
      {"format past 32 bits", [](auto& j) { j["format"] = 4294967296ull; }, "json"},
      {"no report", [](auto& j) { j.erase("report"); }, "json"},
      {"empty report", [](auto& j) { j["report"] = nlohmann::json::object(); }, ""},
      {"no optional version keys",
       [](auto& j) {
         j["to"].erase("versionId");
         j["to"].erase("loaderVersion");
       },
       ""},
      {"null optional version key", [](auto& j) { j["to"]["versionId"] = nullptr; }, ""},
      {"capital loader", [](auto& j) { j["from"]["loader"] = "Forge"; }, "json"},
      {"extra keys",
       [](auto& j) {
         // Unknown keys are planted at four depths: the record, a version, the report, and an
         // entry of its updated list. Reading must pass over them at each depth.
         j["extra"] = 1;
         j["from"]["extra"] = 1;
         j["report"]["extra"] = 1;
         // The outer braces make an array with one element, and the three pairs inside make that
         // element an object.
         j["report"]["updated"] = {{{"from", "a"}, {"to", "b"}, {"extra", 1}}};
       },
       ""},
      {"written not text", [](auto& j) { j["written"]["b"] = 1; }, "json"},
  };
  for (const Case& c : cases) {
    // A fresh folder and a fresh record per case, so one case's change can't leak into the next.
    TempDir dir;
    nlohmann::json j = backup_json();
    c.change(j);
    dir.write("modpack-backup/backup.json", j.dump());
    const auto read = read_backup(dir / "modpack-backup");
    if (c.code.empty()) {
      EXPECT_TRUE(read) << c.name << ": " << read.error().to_string();
    } else {
      // Stops here when the read succeeded, because the next line asks for an error that would not
      // exist.
      ASSERT_FALSE(read) << c.name;
      EXPECT_EQ(code_of(read.error()), c.code) << c.name << ": " << read.error().to_string();
    }
  }
  // The table above only shows that an empty report reads. This shows what it reads as: the same
  // value as a default report, with empty lists and a zero count.
  TempDir dir;
  nlohmann::json j = backup_json();
  j["report"] = nlohmann::json::object();
  dir.write("modpack-backup/backup.json", j.dump());
  EXPECT_EQ(read_backup(dir / "modpack-backup")->report, UpdateReport{});
}

// A missing backup is normal and stays silent, while one that is there but can't be used gives no
// backup and one warning. The log counts add up over the test: 0, then 1, then 3.
TEST(BackupRecord, LoadingTellsAMissingBackupFromAnUnreadableOne) {
  TempDir dir;
  LogCapture log(dir, "varu_content=warn");
  fs::create_directories(dir / "v/modpack-backup");
  EXPECT_FALSE(load_backup(dir / "v"));
  EXPECT_EQ(log.count("ignoring the modpack backup"), 0u);

  // Makes backup.json a folder: the path exists, so the backup isn't missing, but it can't be read
  // as a file.
  fs::create_directories(dir / "v/modpack-backup/backup.json");
  EXPECT_FALSE(load_backup(dir / "v"));
  EXPECT_EQ(log.count("ignoring the modpack backup"), 1u);

  // The folder of that name must go first, or the file could not be written in its place.
  fs::remove(dir / "v/modpack-backup/backup.json");
  nlohmann::json j = backup_json();
  j["format"] = 2;
  dir.write("v/modpack-backup/backup.json", j.dump());
  EXPECT_FALSE(load_backup(dir / "v"));
  // The status goes through the same refusal and logs its own warning, so the two calls here take
  // the count from 1 to 3.
  EXPECT_FALSE(backup_status(dir / "v"));
  EXPECT_EQ(log.count("ignoring the modpack backup"), 3u);
}

// A game folder with a config, options and two mods, and its record folder.
struct Instance {
  // Must stay the first member: the two paths below are built from it, and members are initialized
  // in the order they are declared.
  TempDir dir;
  fs::path game = dir / "minecraft";
  fs::path varu = dir / ".varu";
  Instance() {
    dir.write("minecraft/config/a.json", "config a");
    dir.write("minecraft/config/deep/b.json", "config b");
    dir.write("minecraft/options.txt", "options");
    dir.write("minecraft/mods/old.jar", "old mod");
    dir.write("minecraft/mods/keep.jar", "kept mod");
    // The record folder is made empty, so a test starts without a backup, a staging folder or a
    // pack record.
    fs::create_directories(varu);
  }
  PendingBackup begin() {
    auto b = begin_backup(varu, game, version("1.0"), version("2.0"), old_record());
    // EXPECT and not ASSERT, since a fatal assertion returns without a value and can't stand in a
    // function that returns one.
    EXPECT_TRUE(b) << b.error().to_string();
    return std::move(*b);
  }
  void write(std::string_view rel, std::string_view bytes, PendingBackup& b) {
    // The old file must be in the backup before new bytes land on its path, or there would be
    // nothing to go back to. The hash is noted last and lets a later roll-back tell the update's
    // own file from one the player has edited.
    ASSERT_TRUE(set_aside(b, rel));
    dir.write("minecraft/" + std::string(rel), bytes);
    record_written(b, std::string(rel), sha512_hex(bytes));
  }
};

// The calls an update makes: the configuration first, then what it removes
// and what it writes.
void update(Instance& in, PendingBackup& b) {
  // Configuration is copied and not moved, so the game folder keeps its files while the backup
  // already holds their old content.
  ASSERT_TRUE(copy_folder_into_backup(b, "config"));
  // The fixture has no such folder; copying a folder that isn't there succeeds and saves nothing.
  ASSERT_TRUE(copy_folder_into_backup(b, "defaultconfigs"));
  ASSERT_TRUE(copy_into_backup(b, "options.txt"));
  ASSERT_TRUE(set_aside(b, "mods/old.jar"));
  in.write("mods/new.jar", "new mod", b);
  // This path was already saved by the folder copy above, so setting it aside again must not
  // replace the first copy. The tests check that the backup still holds "config a".
  in.write("config/a.json", "config a from the pack", b);
}

TEST(TakingABackup, AFinishedBackupHoldsWhatTheUpdateChanged) {
  Instance in;
  // Left by a launcher that died during an update: the player's file goes
  // back into the game folder, never deleted.
  in.dir.write(".varu/modpack-backup.new/files/mods/stale.jar", "the player's mod");
  // An earlier finished backup, not even valid JSON, stands in the final place. Starting a new
  // backup must neither read it nor fail on it.
  in.dir.write(".varu/modpack-backup/backup.json", "an earlier backup");
  PendingBackup b = in.begin();
  // Starting a backup first deals with a leftover staging folder: the stale file moves from there
  // to its place in the game folder.
  EXPECT_FALSE(fs::exists(in.varu / "modpack-backup.new/files/mods/stale.jar"));
  EXPECT_EQ(TempDir::read(in.game / "mods/stale.jar"), "the player's mod");
  EXPECT_TRUE(fs::exists(in.varu / "modpack-backup/backup.json"));  // untouched until the end
  update(in, b);
  // The pending backup is given up here and must not be used afterwards; from now on the finished
  // folder is what counts.
  ASSERT_TRUE(finish_backup(std::move(b), UpdateReport{.added = {"mods/new.jar"}}));

  EXPECT_FALSE(fs::exists(in.varu / "modpack-backup.new"));
  const auto read = read_backup(in.varu / "modpack-backup");
  ASSERT_TRUE(read) << read.error().to_string();
  // The list comes out sorted, not in the order of saving, where options.txt came before
  // mods/old.jar. The new mod is missing from it because nothing stood at its path before; it
  // appears only among the written files.
  EXPECT_EQ(read->saved,
            (std::vector<std::string>{"config/a.json", "config/deep/b.json", "mods/old.jar", "options.txt"}));
  EXPECT_EQ(read->written, (std::map<std::string, std::string>{{"config/a.json", sha512_hex("config a from the pack")},
                                                               {"mods/new.jar", sha512_hex("new mod")}}));
  EXPECT_EQ(read->record, old_record());
  EXPECT_EQ(read->report.added, std::vector<std::string>{"mods/new.jar"});
  // The config the update overwrote keeps its content from before.
  EXPECT_EQ(TempDir::read(in.varu / "modpack-backup/files/config/a.json"), "config a");
  EXPECT_EQ(TempDir::read(in.varu / "modpack-backup/files/mods/old.jar"), "old mod");
  // Setting a file aside takes it out of the game folder, unlike the copies made of the
  // configuration.
  EXPECT_FALSE(fs::exists(in.game / "mods/old.jar"));
}

TEST(TakingABackup, WithoutConfigurationOnlyWhatTheUpdateTouchedIsSaved) {
  TempDir dir;
  dir.write("minecraft/mods/old.jar", "old");
  auto b = begin_backup(dir / ".varu", dir / "minecraft", version("1.0"), version("2.0"), old_record());
  ASSERT_TRUE(b);
  ASSERT_TRUE(copy_folder_into_backup(*b, "config"));
  ASSERT_TRUE(copy_into_backup(*b, "options.txt"));
  ASSERT_TRUE(set_aside(*b, "mods/old.jar"));
  // Nothing stands at this path: the call succeeds, and the path must not enter the saved list, or
  // a later restore would look for a copy that was never made.
  ASSERT_TRUE(set_aside(*b, "mods/nothing-here.jar"));
  EXPECT_EQ(b->saved, std::set<std::string>{"mods/old.jar"});
}

TEST(TakingABackup, AFolderInTheWayIsAConflictAndAbandoningPutsEverythingBack) {
  Instance in;
  fs::create_directories(in.game / "mods/in-the-way.jar");
  // Taken before the backup starts, with the blocking folder already there, so the comparison at
  // the end covers that folder too.
  const auto before = tree_snapshot(in.game);
  PendingBackup b = in.begin();
  update(in, b);
  // Only regular content can be set aside; a folder at the path is refused as a conflict that
  // names the path, and the backup so far stays usable for abandoning.
  const auto refused = set_aside(b, "mods/in-the-way.jar");
  ASSERT_FALSE(refused);
  const core::CommandError e = core::command_error_from_core(refused.error());
  EXPECT_EQ(e.code, "modpack_update_conflict");
  EXPECT_EQ(e.message, "A folder is in the way of mods/in-the-way.jar.");
  ASSERT_EQ(e.params.size(), 1u);
  EXPECT_EQ(e.params[0].name, "path");

  abandon_backup(std::move(b));
  EXPECT_EQ(tree_snapshot(in.game), before);
  EXPECT_FALSE(fs::exists(in.varu / "modpack-backup.new"));
}

TEST(TakingABackup, AFileThatCantBePutBackKeepsItsCopyInAFailedFolder) {
  Instance in;
  LogCapture log(in.dir, "varu_content=warn");
  PendingBackup b = in.begin();
  // After this the only copy of the old mod is the one in the staging folder, which is why
  // abandoning must not delete it when it can't go back.
  ASSERT_TRUE(set_aside(b, "mods/old.jar"));
  // Something puts a folder where the saved file must go back.
  in.dir.write("minecraft/mods/old.jar/inside", "x");
  abandon_backup(std::move(b));

  EXPECT_FALSE(fs::exists(in.varu / "modpack-backup.new"));
  // The rest of the folder's name isn't fixed, so it is found by its prefix; the path stays empty
  // when there is none, which the assertion below catches.
  fs::path failed;
  for (const auto& entry : fs::directory_iterator(in.varu))
    if (entry.path().filename().string().starts_with("modpack-backup.failed-")) failed = entry.path();
  ASSERT_FALSE(failed.empty());
  EXPECT_EQ(TempDir::read(failed / "files/mods/old.jar"), "old mod");
  EXPECT_EQ(log.count("mods/old.jar not restored from the modpack backup"), 1u);
  // The warning must give the full path of the failed folder, since that is where the player can
  // still find the file.
  EXPECT_EQ(log.count(failed.string()), 1u);

  // The next update's start leaves it alone.
  in.begin();
  // Only the staging name is recovered and cleared at the start of an update; a failed folder has
  // another name and keeps its copy.
  EXPECT_TRUE(fs::exists(failed / "files/mods/old.jar"));
}

// AUX is a reserved device name on Windows, with or without an extension. One refused name fails
// the whole folder copy, with the name in the error, so no update goes on with a file silently
// left out of the backup.
TEST(TakingABackup, AConfigNameThePathCheckRefusesFailsTheCopy) {
  Instance in;
  in.dir.write("minecraft/config/aux.cfg", "x");
  PendingBackup b = in.begin();
  const auto copied = copy_folder_into_backup(b, "config");
  ASSERT_FALSE(copied);
  EXPECT_NE(copied.error().to_string().find("aux.cfg"), std::string::npos) << copied.error().to_string();
}

// Staging folders as a killed update (or a hand with write access to the
// record folder) leaves them, and what the recovery makes of each: the
// files expected after it, by path below the test folder (empty: absent).
TEST(RecoveringAnInterruptedUpdate, PutsBackOnlyWhatTheUpdateChangedAndNeverGoesThroughALinkOut) {
  // Here an empty text in after means that the path must not exist, so a case can't expect an
  // empty file.
  struct Case {
    std::string name;
    std::function<void(TempDir&)> plant;
    std::map<std::string, std::string> after;
  };
  const std::string staging = ".varu/modpack-backup.new/";
  // Writes the journal, one line per step with a path relative to the game folder. In these cases
  // t marks a path about to be touched, n that nothing was there, s that the old file was kept,
  // and w the SHA-512 of what was written.
  const auto journal = [&](TempDir& d, const std::string& text) { d.write(staging + "journal", text); };
  const std::vector<Case> cases = {
      // Killed between the note and the look: the player's file stays.
      {"touched only, the player's file in place",
       [&](TempDir& d) {
         d.write("minecraft/mods/players.jar", "the player's");
         journal(d, "t mods/players.jar\n");
       },
       {{"minecraft/mods/players.jar", "the player's"}}},
      {"touched and found empty, then moved in before its write was noted",
       [&](TempDir& d) {
         // No hash was noted, yet the n line proves the place was empty before the update, so the
         // file found there counts as the update's and goes.
         d.write("minecraft/mods/new.jar", "new");
         journal(d, "t mods/new.jar\nn mods/new.jar\n");
       },
       {{"minecraft/mods/new.jar", ""}}},
      {"written and unchanged, in a journal of an earlier version",
       [&](TempDir& d) {
         // There is no n line here; the hash in the w line matches the file, and that alone is
         // enough to remove it.
         d.write("minecraft/mods/new.jar", "new");
         journal(d, "t mods/new.jar\nw " + sha512_hex("new") + " mods/new.jar\n");
       },
       {{"minecraft/mods/new.jar", ""}}},
      {"written, then changed by the player",
       [&](TempDir& d) {
         // The file holds "edited" while the journal has the hash of "new", so it is now the
         // player's and stays.
         d.write("minecraft/mods/new.jar", "edited");
         journal(d, "t mods/new.jar\nn mods/new.jar\nw " + sha512_hex("new") + " mods/new.jar\n");
       },
       {{"minecraft/mods/new.jar", "edited"}}},
      {"a kept file goes back over the update's",
       [&](TempDir& d) {
         d.write("minecraft/mods/old.jar", "new");
         // The kept copy wins over the file in place, whose bytes are those the update wrote.
         d.write(staging + "files/mods/old.jar", "old");
         journal(d, "t mods/old.jar\ns mods/old.jar\nw " + sha512_hex("new") + " mods/old.jar\n");
       },
       {{"minecraft/mods/old.jar", "old"}}},
      // Tampered: a written path through a linked folder out of the game folder.
      {"a written path through a linked shaderpacks",
       [&](TempDir& d) {
         // The noted hash matches the shared file on purpose: only the check of the path keeps it
         // from being removed as the update's own.
         d.write("shared/pack.zip", "shared");
         fs::create_directories(d / "minecraft");
         fs::create_directory_symlink(d / "shared", d / "minecraft/shaderpacks");
         journal(d, "t shaderpacks/pack.zip\nn shaderpacks/pack.zip\nw " + sha512_hex("shared") +
                        " shaderpacks/pack.zip\n");
       },
       {{"shared/pack.zip", "shared"}}},
      // Tampered: a kept file put back through a linked shaderpacks, into
      // folders that don't exist there: refused before any is made.
      {"a kept path through a linked shaderpacks into new folders",
       [&](TempDir& d) {
         fs::create_directories(d / "shared");
         fs::create_directories(d / "minecraft");
         fs::create_directory_symlink(d / "shared", d / "minecraft/shaderpacks");
         // The copy itself is a plain file in the right place; what must be refused is its
         // destination. Checking that shared/new is absent proves that no parent folder was made
         // before the refusal.
         d.write(staging + "files/shaderpacks/new/deep/pack.zip", "kept");
         journal(d, "t shaderpacks/new/deep/pack.zip\ns shaderpacks/new/deep/pack.zip\n");
       },
       {{"shared/new", ""}}},
      // Tampered: kept copies reached through links below `files`.
      {"a kept copy through a linked folder below files",
       [&](TempDir& d) {
         // The link is on the source side this time. The file behind it must neither leave its
         // folder nor appear among the mods.
         d.write("keys/id_rsa", "secret");
         fs::create_directories(d / "minecraft/mods");
         fs::create_directories(d / (staging + "files"));
         fs::create_directory_symlink(d / "keys", d / (staging + "files/mods"));
         journal(d, "t mods/id_rsa\ns mods/id_rsa\n");
       },
       {{"keys/id_rsa", "secret"}, {"minecraft/mods/id_rsa", ""}}},
      {"files itself a link, without a journal",
       [&](TempDir& d) {
         d.write("keys/mods/id_rsa", "secret");
         fs::create_directories(d / "minecraft");
         // Without a journal there is no list of paths, so recovery has just the files folder to
         // go by, and here that is itself a link it must not walk through.
         fs::create_directories(d / staging);
         fs::create_directory_symlink(d / "keys", d / (staging + "files"));
       },
       {{"keys/mods/id_rsa", "secret"}, {"minecraft/mods/id_rsa", ""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir d;
    c.plant(d);
    recover_interrupted_update(d / ".varu", d / "minecraft");
    for (const auto& [path, bytes] : c.after) {
      if (bytes.empty()) {
        // symlink_status doesn't follow a final link, so even a dangling link at the path would
        // count as present and fail the case.
        EXPECT_FALSE(fs::exists(fs::symlink_status(d / path))) << path;
      } else {
        EXPECT_EQ(TempDir::read(d / path), bytes) << path;
      }
    }
    // Expected in all cases, refused paths included, so that the next start doesn't meet the same
    // leftovers again.
    EXPECT_FALSE(fs::exists(d / ".varu/modpack-backup.new"));
  }
}

TEST(RollingBack, WithoutABackup) {
  TempDir dir;
  const auto rolled = roll_back_update(dir / ".varu", dir / "minecraft");
  ASSERT_FALSE(rolled);
  EXPECT_EQ(code_of(rolled.error()), "modpack_no_backup");
  EXPECT_EQ(core::command_error_from_core(rolled.error()).message, "There's no update to roll back.");
  // Discarding when there is nothing to discard is a success, while rolling back without a backup
  // is an error.
  EXPECT_TRUE(discard_backup(dir / ".varu"));
  EXPECT_FALSE(backup_status(dir / ".varu"));
}

TEST(RollingBack, AnUpdateThenARollBackGivesTheFolderBackButThePlayersNewFiles) {
  Instance in;
  ASSERT_TRUE(write_pack_record(in.varu, old_record()));
  const auto before = tree_snapshot(in.game);
  PendingBackup b = in.begin();
  update(in, b);
  // Four files the update adds, each meeting another fate below: renamed to its disabled name,
  // edited, edited as a config, and deleted by the player.
  in.write("mods/added-then-disabled.jar", "added", b);
  in.write("mods/added-then-edited.jar", "added", b);
  in.write("config/created.json", "created", b);
  in.write("mods/already-gone.jar", "gone", b);
  PackRecord new_record = old_record();
  new_record.info.version_id = "2.0";
  ASSERT_TRUE(finish_backup(std::move(b), {}));
  // The new record is stored only after the backup is finished; the old one travels inside the
  // backup and comes back from there.
  ASSERT_TRUE(write_pack_record(in.varu, new_record));

  // What the player does after the update.
  fs::rename(in.game / "mods/added-then-disabled.jar", in.game / "mods/added-then-disabled.jar.disabled");
  in.dir.write("minecraft/mods/added-then-edited.jar", "edited");
  in.dir.write("minecraft/config/created.json", "edited");
  // This file existed before the update, so its saved content returns even over a later edit. That
  // differs from files the update created, which stay once they are edited.
  in.dir.write("minecraft/config/a.json", "edited after the update");
  fs::remove(in.game / "mods/already-gone.jar");

  const auto summary = backup_status(in.varu);
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->to, version("2.0"));

  const auto rolled = roll_back_update(in.varu, in.game);
  ASSERT_TRUE(rolled) << rolled.error().to_string();
  // Lists the added files left in place because their bytes no longer match the noted hash. The
  // disabled mod isn't among them: its bytes are unchanged, so it is removed under its new name.
  EXPECT_EQ(rolled->kept, (std::vector<std::string>{"config/created.json", "mods/added-then-edited.jar"}));
  EXPECT_EQ(rolled->backup.from, version("1.0"));
  EXPECT_EQ(**read_pack_record(in.varu), old_record());
  EXPECT_FALSE(fs::exists(in.varu / "modpack-backup"));

  auto after = tree_snapshot(in.game);
  // Each erase must return 1, which proves that the edited file is still there; with both taken
  // out, the rest must equal the folder from before the update.
  EXPECT_EQ(after.erase("mods/added-then-edited.jar"), 1u);
  EXPECT_EQ(after.erase("config/created.json"), 1u);
  EXPECT_EQ(after, before);
}

TEST(RollingBack, ASavedFileWhoseCopyIsGoneIsPassedOverAndItsDestinationKept) {
  Instance in;
  LogCapture log(in.dir, "varu_content=warn");
  PendingBackup b = in.begin();
  update(in, b);
  ASSERT_TRUE(finish_backup(std::move(b), {}));
  // The saved list still names this file, but its copy is gone. That costs one warning, not the
  // whole roll-back: the other files still go back.
  fs::remove(in.varu / "modpack-backup/files/config/a.json");
  in.dir.write("minecraft/config/a.json", "the player's edit");

  const auto rolled = roll_back_update(in.varu, in.game);
  ASSERT_TRUE(rolled) << rolled.error().to_string();
  EXPECT_EQ(log.count("config/a.json not restored from the modpack backup"), 1u);
  // With nothing to put in its place, the file there now stays.
  EXPECT_EQ(TempDir::read(in.game / "config/a.json"), "the player's edit");
  EXPECT_EQ(TempDir::read(in.game / "mods/old.jar"), "old mod");
}

TEST(RollingBack, AFileThatCantBeRestoredStopsBeforeTheRecordAndKeepsTheBackup) {
  Instance in;
  ASSERT_TRUE(write_pack_record(in.varu, old_record()));
  PendingBackup b = in.begin();
  update(in, b);
  ASSERT_TRUE(finish_backup(std::move(b), {}));
  PackRecord new_record = old_record();
  new_record.info.version_id = "2.0";
  ASSERT_TRUE(write_pack_record(in.varu, new_record));
  // Writing below that path turns mods/old.jar into a folder, which the saved file can't replace.
  in.dir.write("minecraft/mods/old.jar/inside", "a folder now");

  const auto rolled = roll_back_update(in.varu, in.game);
  ASSERT_FALSE(rolled);
  EXPECT_TRUE(fs::exists(in.varu / "modpack-backup/backup.json"));
  // The record still says 2.0 and the backup is still there, so the roll-back can be tried again
  // once the folder is out of the way.
  EXPECT_EQ((*read_pack_record(in.varu))->info.version_id, "2.0");
}

// The config folder made a link out of the game folder after the update:
// the roll-back puts nothing back through it and removes nothing there; it
// refuses before anything changes, naming the file, the backup kept.
TEST(RollingBack, AKeptFileWhoseWayLeadsOutSinceRefusesBeforeAnythingChanges) {
  Instance in;
  PendingBackup b = in.begin();
  update(in, b);
  ASSERT_TRUE(finish_backup(std::move(b), {}));
  fs::rename(in.game / "config", in.dir / "shared-config");
  fs::create_directory_symlink(in.dir / "shared-config", in.game / "config");
  // Covers the whole test folder, not just the game folder, so it would also show changes to the
  // linked folder and to the backup.
  const auto before = tree_snapshot(in.dir.path());

  const auto rolled = roll_back_update(in.varu, in.game);
  ASSERT_FALSE(rolled);
  EXPECT_TRUE(core::error_user_message(rolled.error())
                  .starts_with("config/a.json can't be put back: invalid input: Unsafe path " +
                               (in.game / "config/a.json").string() + " (leaves "))
      << rolled.error().to_string();
  EXPECT_EQ(tree_snapshot(in.dir.path()), before);
}

// A kept config reached through a folder link inside (absolute here) goes
// back through it, as the update reached it.
TEST(RollingBack, AKeptFileGoesBackThroughAFolderLinkInside) {
  Instance in;
  // The link is set up before the update starts, and its target lies inside the game folder; that
  // is what makes going through it acceptable.
  fs::rename(in.game / "config", in.game / "shared-config");
  fs::create_directory_symlink(in.game / "shared-config", in.game / "config");
  const auto before = tree_snapshot(in.game);
  PendingBackup b = in.begin();
  update(in, b);
  ASSERT_TRUE(finish_backup(std::move(b), {}));
  // Proves that the update wrote through the link into the real folder and didn't replace the link
  // with a folder of its own.
  EXPECT_EQ(TempDir::read(in.game / "shared-config/a.json"), "config a from the pack");

  const auto rolled = roll_back_update(in.varu, in.game);
  ASSERT_TRUE(rolled) << rolled.error().to_string();
  EXPECT_EQ(tree_snapshot(in.game), before);
}

TEST(BackupSize, CountsEveryFileBelowTheFolder) {
  TempDir dir;
  dir.write("v/modpack-backup/backup.json", std::string(2000, ' '));
  dir.write("v/modpack-backup/files/a", std::string(10, 'a'));
  dir.write("v/modpack-backup/files/deep/b", std::string(20, 'b'));
  // 2000 + 10 + 20 = 2030 bytes: files at any depth count, folders themselves add nothing, and a
  // folder that doesn't exist has size 0.
  EXPECT_EQ(folder_size(dir / "v/modpack-backup"), 2030u);
  EXPECT_EQ(folder_size(dir / "nothing"), 0u);
}

// A backup record with every part set, held to the committed bytes and read
// back: versions with and without their optional keys (the other way round
// from the round trip above), saved paths out of order (written sorted), a
// report of each list.
TEST(BackupRecord, WritesTheCommittedBytes) {
  TempDir dir;
  Backup b{.format = 1,
           .created_at = "2026-12-29T08:30:00Z",
           .from = version("1.0"),
           .to = PackVersion{.version_number = "2.0", .game_version = "1.21", .loader = game::Loader::Quilt},
           .record = old_record(),
           .saved = {"mods/a.jar", "config/a.json"},
           .written = {{"mods/b.jar", std::string(128, 'd')}, {"config/z.txt", std::string(128, 'e')}},
           .report = UpdateReport{.added = {"mods/b.jar"},
                                  .updated = {Change{"mods/a.jar", "mods/a2.jar"}},
                                  .removed = {"mods/old.jar"},
                                  .configs = 2,
                                  .kept = {"config/k"},
                                  .replaced = {"config/r"},
                                  .skipped = {"config/s"}}};
  const std::string text = *backup_text(b);
  // Compares the exact text, so a change in key order, spacing or an optional key shows up even
  // when the record would still read back equal.
  EXPECT_EQ(core::json::testing::committed_sample("src/content/mrpack/testdata/backup.json", text), text);
  dir.write("modpack-backup/backup.json", text);
  const auto read = read_backup(dir / "modpack-backup");
  ASSERT_TRUE(read) << read.error().to_string();
  // The text holds the saved paths sorted, so the source value must be sorted too before the two
  // can be equal.
  std::ranges::sort(b.saved);
  EXPECT_EQ(*read, b);
}

}  // namespace
}  // namespace varu::content
