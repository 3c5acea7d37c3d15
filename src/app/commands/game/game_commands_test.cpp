#include "app/commands/game/game_commands.h"

#include <gtest/gtest.h>

#include <thread>

#include "app/commands/dispatch_test_support.h"
#include "app/game_wiring.h"
#include "app/play/play_entry.h"
#include "content/content/install.h"
#include "content/modrinth/client.h"
#include "game/install/pipeline.h"
#include "game/instance/instance_ops.h"
#include "game/launch/launch.h"
#include "game/state/game.h"
#include "tests/support/gzip.h"

namespace varu::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class GameCommandsTest : public testing::CommandFixture {
 protected:
  // The route of the version manifest. Holding its reply keeps an install from finishing, which
  // lets a test look at the running state.
  static constexpr const char* kManifest = "/mc/game/version_manifest_v2.json";
};

TEST_F(GameCommandsTest, CreateRefusesBadSpecsBeforeWritingAnything) {
  struct Case {
    const char* what;
    json args;
    std::string code;  // empty: the dispatcher's own refusal (a JSON string)
  };
  // One character over the limit of 64.
  const std::string long_name(65, 'x');
  const Case cases[] = {
      {"no spec", json::object(), ""},
      {"spec without a name", {{"spec", {{"gameVersion", "1.21"}}}}, ""},
      {"unknown loader", {{"spec", {{"name", "A"}, {"gameVersion", "1.21"}, {"loader", {{"kind", "bukkit"}}}}}}, ""},
      {"blank name", {{"spec", {{"name", "   "}, {"gameVersion", "1.21"}}}}, "instance_name_empty"},
      {"65 characters", {{"spec", {{"name", long_name}, {"gameVersion", "1.21"}}}}, "instance_name_too_long"},
      {"version with a slash", {{"spec", {{"name", "A"}, {"gameVersion", "1/21"}}}}, "invalid_input"},
      {"version with spaces around", {{"spec", {{"name", "A"}, {"gameVersion", " 1.21"}}}}, "invalid_input"},
  };
  // Set up before the loop because the valid creations further down start real install tasks.
  serve_installs();
  for (const auto& c : cases) {
    const auto r = call("instance_create", c.args);
    EXPECT_FALSE(r.ok) << c.what;
    // Wrong form gives a string without a code, so the two cases need different checks.
    if (c.code.empty())
      EXPECT_TRUE(r.value.is_string()) << c.what << ": " << r.text;
    else
      EXPECT_EQ(r.code(), c.code) << c.what << ": " << r.text;
  }
  // Seven refused specs must leave no folder behind, not even an empty one.
  EXPECT_TRUE(fs::is_empty(paths.instances_dir()));

  // Names are trimmed of Unicode white space; 64 two-byte characters pass.
  std::string wide;
  // This makes 64 characters in 128 bytes, so the name passes only if the limit counts characters
  // and not bytes.
  for (int i = 0; i < 64; ++i) wide += "\xC3\xA9";
  for (const auto& [given, stored] : std::vector<std::pair<std::string, std::string>>{
           {"\xC2\xA0Name\xE3\x80\x80", "Name"}, {wide, wide}}) {
    const auto r = call("instance_create", {{"spec", {{"name", given}, {"gameVersion", "1.21"}}}});
    ASSERT_TRUE(r.ok) << r.text;
    EXPECT_EQ(r.value["name"], stored);
    EXPECT_TRUE(game_->subscribe_running(r.value["id"].get<std::string>()));
  }

  // The exact text is compared because the front end gets the limit from `params`, next to the
  // ready-made message.
  const auto too_long = call("instance_create", {{"spec", {{"name", long_name}, {"gameVersion", "1.21"}}}});
  EXPECT_EQ(too_long.text,
            R"({"code":"instance_name_too_long","params":{"max":64},"message":"Instance names are at most 64 characters."})");
}

TEST_F(GameCommandsTest, CreateStoresTheTrimmedNameAndStartsTheInstallTask) {
  // The manifest is held back so that the install can't finish before the checks on `installing`
  // and on the repair have run.
  serve_installs().hold(kManifest);
  const auto made = call("instance_create", {{"spec",
                                              {{"name", "  My Pack  "},
                                               {"gameVersion", "1.21"},
                                               {"loader", {{"kind", "vanilla"}, {"version", "9"}}},
                                               {"group", "   "}}}});
  ASSERT_TRUE(made.ok) << made.text;
  const json& s = made.value;
  EXPECT_EQ(s["id"], "my-pack");
  EXPECT_EQ(s["name"], "My Pack");
  // A version given with the vanilla loader is dropped.
  EXPECT_EQ(s["loader"], json({{"kind", "vanilla"}}));
  EXPECT_EQ(s["state"], "installing");
  EXPECT_EQ(s["installed"], false);
  EXPECT_EQ(s["playtimeSeconds"], 0);
  EXPECT_EQ(s["settings"], json::object());
  // Fields without a value are left out and not sent as null. The group was only spaces, so it
  // counts as having none.
  for (const char* absent : {"icon", "iconPath", "group", "source", "lastPlayedAt", "lastServer"})
    EXPECT_FALSE(s.contains(absent)) << absent;

  // A repair while the install runs hands back the install task.
  const auto repair = call("instance_repair", {{"instanceId", "my-pack"}});
  ASSERT_TRUE(repair.ok) << repair.text;
  EXPECT_EQ(repair.value["kind"], "install");
  EXPECT_EQ(repair.value["title"], json({{"code", "install"}, {"params", {{"name", "My Pack"}}}}));
  EXPECT_EQ(repair.value["instanceId"], "my-pack");

  const auto second = call("instance_create", {{"spec", {{"name", "My Pack"}, {"gameVersion", "1.21"}}}});
  ASSERT_TRUE(second.ok) << second.text;
  // Names needn't be unique, only ids: `my-pack` is taken, so the second instance gets the suffix
  // `-2`.
  EXPECT_EQ(second.value["id"], "my-pack-2");
  // From here both installs can go on; the idle state and the new repair title are checked only
  // after that.
  mojang->release(kManifest);
  EXPECT_TRUE(game_->subscribe_running("my-pack"));
  EXPECT_TRUE(game_->subscribe_running("my-pack-2"));
  EXPECT_EQ(call("instance_get", {{"instanceId", "my-pack"}}).value["state"], "idle");

  // Installed now: a repair is called a repair.
  const auto repaired = call("instance_repair", {{"instanceId", "my-pack"}});
  ASSERT_TRUE(repaired.ok) << repaired.text;
  EXPECT_EQ(repaired.value["title"], json({{"code", "repair"}, {"params", {{"name", "My Pack"}}}}));
  EXPECT_TRUE(game_->subscribe_running("my-pack"));
}

TEST_F(GameCommandsTest, RepairOfAnUnknownIdRegistersItsTask) {
  serve_installs();
  // The command itself succeeds for an instance that doesn't exist; only the task fails.
  const auto r = call("instance_repair", {{"instanceId", "ghost"}});
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(r.value["kind"], "install");
  // An instance never installed (no install stamp) has its repair called its install.
  EXPECT_EQ(r.value["title"], json({{"code", "install"}, {"params", {{"name", "ghost"}}}}));
  // The id is a decimal string in the JSON and is parsed here, which also shows that it is a
  // number.
  const std::uint64_t id = std::stoull(r.value["id"].get<std::string>());
  // Waits for an event of this very task that is no longer `running`, since the task works on
  // after the call has answered. Reading the state at once could still find it running.
  EXPECT_TRUE(await_event("task", [&](const json& task) {
    return task.value("id", "") == std::to_string(id) && task.value("state", "") != "running";
  }));
  // Stays empty if the list doesn't hold the task, so the check below fails in that case too.
  std::string state;
  for (const auto& t : call("tasks_list").value)
    if (t["id"] == std::to_string(id)) state = t["state"];
  EXPECT_EQ(state, "failed");
}

// Fills the source with both history and settings to show where the line runs: loader, settings
// and files are copied, while play time, last server, last play and import source are not.
TEST_F(GameCommandsTest, DuplicateStartsAFreshHistoryAndCopiesTheFiles) {
  auto config = game::new_instance_config("Source", "1.20.1", {game::Loader::Fabric, "0.15.0"});
  config.last_played_at = "2024-01-01T00:00:00Z";
  config.last_server = "mc.example.org";
  config.playtime_seconds = 99;
  config.settings.memory_mb = 3072;
  config.source = game::SourceImport{"prism"};
  add_instance("source", config);
  write_file(paths.instance_dir("source") / "minecraft" / "options.txt", "fov:90");

  const auto r = call("instance_duplicate", {{"instanceId", "source"}, {"name", " Copy "}});
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(r.value["id"], "copy");
  EXPECT_EQ(r.value["name"], "Copy");
  EXPECT_EQ(r.value["loader"], json({{"kind", "fabric"}, {"version", "0.15.0"}}));
  EXPECT_EQ(r.value["settings"], json({{"memoryMb", 3072}}));
  EXPECT_EQ(r.value["playtimeSeconds"], 0);
  for (const char* absent : {"lastPlayedAt", "lastServer", "source"}) EXPECT_FALSE(r.value.contains(absent)) << absent;
  // Must come before the file check, as the copied files are expected only after it.
  ASSERT_TRUE(game_->subscribe_running("copy"));
  EXPECT_TRUE(fs::exists(paths.instance_dir("copy") / "minecraft" / "options.txt"));

  // An unknown source and an empty name are reported with their own codes.
  EXPECT_EQ(call("instance_duplicate", {{"instanceId", "nope"}, {"name", "X"}}).code(), "instance_not_found");
  EXPECT_EQ(call("instance_duplicate", {{"instanceId", "source"}, {"name", ""}}).code(), "instance_name_empty");
}

// The creation dates are chosen against the play date: `played` is the oldest of the three but was
// played in 2024, so it comes first. The two never played follow by creation, 2022 before 2021.
// They are added in another order, so the result can't come from the order of adding.
TEST_F(GameCommandsTest, ListGetAndDelete) {
  auto played = game::new_instance_config("Played", "1.21");
  played.created_at = "2020-01-01T00:00:00Z";
  played.last_played_at = "2024-05-01T00:00:00Z";
  auto older = game::new_instance_config("Older", "1.21");
  older.created_at = "2021-01-01T00:00:00Z";
  auto newer = game::new_instance_config("Newer", "1.21");
  newer.created_at = "2022-01-01T00:00:00Z";
  add_instance("older", older);
  add_instance("played", played);
  add_instance("newer", newer);
  const auto list = call("instance_list");
  ASSERT_TRUE(list.ok) << list.text;
  std::vector<std::string> ids;
  for (const auto& s : list.value) ids.push_back(s["id"]);
  EXPECT_EQ(ids, (std::vector<std::string>{"played", "newer", "older"}));

  EXPECT_EQ(call("instance_get", {{"instanceId", "nope"}}).code(), "instance_not_found");
  // Marks the instance as running without starting a game, which is enough for the delete to be
  // refused. `end_launch` below has to clear the mark before the second attempt can succeed.
  ASSERT_TRUE(game_->begin_launch("older", core::async::CancelToken()));
  EXPECT_EQ(call("instance_delete", {{"instanceId", "older"}}).code(), "instance_running");
  EXPECT_TRUE(fs::exists(paths.instance_dir("older")));
  game_->end_launch("older");
  const auto deleted = call("instance_delete", {{"instanceId", "older"}});
  EXPECT_TRUE(deleted.ok) << deleted.text;
  EXPECT_EQ(deleted.text, "null");
  EXPECT_FALSE(fs::exists(paths.instance_dir("older")));
  // Deleting twice is an error, not a silent success.
  EXPECT_EQ(call("instance_delete", {{"instanceId", "older"}}).code(), "instance_not_found");
}

// Changes a top-level field and nested settings in one patch, then reads the record again to tell
// a stored change from one that is only in the answer.
TEST_F(GameCommandsTest, UpdatePatchesTheRecordAndAnswersTheSummary) {
  add_instance("a", game::new_instance_config("A", "1.21"));
  const json env = json::array({{{"name", "FAKE_GAME_MODE"}, {"value", "wait"}}});
  const auto r = call("instance_update", {{"instanceId", "a"},
                                          {"patch", {{"name", " Renamed "}, {"settings", {{"memoryMb", 3072}, {"env", env}}}}}});
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(r.value["name"], "Renamed");
  EXPECT_EQ(r.value["settings"]["memoryMb"], 3072);
  EXPECT_EQ(r.value["settings"]["env"], env);
  // Stored: a later read gives the same.
  EXPECT_EQ(call("instance_get", {{"instanceId", "a"}}).value["settings"], r.value["settings"]);

  EXPECT_EQ(call("instance_update", {{"instanceId", "nope"}, {"patch", json::object()}}).code(), "instance_not_found");
  EXPECT_EQ(call("instance_update", {{"instanceId", "a"}, {"patch", {{"name", "  "}}}}).code(), "instance_name_empty");
  // Without the patch argument the dispatcher refuses the call, so the answer is a string.
  EXPECT_TRUE(call("instance_update", {{"instanceId", "a"}}).value.is_string());
  // The refused updates above must not have touched the name.
  EXPECT_EQ(call("instance_get", {{"instanceId", "a"}}).value["name"], "Renamed");
}

// A value the user filled in that the patch can't take is refused by its
// field, as the user's mistake; the record is left as it was.
TEST_F(GameCommandsTest, UpdateNamesTheFieldItCantTake) {
  add_instance("a", game::new_instance_config("A", "1.21"));
  // The field is the path from the argument name down to the bad value, with list positions in
  // brackets, as in `patch.settings.env[0].name`. The message names only the last part in words
  // the user can read.
  const struct {
    json settings;
    std::string field;
    std::string message;
  } cases[] = {
      {{{"resolution", {{"width", -5}, {"height", 720}}}},
       "patch.settings.resolution.width",
       "Width must be a whole number from 0 to 4294967295."},
      {{{"resolution", {{"width", 1280}, {"height", "abc"}}}},
       "patch.settings.resolution.height",
       "Height must be a whole number from 0 to 4294967295."},
      {{{"memoryMb", "lots"}}, "patch.settings.memoryMb", "Memory mb must be a whole number from 0 to 4294967295."},
      {{{"fullscreen", 3}}, "patch.settings.fullscreen", "Fullscreen must be on or off."},
      {{{"env", json::array({{{"name", 7}, {"value", "x"}}})}}, "patch.settings.env[0].name", "Name must be text."},
  };
  for (const auto& c : cases) {
    const auto r = call("instance_update", {{"instanceId", "a"}, {"patch", {{"settings", c.settings}}}});
    ASSERT_FALSE(r.ok) << c.field;
    // Tells the error for the user from the string form, on which the lookups below would not
    // work.
    ASSERT_TRUE(r.value.is_object()) << r.text;
    EXPECT_EQ(r.value["code"], "invalid_argument") << r.text;
    EXPECT_EQ(r.value["params"]["field"], c.field) << r.text;
    EXPECT_EQ(r.value["params"]["command"], "instance_update") << r.text;
    EXPECT_EQ(r.value["message"], c.message) << r.text;
    // The technical text is kept in `detail`, next to the message for the user.
    EXPECT_TRUE(
        r.value["detail"].get<std::string>().starts_with("invalid args `patch` for command `instance_update`: "))
        << r.text;
  }
  // The argument itself of the wrong form is still the framework's refusal.
  EXPECT_TRUE(call("instance_update", {{"instanceId", "a"}, {"patch", 5}}).value.is_string());
  // The instance id isn't read as a form, so a number there gets the plain refusal even with a
  // valid patch.
  EXPECT_TRUE(call("instance_update", {{"instanceId", 5}, {"patch", json::object()}}).value.is_string());
  // After all the refused patches the settings are still empty, so no part of a patch was stored.
  EXPECT_EQ(call("instance_get", {{"instanceId", "a"}}).value["settings"], json::object());
}

TEST_F(GameCommandsTest, LoaderVersionsChecksTheGameVersionFirst) {
  // The fixture registers no game services, so the first call fails on the missing state although
  // its arguments are fine.
  const auto vanilla = call("loader_versions", {{"loader", "vanilla"}, {"gameVersion", "1.21"}});
  ASSERT_FALSE(vanilla.ok) << "no game services registered: " << vanilla.text;
  auto services = std::make_shared<GameServices>();
  // The core is the only part this command needs filled in here, as vanilla has no loader versions
  // to fetch.
  services->core = core_;
  app.state().manage(services);
  const auto empty = call("loader_versions", {{"loader", "vanilla"}, {"gameVersion", "1.21"}});
  ASSERT_TRUE(empty.ok) << empty.text;
  EXPECT_EQ(empty.value, json::array());
  // Covers an empty version, both kinds of slash, the parent folder and spaces at either end. The
  // loader is one that would need a lookup, so the check has to come before it.
  for (const char* bad : {"", "a/b", "a\\b", "..", " 1.21", "1.21 "})
    EXPECT_EQ(call("loader_versions", {{"loader", "fabric"}, {"gameVersion", bad}}).code(), "invalid_input") << bad;
  EXPECT_TRUE(call("loader_versions", {{"loader", "Fabric"}, {"gameVersion", "1.21"}}).value.is_string());
}

TEST_F(GameCommandsTest, VersionAndJavaListsAreInTheTable) {
  // Looks the names up in the real table, so a row lost from the registration is noticed even
  // where the command's answer isn't tested.
  for (const char* name : {"versions_list", "java_list"}) EXPECT_NE(command_table().find(name), nullptr) << name;
  // Without a fetch the game state answers the manifest as not found.
  EXPECT_EQ(call("versions_list").code(), "not_found");
}

// ---- launch and stop ----

struct RecordingPlay : PlayEntry {
  std::vector<std::pair<std::string, game::launch::LaunchOptions>> calls;
  core::Status play(const std::string& id, const game::launch::LaunchOptions& options) override {
    calls.emplace_back(id, options);
    return {};
  }
};

TEST_F(GameCommandsTest, LaunchReadsItsOptionsBeforeThePipelineRuns) {
  auto play = std::make_shared<RecordingPlay>();
  // State is looked up by type and the launch command asks for `PlayEntry`, so the pointer has to
  // be registered as that type and not as the recording one.
  app.state().manage(std::static_pointer_cast<PlayEntry>(play));
  // In order: no options, null options, options that aren't an object, an unknown quick play kind,
  // a single-player start without its world, and a null where a flag belongs.
  const json refused[] = {
      {{"instanceId", "a"}},
      {{"instanceId", "a"}, {"options", nullptr}},
      {{"instanceId", "a"}, {"options", "fast"}},
      {{"instanceId", "a"}, {"options", {{"quickPlay", {{"kind", "realms"}, {"world", "x"}}}}}},
      {{"instanceId", "a"}, {"options", {{"quickPlay", {{"kind", "singleplayer"}}}}}},
      {{"instanceId", "a"}, {"options", {{"ignoreHealth", nullptr}}}},
  };
  for (const auto& args : refused) EXPECT_TRUE(call("launch", args).value.is_string()) << args.dump();
  // No refused call may have reached the play entry.
  EXPECT_TRUE(play->calls.empty());

  EXPECT_EQ(call("launch", {{"instanceId", "a"}, {"options", json::object()}}).text, "null");
  // In this JSON type the keys are sorted, so `address` comes before `kind`: the reader has to
  // cope with the kind coming after the fields that depend on it.
  EXPECT_EQ(call("launch", {{"instanceId", "a"},
                            {"options", {{"quickPlay", {{"address", "mc.example.org"}, {"kind", "multiplayer"}}},
                                         {"ignoreHealth", true},
                                         {"accountId", "acc"}}}})
                .text,
            "null");
  // Stops the test when a call is missing, as the lines below index into the list.
  ASSERT_EQ(play->calls.size(), 2u);
  // An empty options object gives the defaults.
  EXPECT_EQ(play->calls[0].second, game::launch::LaunchOptions{});
  const auto& second = play->calls[1].second;
  ASSERT_TRUE(second.quick_play);
  EXPECT_EQ(std::get<game::launch::QuickPlayMultiplayer>(*second.quick_play).address, "mc.example.org");
  EXPECT_TRUE(second.ignore_health);
  EXPECT_EQ(second.account_id, "acc");
}

// Stopping is harmless to repeat: an idle instance and an id that was never created both answer
// null.
TEST_F(GameCommandsTest, StopOfAnIdleInstanceAnswersNull) {
  add_instance("a");
  EXPECT_EQ(call("stop", {{"instanceId", "a"}}).text, "null");
  EXPECT_EQ(call("stop", {{"instanceId", "never-made"}}).text, "null");
}

// ---- logs ----

using varu::testing::gzip;

TEST_F(GameCommandsTest, LogsListsTheKnownPlacesNewestFirst) {
  add_instance("a");
  // The launcher's own log lies in the instance folder and the game's files in `minecraft` below
  // it; both show up in one list.
  const fs::path inst = paths.instance_dir("a"), mc = inst / "minecraft";
  // An instance without log files answers an empty list, not an error.
  EXPECT_EQ(call("instance_logs", {{"instanceId", "a"}}).value, json::array());
  write_file(inst / "logs" / "varu-console.log", "c");
  write_file(mc / "logs" / "latest.log", "l");
  write_file(mc / "logs" / "old.log.gz", gzip("g"));
  // Four entries must stay out: this one for its ending, `other.log` because crash reports are
  // text files, `elsewhere.log` because it lies outside the log places, and `folder.log` because
  // it is a folder.
  write_file(mc / "logs" / "notes.xml", "x");
  write_file(mc / "crash-reports" / "crash.txt", "t");
  write_file(mc / "crash-reports" / "other.log", "o");
  write_file(mc / "hs_err_pid42.log", "h");
  write_file(dir / "elsewhere.log", "e");
  // A link inside the log folder is listed under its own name, though its target lies outside the
  // instance.
  fs::create_symlink(dir / "elsewhere.log", mc / "logs" / "linked.log");
  fs::create_directories(mc / "logs" / "folder.log");
  // One file clearly newest.
  fs::last_write_time(mc / "hs_err_pid42.log", fs::file_time_type::clock::now() + std::chrono::hours(1));

  const auto r = call("instance_logs", {{"instanceId", "a"}});
  ASSERT_TRUE(r.ok) << r.text;
  // Collected in a set because the remaining files are written almost at once, so their order
  // among themselves isn't fixed.
  std::set<std::string> names;
  for (const auto& e : r.value) names.insert(e["file"]);
  EXPECT_EQ(names, (std::set<std::string>{"varu-console.log", "logs/latest.log", "logs/old.log.gz", "logs/linked.log",
                                          "crash-reports/crash.txt", "hs_err_pid42.log"}));
  EXPECT_EQ(r.value[0]["file"], "hs_err_pid42.log");
  // The size is in bytes; the file holds the single letter `h`.
  EXPECT_EQ(r.value[0]["sizeBytes"], 1);
  EXPECT_EQ(call("instance_logs", {{"instanceId", "gone"}}).code(), "instance_not_found");
}

TEST_F(GameCommandsTest, LogReadAcceptsOnlyNamesOfTheLogPlaces) {
  add_instance("a");
  const fs::path mc = paths.instance_dir("a") / "minecraft";
  // Reading is wider than listing here: a file directly in `logs` can be read whatever its ending.
  write_file(mc / "logs" / "run.weird", "odd one");
  write_file(mc / "logs" / "old.log.gz", gzip("from gzip\n"));
  struct Case {
    const char* file;
    std::string code;  // empty: read
  };
  // The refused names cover hidden files, a step up out of the folder, other folders, a log at the
  // top level, a wrong ending, an empty name and a nested folder. `logs/missing.log` passes the
  // name check and fails only because the file isn't there, hence its other code.
  const Case cases[] = {
      {".hidden.log", "invalid_input"},     {"logs/../secret", "invalid_input"}, {"logs/.x.log", "invalid_input"},
      {"saves/level.dat", "invalid_input"}, {"notes.log", "invalid_input"},      {"hs_err_pid1.txt", "invalid_input"},
      {"logs/", "invalid_input"},           {"logs/a/b.log", "invalid_input"},   {"logs/run.weird", ""},
      {"logs/old.log.gz", ""},              {"logs/missing.log", "not_found"},
  };
  for (const auto& c : cases) {
    const auto r = call("instance_log_read", {{"instanceId", "a"}, {"file", c.file}});
    if (c.code.empty()) {
      EXPECT_TRUE(r.ok) << c.file << ": " << r.text;
    } else {
      EXPECT_EQ(r.code(), c.code) << c.file << ": " << r.text;
    }
  }
  // Compressed logs are answered unpacked, as plain text.
  EXPECT_EQ(call("instance_log_read", {{"instanceId", "a"}, {"file", "logs/old.log.gz"}}).value, "from gzip\n");
  EXPECT_EQ(call("instance_log_read", {{"instanceId", "a"}, {"file", "notes.log"}}).value["message"],
            "\"notes.log\" isn't a log file of this instance.");
  // A missing instance is the file's own error.
  const auto gone = call("instance_log_read", {{"instanceId", "gone"}, {"file", "logs/latest.log"}});
  EXPECT_EQ(gone.code(), "not_found");
  EXPECT_EQ(gone.value["message"], "This log file wasn't found.");
}

TEST_F(GameCommandsTest, LogReadKeepsTheLastMebibyteFromALineStart) {
  add_instance("a");
  const fs::path logs = paths.instance_dir("a") / "minecraft" / "logs";
  // Put in front of the text when the beginning was cut off, so it has to be part of the expected
  // value.
  const std::string marker = "[\u2026 earlier lines not shown \u2026]\n";
  const std::size_t mib = 1024 * 1024;

  // Exactly at the limit, 1,048,576 bytes: the file comes back whole and without the marker.
  std::string exact(mib, 'a');
  exact.back() = '\n';
  write_file(logs / "exact.log", exact);
  EXPECT_EQ(call("instance_log_read", {{"instanceId", "a"}, {"file", "logs/exact.log"}}).value, exact);

  // 3 MiB of numbered lines: the answer starts at the first whole line of the
  // last MiB.
  std::string big;
  for (int i = 0; big.size() < 3 * mib; ++i) big += "line " + std::to_string(i) + "\n";
  write_file(logs / "big.log", big);
  // The limit applies to the unpacked text, so the compressed file has to give the same answer as
  // the plain one.
  write_file(logs / "big.log.gz", gzip(big));
  // The expected text is worked out separately: take the last MiB, then drop everything up to its
  // first line break, which is the rest of a line that was cut.
  std::string tail = big.substr(big.size() - mib);
  tail = tail.substr(tail.find('\n') + 1);
  EXPECT_EQ(call("instance_log_read", {{"instanceId", "a"}, {"file", "logs/big.log"}}).value, marker + tail);
  EXPECT_EQ(call("instance_log_read", {{"instanceId", "a"}, {"file", "logs/big.log.gz"}}).value, marker + tail);

  // No line break in the last MiB: all of it follows the marker; a cut
  // inside a two-byte character leaves one replacement in it.
  std::string wide = "x\n";
  // The file has 2 + 1,200,000 + 1 = 1,200,003 bytes, so the last MiB starts at offset 151,427.
  // The two-byte characters start at even offsets, so this odd one falls on the second byte of a
  // character.
  for (int i = 0; i < 600000; ++i) wide += "\xC3\xA9";
  wide += "z";
  write_file(logs / "wide.log", wide);
  const std::string got = call("instance_log_read", {{"instanceId", "a"}, {"file", "logs/wide.log"}}).value;
  // Must hold before the size is compared, which counts the marker in.
  ASSERT_TRUE(got.starts_with(marker));
  EXPECT_EQ(got.size(), marker.size() + mib + 2);  // one lone byte became U+FFFD (3 bytes)
}

}  // namespace
}  // namespace varu::app
