// The game records the launcher answers the front end (instances, their
// tasks, worlds, screenshots, logs, servers and loader versions), one sample
// of each written by the real writers, held to web/tests/records/game.json:
// the web suite holds web/src/lib/types.ts to that file, so a key a writer
// adds, drops or renames shows up there. Each record has a full sample
// (every optional value set) and, where values may be left out, a bare one.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "core/sys.h"
#include "core/task.h"
#include "game/install/loader_versions.h"
#include "game/instance/instance_and_task.h"
#include "game/instance/instance_summary.h"
#include "game/instance/log_files.h"
#include "game/instance/screenshots.h"
#include "game/instance/storage_usage.h"
#include "game/instance/world_backups.h"
#include "game/instance/world_list.h"
#include "game/java/discovery.h"
#include "game/logs/crash_cause_json.h"
#include "game/security/security_notices.h"
#include "game/server_time/server_time_store.h"
#include "game/servers/server_list.h"
#include "game/state/version_list.h"
#include "tests/support/committed_file.h"

namespace varu::game {
namespace {

using nlohmann::ordered_json;

// The records of a writer that writes a list.
ordered_json elements(const ordered_json& list) {
  // Started as an explicit array, so an empty list gives [] where a default value would be null.
  ordered_json out = ordered_json::array();
  for (const auto& e : list) out.push_back(e);
  return out;
}

// Serves both the InstanceSummary and the InstanceAndTask samples. The values are fixed because
// the result is compared with a committed file: a clock or a real home folder would change it from
// run to run. A new optional value should be set here too, or its key may show up in no sample.
InstanceSummary full_summary() {
  InstanceSummary s;
  s.id = "i1";
  s.config.name = "Survival";
  s.config.game_version = "1.21.4";
  s.config.loader = InstanceLoader{Loader::Fabric, "0.16.10"};
  s.config.icon = "grass";
  s.config.group = "Friends";
  // The source has several kinds. This sample covers Modrinth, `bare_summary` leaves it unset, and
  // `summary_samples` adds the other two.
  s.config.source = SourceModrinth{"AANobbMI", "tFw0iWAk"};
  s.config.created_at = "2026-01-01T00:00:00Z";
  s.config.last_played_at = "2026-01-02T00:00:00Z";
  s.config.last_server = "play.example.org";
  s.config.playtime_seconds = 3600;
  // A reference, so the assignments below land in `s` itself.
  InstanceSettings& set = s.config.settings;
  set.memory_mb = 4096;
  set.java_path = "/usr/lib/jvm/java-21/bin/java";
  set.jvm_args = "-XX:+UseZGC";
  set.resolution = core::Resolution{1280, 720};
  set.fullscreen = true;
  set.loading_screen = LoadingScreen::Varu;
  set.sync_settings = true;
  set.pre_launch_command = "echo pre";
  set.wrapper_command = "prime-run";
  set.post_exit_command = "echo post";
  set.env = std::vector<core::EnvVar>{{"MESA_GL_VERSION_OVERRIDE", "4.6"}};
  set.dedicated_gpu = true;
  set.gamemode = true;
  set.mangohud = true;
  set.check_pack_updates = true;
  s.icon_path = "/home/player/.local/share/varu/instances/i1/icon.png";
  s.installed = true;
  s.state = InstanceState::Running;
  s.game_dir = "/home/player/.local/share/varu/instances/i1/minecraft";
  return s;
}

// Sets a few plain texts and leaves the rest at their defaults, which shows what the writer does
// with unset values.
InstanceSummary bare_summary() {
  InstanceSummary s;
  s.id = "i2";
  s.config.name = "Plain";
  s.config.game_version = "1.21.4";
  s.config.created_at = "2026-01-01T00:00:00Z";
  s.game_dir = "/home/player/.local/share/varu/instances/i2/minecraft";
  return s;
}

// Four samples: everything set, nothing optional set, and two copies of the bare one that differ
// only in their source. A difference between the last three therefore comes from the source alone.
ordered_json summary_samples() {
  InstanceSummary imported = bare_summary();
  imported.config.source = SourceImport{"prism"};
  InstanceSummary optimized = bare_summary();
  optimized.config.source = SourceVaruOptimized{3};
  return ordered_json::array(
      {summary_json(full_summary()), summary_json(bare_summary()), summary_json(imported), summary_json(optimized)});
}

// A failed task, so that the error can be filled next to the stage, the detail and the progress.
core::TaskRecord full_task() {
  core::TaskRecord t;
  t.id = 7;
  t.kind = "install";
  // One text and one number among the parameters, so the record shows both forms.
  t.title = core::Phrase{"install", {{"name", std::string("Survival")}, {"count", std::int64_t{3}}}, "Installing"};
  t.instance_id = "i1";
  t.project_id = "AANobbMI";
  t.state = core::TaskState::Failed;
  t.stage = core::Phrase{"downloading", {{"file", std::string("client.jar")}}, "Downloading"};
  t.detail = "client.jar";
  t.done = 1024;
  t.total = 4096;
  t.unit = core::ProgressUnit::Bytes;
  t.error = core::CommandError{
      "download_failed", {{"url", std::string("https://example.org/a.jar")}}, "The download failed.", "HTTP 503"};
  t.started_at = "2026-01-01T00:00:00Z";
  // Both lists get an entry, because an empty list would not show the form of its elements.
  t.skipped = {"../outside.txt"};
  t.replaced_links = {"options.txt"};
  return t;
}

// No stage, error or progress is set, and the state keeps its default.
core::TaskRecord bare_task() {
  core::TaskRecord t;
  t.id = 8;
  t.kind = "repair";
  t.title = core::Phrase{"repair", {}, "Repairing"};
  t.started_at = "2026-01-01T00:00:00Z";
  return t;
}

// One cause of each code that carries fields (the mod report with every
// part, and once bare), and one that carries none.
ordered_json crash_cause_samples() {
  using namespace logs;
  const ModRef mod{"Sodium Extra", "0.5.1"};
  // The two ModProblems differ in each part: the first has a needed mod with a range, the count 2
  // and a suggested install; the second has a conflict with a mod of unknown version, the count 0
  // and no suggestion. The ranges also differ: `AtLeast` fills the single version, `Written` fills
  // the list of texts. OutOfMemory is the cause without fields.
  const std::vector<CrashCause> causes = {
      cause::NativeCrash{"libGL.so.1+0x1234"},
      cause::JavaTooOld{21},
      cause::JavaOption{"-XX:+UseZGC"},
      cause::DamagedModFile{"sodium.jar"},
      cause::ModProblems{ModNeeds{mod, "sodium", ModRange{ModRange::Op::AtLeast, "0.5", {}}, "0.4"}, 2,
                         InstallMod{"sodium", ModRange{ModRange::Op::Written, "", {"0.5 or 0.6"}}}},
      cause::ModProblems{ModBreaks{mod, ModRef{"Other", std::nullopt}}, 0, std::nullopt},
      cause::MissingDependency{"Missing mod: sodium"},
      cause::ModFailed{"sodium"},
      cause::GameCrashed{"Rendering overlay"},
      cause::OutOfMemory{},
  };
  // Keeps the order of `causes`, so moving an entry there changes the sample text.
  ordered_json out = ordered_json::array();
  for (const auto& c : causes) out.push_back(crash_cause_json(c));
  return out;
}

// Builds one object with a key per record type, each holding an array of samples. `ordered_json`
// keeps insertion order, so moving a statement moves its record in the text. The keys run
// alphabetically. Writers that give a single record are wrapped in an array here, while those that
// give a list go through `elements`.
ordered_json samples() {
  ordered_json out = ordered_json::object();
  out["CompatResult"] = ordered_json::array(
      {compat_result_json(CompatResult{"play.example.org", true, {"i1", "i2"}, "1.21.4", "1.21.4"}),
       compat_result_json(CompatResult{"gone.example.org", false, {}, std::nullopt, std::nullopt})});
  out["CrashCause"] = crash_cause_samples();
  out["InstanceAndTask"] = ordered_json::array({instance_and_task_json(full_summary(), full_task())});
  out["InstanceLogFile"] =
      elements(log_files::log_files_json({log_files::LogFileEntry{"latest.log", 2048, "2026-01-01T00:00:00Z"}}));
  out["InstanceServer"] = ordered_json::array(
      {instance_server_json(InstanceServer{"Hub", "play.example.org", "data:image/png;base64,iVBORw0KGgo="}),
       instance_server_json(InstanceServer{"Other", "other.example.org:25566", std::nullopt})});
  out["InstanceSummary"] = summary_samples();
  // This writer gives JSON text that may be absent, unlike the others here, so it is checked and
  // parsed before use.
  const auto javas = java::java_list_json(
      {java::JavaListEntry{"/usr/lib/jvm/java-21/bin/java", 21, "21.0.5", "Eclipse Adoptium", "x86_64", true},
       java::JavaListEntry{"/usr/bin/java", 17, "17.0.2", std::nullopt, "x86_64", false}});
  // ASSERT_TRUE would not compile here, since it returns without a value from a function that must
  // return JSON. The test goes on, and the next line falls back to an empty array instead of
  // dereferencing a missing result.
  EXPECT_TRUE(javas);
  out["JavaListEntry"] = javas ? elements(ordered_json::parse(*javas)) : ordered_json::array();
  // The second server leaves both optional values out: the third and the last.
  out["LauncherServer"] = elements(write_launcher_servers(
      {LauncherServer{"Hub", "play.example.org", "i1", "2026-01-01T00:00:00Z", "2026-01-02T00:00:00Z"},
       LauncherServer{"Other", "other.example.org", std::nullopt, "2026-01-01T00:00:00Z", std::nullopt}}));
  out["LoaderVersionInfo"] = elements(loader_versions_json({LoaderVersionInfo{"0.16.10", true, true}}));
  // Once with a backup in the outcome and once without.
  out["RestoreResult"] =
      ordered_json::array({restore_outcome_json(RestoreOutcome{
                               "world", WorldBackup{"world-2026.zip", "world", "2026-01-01T00:00:00Z", 4096}}),
                           restore_outcome_json(RestoreOutcome{"world (2)", std::nullopt})});
  out["ScreenshotInfo"] = elements(screenshots_json(
      {ScreenshotInfo{"2026-01-01_00.00.00.png",
                      "/home/player/.local/share/varu/instances/i1/minecraft/screenshots/2026-01-01_00.00.00.png",
                      "2026-01-01T00:00:00Z", 1767225600, 0}}));
  // Each list has one entry here; the second notice below leaves its last four values empty.
  SecurityNotice notice{"fabric-warn", "warn", {{"en", "Update Fabric."}}, "https://example.org/advisory",
                        {"fabric-api"}, {library_change("org.example:lib:1.0", "org.example:lib:2.0")}};
  out["SecurityNotice"] = ordered_json::array(
      {security_notice_json(notice), security_notice_json(SecurityNotice{"old-loader", "block", {}, {}, {}, {}})});
  // The entries differ in the last value, which the second one leaves unset.
  out["ServerTimeEntry"] = elements(
      server_time::entries_json({server_time::ServerTimeEntry{"play.example.org", 600, 2, "2026-01-01T00:00:00Z",
                                                              "2026-01-02T00:00:00Z", "2026-01-02T00:00:00Z"},
                                 server_time::ServerTimeEntry{"other.example.org", 60, 1, "2026-01-01T00:00:00Z",
                                                              "2026-01-01T00:00:00Z", std::nullopt}}));
  StorageUsage usage;
  usage.total = 1 << 30;
  usage.free = 1 << 20;
  // Only the first kind gets numbers; the others keep their defaults and are written from those.
  usage.kinds[0] = KindUsage{4096, 1024};
  usage.instances = {InstanceUsage{"i1", 4096}};
  usage.ms = 12;
  // The default value serves as the bare sample.
  out["StorageUsage"] = ordered_json::array({storage_usage_json(usage), storage_usage_json(StorageUsage{})});
  // Converted by the type's own JSON conversion instead of a named writer. The numbers are given
  // by hand, as probing the machine would make the sample differ from one computer to the next.
  out["SystemProbe"] = ordered_json::array({ordered_json(core::SystemInfo{32000, 16000, 6144, 16, true, true, true})});
  out["TaskRecord"] =
      ordered_json::array({core::write_task_record_json(full_task()), core::write_task_record_json(bare_task())});
  // The version list is written from a whole manifest, so the single entry is wrapped in one.
  VersionManifest manifest;
  manifest.versions = {ManifestEntry{"1.21.4", "release", "https://example.org/1.21.4.json", "2026-01-01T00:00:00Z",
                                     "2024-12-03T10:12:57Z", "0123456789abcdef0123456789abcdef01234567", 1}};
  out["VersionListEntry"] = elements(versions_list_json(manifest));
  out["WorldBackup"] =
      ordered_json::array({world_backup_json(WorldBackup{"world-2026.zip", "world", "2026-01-01T00:00:00Z", 4096})});
  // The second world has only its two names; the three optional values are unset.
  out["WorldInfo"] =
      elements(worlds_json({WorldInfo{"world", "My World", "2026-01-01T00:00:00Z", WorldGameMode::Hardcore,
                                      "/home/player/.local/share/varu/instances/i1/minecraft/saves/world/icon.png"},
                            WorldInfo{"new", "new", std::nullopt, std::nullopt, std::nullopt}}));
  return out;
}

TEST(FrontEndGameRecords, SamplesMatchTheCommittedFile) {
  // `dump` ends without a line break, so one is added to give the text a final newline. The indent
  // of 2 is part of the text handed over for comparison.
  testing::expect_record_samples(samples().dump(2) + "\n", "game.json", "varu_game_tests", "FrontEndGameRecords");
}

}  // namespace
}  // namespace varu::game
