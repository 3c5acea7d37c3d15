/*
 * Checks how an instance's link to its modpack is reported, dropped and taken up again, and how
 * the backup of an update is shown and discarded. The link lives in two places: the source in the
 * instance's config, which decides what it follows now, and the record in its state folder, which
 * remembers the link after an unlink. The fixture writes those files directly, so a test can set
 * up damaged or mismatched states before calling a command. A recording sink catches the instance
 * lists the game announces.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/commands/dispatch_test_support.h"
#include "content/mrpack/backup.h"
#include "content/mrpack/record.h"
#include "game/instance/instance_config.h"
#include "game/state/recording_sink_test_support.h"
#include "tests/support/log_capture.h"

namespace varu::app {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using ojson = nlohmann::ordered_json;

// Sets up instances from three independent parts, a source, a record and a backup, so each test
// picks the mix it needs. The instance's name is "Instance " plus its id, which makes it easy to
// tell from the record's "The Pack" in an answer.
class ModpackLink : public testing::CommandFixture {
 protected:
  void SetUp() override {
    // The base fixture goes first, since the next line uses its game_.
    CommandFixture::SetUp();
    game_->set_event_sink(sink);
  }
  fs::path state_dir(const std::string& id) const { return paths.instance_dir(id) / ".varu"; }

  void add(const std::string& id, std::optional<game::InstanceSource> source) {
    game::InstanceConfig config = game::new_instance_config("Instance " + id, "1.21");
    config.source = std::move(source);
    add_instance(id, config);
  }
  void add_record(const std::string& id, std::optional<content::PackLink> link) {
    content::PackRecord record;
    record.info.name = "The Pack";
    // This is the pack's own version text, not a Modrinth version id. Status reports it as
    // versionNumber, while versionId comes from the source or the link.
    record.info.version_id = "2.0.1";
    record.info.game_version = "1.21";
    record.link = std::move(link);
    // A failed ASSERT in a helper leaves just the helper; the test goes on, already marked as
    // failed.
    ASSERT_TRUE(content::write_pack_record(state_dir(id), record));
  }
  // Cuts the JSON off after the first key, so the record exists but can't be parsed. That is a
  // different case from having no record.
  void damage_record(const std::string& id) { write_file(state_dir(id) / "modpack.json", "{\"name\": "); }
  // A backup of an update from V0 to V1 with one kept file of five bytes.
  void add_backup(const std::string& id) {
    content::Backup backup;
    backup.created_at = "2026-12-01T10:00:00Z";
    backup.from = {.version_id = "V0", .version_number = "1.0", .game_version = "1.21"};
    backup.to = {.version_id = "V1", .version_number = "2.0.1", .game_version = "1.21"};
    backup.saved = {"mods/a.jar"};
    backup.report.added = {"mods/b.jar"};
    const auto text = content::backup_text(backup);
    ASSERT_TRUE(text);
    // Lays the backup out by hand: the description in backup.json and the kept file under files/
    // at its path within the instance, matching the entry in saved.
    write_file(state_dir(id) / "modpack-backup" / "backup.json", *text);
    write_file(state_dir(id) / "modpack-backup" / "files" / "mods" / "a.jar", "alpha");
  }
  // Dereferences the config without a check, so use it just for instances that have been added.
  std::optional<game::InstanceSource> source_of(const std::string& id) { return game::read_config(paths, id)->source; }
  const game::SourceModrinth followed{"P", "V1"};
  std::shared_ptr<game::testing::RecordingSink> sink = std::make_shared<game::testing::RecordingSink>();
};

// Covers the combinations of source and record. Answers are compared as whole text, so key order
// and left-out keys count as well.
TEST_F(ModpackLink, StatusAnswersWhatTheInstanceFollowsAndItsRecord) {
  add("plain", std::nullopt);
  add("followed", followed);
  add("follows-with-record", followed);
  // The record says V0 while the source says V1, and the expected answer has V1: the source wins
  // for the ids, and the record supplies the name and version number.
  add_record("follows-with-record", content::PackLink{"P", "V0"});
  add("unlinked", std::nullopt);
  add_record("unlinked", content::PackLink{"P", "V0"});
  add("no-link", std::nullopt);
  add_record("no-link", std::nullopt);
  add("imported", game::SourceImport{"other"});
  struct Case {
    std::string id;
    std::string answer;
  };
  const std::vector<Case> cases{
      {"plain", "null"},
      {"imported", "null"},
      {"followed",
       R"({"linked":true,"projectId":"P","versionId":"V1","name":"Instance followed","versionNumber":"","updatable":true})"},
      {"follows-with-record",
       R"({"linked":true,"projectId":"P","versionId":"V1","name":"The Pack","versionNumber":"2.0.1","updatable":true})"},
      {"unlinked",
       R"({"linked":false,"projectId":"P","versionId":"V0","name":"The Pack","versionNumber":"2.0.1","updatable":true})"},
      {"no-link", R"({"linked":false,"name":"The Pack","versionNumber":"2.0.1","updatable":true})"},
  };
  for (const Case& c : cases) {
    auto r = call("modpack_status", {{"instanceId", c.id}});
    ASSERT_TRUE(r.ok) << c.id << ": " << r.text;
    EXPECT_EQ(r.text, c.answer) << c.id;
  }
  // An unknown instance is an error, unlike one without a pack, which answers null. An id of the
  // wrong type is refused too.
  EXPECT_EQ(call("modpack_status", {{"instanceId", "nobody"}}).code(), "instance_not_found");
  EXPECT_FALSE(call("modpack_status", {{"instanceId", 5}}).ok);
}

// Status must survive damage to both files: it falls back to the instance's own name and an empty
// version number, and has no backup key.
TEST_F(ModpackLink, StatusLogsADamagedRecordAndLeavesOutAnUnreadableBackup) {
  varu::testing::LogCapture log(dir, "varu_launcher_lib::commands::modpack=warn");
  add("damaged", followed);
  damage_record("damaged");
  add_backup("damaged");
  // Must follow add_backup, which writes a valid backup.json that this line then replaces.
  write_file(state_dir("damaged") / "modpack-backup" / "backup.json", "[");
  auto r = call("modpack_status", {{"instanceId", "damaged"}});
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(
      r.text,
      R"({"linked":true,"projectId":"P","versionId":"V1","name":"Instance damaged","versionNumber":"","updatable":true})");
  EXPECT_EQ(log.count("damaged: "), 1u) << log.text();
  // Two files are damaged but just one warning is logged, so one of them is passed over without a
  // word.
  EXPECT_EQ(log.count("WARN"), 1u) << log.text();
}

TEST_F(ModpackLink, StatusShowsTheBackupOfTheLastUpdate) {
  add("updated", followed);
  add_record("updated", std::nullopt);
  add_backup("updated");
  // The size counts both parts of the backup: the description file plus the five bytes of "alpha".
  const std::uint64_t size = fs::file_size(state_dir("updated") / "modpack-backup" / "backup.json") + 5;
  auto r = call("modpack_status", {{"instanceId", "updated"}});
  ASSERT_TRUE(r.ok) << r.text;
  // The ordered type keeps the keys as they were sent. Plain json would sort them, and the order
  // checks below would mean nothing.
  const ojson answer = ojson::parse(r.text);
  std::vector<std::string> keys;
  for (const auto& [key, value] : answer.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"linked", "projectId", "versionId", "name", "versionNumber", "updatable",
                                            "backup"}));
  const ojson& backup = answer["backup"];
  keys.clear();
  for (const auto& [key, value] : backup.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"createdAt", "from", "to", "sizeBytes", "report"}));
  EXPECT_EQ(backup["createdAt"], "2026-12-01T10:00:00Z");
  EXPECT_EQ(backup["from"]["versionId"], "V0");
  EXPECT_EQ(backup["to"]["versionNumber"], "2.0.1");
  EXPECT_EQ(backup["sizeBytes"], size);
  EXPECT_EQ(backup["report"]["added"], (json::array({"mods/b.jar"})));
}

// Follows one instance through unlink and relink, trying each a second time to see it refused.
// Source and record start with different versions, V1 and V0, to show which one is kept.
TEST_F(ModpackLink, UnlinkKeepsTheLinkInTheRecordAndRelinkFollowsItAgain) {
  add("pack", followed);
  add_record("pack", content::PackLink{"P", "V0"});
  auto r = call("modpack_unlink", {{"instanceId", "pack"}});
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(r.value["id"], "pack");
  EXPECT_FALSE(source_of("pack"));
  // The record's link is the source's, replacing the one it had.
  const json record = json::parse(varu::testing::TempDir::read(state_dir("pack") / "modpack.json"));
  EXPECT_EQ(record["link"], (json{{"projectId", "P"}, {"versionId", "V1"}}));
  // The list announced shows the instance without its source.
  EXPECT_TRUE(sink->wait([](const game::testing::Recorded& seen) {
    return seen.last_list && !json::parse(seen.last_list->dump())[0].contains("source");
  })) << (sink->taken().last_list ? sink->taken().last_list->dump() : "no list");

  // The record still holds a link, but following depends on the source, and that is gone.
  auto again = call("modpack_unlink", {{"instanceId", "pack"}});
  EXPECT_EQ(again.code(), "modpack_not_linked");
  EXPECT_EQ(again.value["message"], "This instance doesn't follow a Modrinth modpack.");

  r = call("modpack_relink", {{"instanceId", "pack"}});
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(r.value["id"], "pack");
  EXPECT_EQ(source_of("pack"), game::InstanceSource(followed));
  EXPECT_TRUE(sink->wait([](const game::testing::Recorded& seen) {
    return seen.last_list && json::parse(seen.last_list->dump())[0].contains("source");
  }));
  // Relinking reads the record without changing it; the only thing restored is the source in the
  // config.
  EXPECT_EQ(json::parse(varu::testing::TempDir::read(state_dir("pack") / "modpack.json")), record);

  // Refused although the source is the very pack the record names: relink fills an empty source
  // and doesn't compare the two.
  auto twice = call("modpack_relink", {{"instanceId", "pack"}});
  EXPECT_EQ(twice.code(), "modpack_relink_source");
  EXPECT_EQ(twice.value["message"], "This instance already comes from somewhere else.");
}

// Every refused change must leave the source exactly as it was, so each case reads the config
// before and after the call.
TEST_F(ModpackLink, LinkChangesThatCantBeMadeLeaveTheInstanceAsItWas) {
  add("no-record", followed);
  add("imported", game::SourceImport{"other"});
  // A record with a usable link isn't enough to relink: this instance already has another source,
  // and the command won't overwrite it.
  add_record("imported", content::PackLink{"P", "V0"});
  add("optimized", game::SourceVaruOptimized{1});
  add("damaged-followed", followed);
  // Unlinking stores the link in the record. With one that can't be read the command is refused,
  // and the instance keeps following its pack.
  damage_record("damaged-followed");
  add("damaged-unlinked", std::nullopt);
  damage_record("damaged-unlinked");
  add("no-link", std::nullopt);
  add_record("no-link", std::nullopt);
  struct Case {
    std::string command;
    std::string id;
    std::string code;
    std::string message;  // checked when not empty
  };
  const std::vector<Case> cases{
      {"modpack_unlink", "imported", "modpack_not_linked", "This instance doesn't follow a Modrinth modpack."},
      {"modpack_unlink", "optimized", "modpack_not_linked", ""},
      {"modpack_unlink", "damaged-followed", "modpack_record_unreadable", ""},
      {"modpack_unlink", "nobody", "instance_not_found", ""},
      {"modpack_relink", "imported", "modpack_relink_source", "This instance already comes from somewhere else."},
      {"modpack_relink", "optimized", "modpack_relink_source", ""},
      {"modpack_relink", "damaged-unlinked", "modpack_record_unreadable", ""},
      {"modpack_relink", "no-link", "modpack_not_linked", "This instance has no modpack to follow again."},
  };
  for (const Case& c : cases) {
    const auto before = game::read_config(paths, c.id);
    auto r = call(c.command, {{"instanceId", c.id}});
    EXPECT_FALSE(r.ok) << c.command << " " << c.id;
    EXPECT_EQ(r.code(), c.code) << c.command << " " << c.id << ": " << r.text;
    if (!c.message.empty()) {
      EXPECT_EQ(r.value["message"], c.message) << c.command << " " << c.id;
    }
    // "nobody" has no config, so there is nothing to compare for it.
    if (before) {
      EXPECT_EQ(game::read_config(paths, c.id)->source, before->source) << c.command << " " << c.id;
    }
  }

  // Without a record the instance can be unlinked, with nothing written to
  // its state folder, but not followed again.
  ASSERT_TRUE(call("modpack_unlink", {{"instanceId", "no-record"}}).ok);
  EXPECT_FALSE(source_of("no-record"));
  EXPECT_FALSE(fs::exists(state_dir("no-record") / "modpack.json"));
  auto relinked = call("modpack_relink", {{"instanceId", "no-record"}});
  EXPECT_EQ(relinked.code(), "modpack_not_linked");
  EXPECT_EQ(relinked.value["message"], "This instance has no modpack to follow again.");
}

// Discarding can be repeated: the first pass removes the backup, the second finds none, and
// "nobody" isn't an instance at all. The three answer null alike.
TEST_F(ModpackLink, DiscardRemovesTheBackupAndNothingToDiscardIsFine) {
  add("updated", followed);
  add_backup("updated");
  for (const std::string id : {"updated", "updated", "nobody"}) {
    auto r = call("modpack_discard_backup", {{"instanceId", id}});
    ASSERT_TRUE(r.ok) << id << ": " << r.text;
    EXPECT_EQ(r.text, "null");
  }
  EXPECT_FALSE(fs::exists(fs::symlink_status(state_dir("updated") / "modpack-backup")));
  // Only the backup folder goes; the instance itself is still there.
  EXPECT_TRUE(fs::exists(paths.instance_dir("updated") / "instance.json"));
}

}  // namespace
}  // namespace varu::app
